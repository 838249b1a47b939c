#include "net/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <mutex>

#include "base/app_info.h"
#include "base/strings.h"
#include "net/proxy.h"

namespace orv::net {

const Error ErrTransport = Error::Kind("request could not be completed");

Transport ApiTransport() {
  Transport t;
  t.overall_timeout = 30s;
  return t;
}

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  bool upper = true;
  // One pass over ASCII letters: the first character and those after a dash become upper case, the
  // others lower case, so "x-REQUEST-id" gives "X-Request-Id".
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

std::string HeaderValue(const Headers& headers, std::string_view name) {
  const std::string key = CanonicalHeaderKey(name);
  for (const auto& [k, v] : headers) {
    if (CanonicalHeaderKey(k) == key) return v;
  }
  return {};
}

void SetHeader(Headers& headers, std::string_view name, std::string value) {
  const std::string key = CanonicalHeaderKey(name);
  // key is a copy made before the erase, so name may point into an entry that is removed here. The
  // new value goes to the end of the list.
  std::erase_if(headers, [&](const auto& h) { return CanonicalHeaderKey(h.first) == key; });
  headers.emplace_back(key, std::move(value));
}

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Error ProxyRefused(const std::string& where, const ProxyChoice& proxy, long status) {
  std::string what;
  if (status == 407) {
    what = proxy.has_login ? "refused its user name and password" : "asks for a user name and password";
  } else {
    what = "refused the connection";
  }
  return Error::Wrap(
      fmt::format("{}: the proxy {} ({}) {} (status {})", where, proxy.shown, proxy.origin, what, status),
      ErrTransport);
}

struct Transfer {
  const HttpClient::HeadFn* on_head = nullptr;
  const HttpClient::BodyFn* on_body = nullptr;
  CURL* handle = nullptr;
  Headers headers;
  bool got_status = false;
  bool head_delivered = false;
  std::optional<Error> callback_error;
  std::stop_token stop;
  bool stopped = false;
  Duration header_timeout{};
  std::chrono::steady_clock::time_point start;
  bool header_timed_out = false;
  // The last moment a byte arrived (or the start), for stall_timeout;
  // libcurl's own low-speed check averages over seconds and reacts late.
  Duration stall_timeout{};
  curl_off_t received = 0;
  std::chrono::steady_clock::time_point last_byte;
  bool stalled = false;
  const ProxyChoice* proxy = nullptr;
  const std::string* where = nullptr;

  Status DeliverHead() {
    head_delivered = true;
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // Only a proxy sends 407; as a response it would read as the server's
    // answer to whoever called.
    if (status == 407 && !proxy->address.empty()) return Fail(ProxyRefused(*where, *proxy, status));
    if (on_head != nullptr && *on_head) return (*on_head)(static_cast<int>(status), headers);
    return {};
  }
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or an interim 1xx): start over.
    t->headers.clear();
    // Ends the wait that header_timeout limits, also when this is an interim or redirect response.
    t->got_status = true;
    return n;
  }
  // Splits at the first colon, so a value such as a URL keeps its own colons. The blank line that
  // ends a head has none and is passed over.
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->headers.emplace_back(CanonicalHeaderKey(TrimSpace(line.substr(0, colon))),
                            std::string(TrimSpace(line.substr(colon + 1))));
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // The head waits for the first body data because only then are the headers known to be those of
  // the final response; OnHeader may have dropped earlier sets.
  if (!t->head_delivered) {
    if (auto s = t->DeliverHead(); !s) {
      t->callback_error = s.error();
      // libcurl aborts when the returned count differs from n. For an empty piece 0 would mean
      // success, so 1 is returned instead.
      return n == 0 ? 1 : 0;
    }
  }
  if (n > 0 && t->on_body != nullptr && *t->on_body) {
    if (auto s = (*t->on_body)(std::string_view(data, n)); !s) {
      t->callback_error = s.error();
      return 0;
    }
    // Time the receiver spends with a piece (waiting for a rate limit, say)
    // is no silence of the peer.
    t->last_byte = std::chrono::steady_clock::now();
  }
  return n;
}

// libcurl calls this repeatedly during the transfer, about once a second when nothing moves, and a
// non-zero return aborts it. Cancelling and the two time limits are therefore noticed at that
// pace, not at once.
int OnProgress(void* user, curl_off_t /*dltotal*/, curl_off_t dlnow, curl_off_t /*ultotal*/, curl_off_t /*ulnow*/) {
  auto* t = static_cast<Transfer*>(user);
  if (t->stop.stop_requested()) {
    t->stopped = true;
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  // last_byte begins at the start of the transfer, so connecting counts as silence too. With a
  // stall_timeout of 10 s and the last change at 4 s, the first call after 14 s aborts.
  if (dlnow != t->received) {
    t->received = dlnow;
    t->last_byte = now;
  } else if (t->stall_timeout > Duration::zero() && now - t->last_byte > t->stall_timeout) {
    t->stalled = true;
    return 1;
  }
  if (t->header_timeout > Duration::zero() && !t->got_status &&
      std::chrono::steady_clock::now() - t->start > t->header_timeout) {
    t->header_timed_out = true;
    return 1;
  }
  return 0;
}

std::string MethodName(const std::string& m) {
  if (m.empty()) return "Get";
  std::string out = ToLower(m);
  // Expects a letter first: "POST" is "post" by now and becomes "Post". The result is used only in
  // error texts.
  out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

}  // namespace

// Idle handles ready for reuse. A handle taken by Get belongs to one Stream call until Put, so the
// mutex guards just the list and transfers run in parallel.
struct HttpClient::Pool {
  std::mutex mu;
  std::vector<CURL*> idle;
  // Counts handles, each of which keeps its own connections.
  size_t max_idle = 0;

  CURL* Get() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        // The newest handle goes first, as its connections are the likeliest to be still open.
        CURL* h = idle.back();
        idle.pop_back();
        // Reset keeps the handle's live connections, so the next request reuses them.
        curl_easy_reset(h);
        return h;
      }
    }
    return curl_easy_init();
  }

  void Put(CURL* h) {
    std::lock_guard lock(mu);
    if (idle.size() < max_idle) {
      idle.push_back(h);
    } else {
      // Over the limit the handle is destroyed, and its connections close with it.
      curl_easy_cleanup(h);
    }
  }

  ~Pool() {
    // Frees idle handles only, so no Stream call may still be running when the client is
    // destroyed.
    for (CURL* h : idle) curl_easy_cleanup(h);
  }
};

HttpClient::HttpClient(Transport transport) : transport_(transport), pool_(std::make_unique<Pool>()) {
  // Comes before the first curl_easy_init, which would otherwise run the global setup itself,
  // outside the once_flag.
  GlobalInit();
  pool_->max_idle = static_cast<size_t>(std::max(1, transport_.max_idle_total));
}

// Defined here because unique_ptr needs the complete Pool type to delete it.
HttpClient::~HttpClient() = default;

Result<Response> HttpClient::Do(const Request& request) {
  Response response;
  const HeadFn on_head = [&](int status, const Headers& headers) -> Status {
    response.status = status;
    response.headers = headers;
    return {};
  };
  const BodyFn on_body = [&](std::string_view piece) -> Status {
    response.body.append(piece);
    return {};
  };
  // The lambdas may capture the local response because Stream returns only when the transfer is
  // over. On failure a partly read body is discarded.
  if (auto s = Stream(request, on_head, on_body); !s) return Fail(s.error());
  return response;
}

Status HttpClient::Stream(const Request& request, const HeadFn& on_head, const BodyFn& on_body) {
  const std::string method = request.method.empty() ? "GET" : request.method;
  const std::string where = fmt::format("{} {}", MethodName(method), Quote(request.url));
  const Result<ProxyChoice> proxy = CurrentProxy(request.url);
  if (!proxy) return Fail(Error::Wrap(where + ": " + proxy.error().Message(), ErrTransport));
  CURL* h = pool_->Get();
  if (h == nullptr) return Fail(Error::Wrap("failed to create HTTP handle", ErrTransport));
  Transfer t;
  t.handle = h;
  t.on_head = &on_head;
  t.on_body = &on_body;
  t.stop = request.stop;
  t.header_timeout = transport_.header_timeout;
  t.stall_timeout = transport_.stall_timeout;
  t.start = std::chrono::steady_clock::now();
  t.last_byte = t.start;
  t.proxy = &*proxy;
  t.where = &where;

  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* header_list = nullptr;
  bool has_content_type = false;
  for (const auto& [k, v] : request.headers) {
    const std::string key = CanonicalHeaderKey(k);
    if (key == "Content-Type") has_content_type = true;
    header_list = curl_slist_append(header_list, (key + ": " + v).c_str());
  }
  // No implicit form content type and no 100-continue round trip.
  if (!has_content_type) header_list = curl_slist_append(header_list, "Content-Type:");
  header_list = curl_slist_append(header_list, "Expect:");

  const auto ms = [](Duration d) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  const auto secs = [](Duration d) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
  };

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (transport_.receive_buffer > 0)
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(transport_.receive_buffer));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  static const std::string user_agent = fmt::format("OrvantaLauncher/{}", kAppVersionText);
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
  if (transport_.ipv4_only) curl_easy_setopt(h, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
  if (transport_.http11_only) curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (transport_.tls12_min) curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (transport_.connect_timeout > Duration::zero())
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ms(transport_.connect_timeout));
  if (transport_.overall_timeout > Duration::zero())
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms(transport_.overall_timeout));
  if (transport_.keepalive_interval > Duration::zero()) {
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, std::max(1L, secs(transport_.keepalive_interval)));
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, std::max(1L, secs(transport_.keepalive_interval)));
  }
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, static_cast<long>(std::max(1, transport_.max_idle_per_host)));
  if (transport_.idle_timeout > Duration::zero())
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, std::max(1L, secs(transport_.idle_timeout)));
  if (transport_.follow_redirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  }
  // Always set, so libcurl never reads the environment itself: an empty
  // address goes direct.
  curl_easy_setopt(h, CURLOPT_PROXY, proxy->address.c_str());
  if (!proxy->address.empty()) {
    curl_easy_setopt(h, CURLOPT_NOPROXY, proxy->no_proxy.c_str());
    if (!proxy->user.empty()) {
      curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy->user.c_str());
      curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy->password.c_str());
    }
    // Basic only, sent with the first request: offering more schemes makes
    // libcurl ask the proxy first on every new handle, one more round trip
    // per chunk.
    curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  if (method == "GET" && !request.body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (request.body || method == "POST" || method == "PUT" || method == "PATCH") {
      const std::string& body = request.body ? *request.body : std::string();
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  const CURLcode rc = curl_easy_perform(h);
  Status result;
  if (rc == CURLE_OK) {
    if (!t.head_delivered) result = t.DeliverHead();
  } else if (t.callback_error) {
    result = Fail(*t.callback_error);
  } else {
    long connect_status = 0;
    if (!proxy->address.empty()) curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connect_status);
    if (t.stopped) {
      result = Fail(Error::Wrap(where + ": request cancelled", ErrTransport));
    } else if (t.stalled) {
      result = Fail(Error::Wrap(fmt::format("{}: no data received for {} ms", where, ms(transport_.stall_timeout)),
                                {ErrTransport, ErrTimeout}));
    } else if (t.header_timed_out) {
      result = Fail(Error::Wrap(where + ": timeout awaiting response headers", {ErrTransport, ErrTimeout}));
    } else if (connect_status >= 300) {
      result = Fail(ProxyRefused(where, *proxy, connect_status));
    } else {
      std::string detail = curl_easy_strerror(rc);
      if (errbuf[0] != '\0') detail += fmt::format(" ({})", errbuf);
      std::vector<Error> causes{ErrTransport};
      if (rc == CURLE_OPERATION_TIMEDOUT) causes.push_back(ErrTimeout);
      std::string text = where + ": " + detail;
      if (!proxy->address.empty()) {
        // With a proxy, the connection libcurl makes is the one to the proxy.
        if (rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_COULDNT_CONNECT) {
          text = fmt::format("{}: cannot reach the proxy {} ({}): {}", where, proxy->shown, proxy->origin, detail);
        } else if (rc == CURLE_PROXY) {
          // A SOCKS proxy that was reached but would not connect onwards.
          text = fmt::format("{}: the proxy {} ({}) failed: {}", where, proxy->shown, proxy->origin, detail);
        } else {
          text += fmt::format(" (through the proxy {} {})", proxy->shown, proxy->origin);
        }
      }
      result = Fail(Error::Wrap(text, std::move(causes)));
    }
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(header_list);
  pool_->Put(h);
  return result;
}

}  // namespace orv::net
