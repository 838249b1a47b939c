#include "net/url.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/fs.h"
#include "base/strings.h"

namespace orv::net {

namespace {

// Owns the parser handle. Copying is ruled out because two owners would free the same handle
// twice.
struct UrlHandle {
  CURLU* h = curl_url();
  UrlHandle() = default;
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;
  ~UrlHandle() { curl_url_cleanup(h); }
  std::string Part(CURLUPart part) const {
    char* out = nullptr;
    // A part the URL lacks comes back as an error code and becomes an empty string. With flags 0
    // nothing is decoded and no default port is filled in. The text is libcurl's allocation, so it
    // is copied and then released with curl_free.
    if (curl_url_get(h, part, &out, 0) != CURLUE_OK || out == nullptr) return {};
    std::string s(out);
    curl_free(out);
    return s;
  }
};

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

}  // namespace

// Separators are written only for parts that are not empty, so a bare "?" or "#" at the end is not
// reproduced.
std::string Url::String() const {
  std::string out = scheme + "://" + host;
  if (!port.empty()) out += ":" + port;
  out += path;
  if (!query.empty()) out += "?" + query;
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

Result<Url> ParseUrl(std::string_view text) {
  UrlHandle u;
  const std::string s(text);
  const CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return Fail(fmt::format("parse {}: {}", Quote(text), curl_url_strerror(rc)));
  Url out;
  out.scheme = u.Part(CURLUPART_SCHEME);
  out.host = u.Part(CURLUPART_HOST);
  out.port = u.Part(CURLUPART_PORT);
  out.path = u.Part(CURLUPART_PATH);
  out.query = u.Part(CURLUPART_QUERY);
  out.fragment = u.Part(CURLUPART_FRAGMENT);
  out.user = u.Part(CURLUPART_USER);
  out.password = u.Part(CURLUPART_PASSWORD);
  return out;
}

// Escapes one segment, not a whole path: a slash is encoded too, so "a/b c" becomes "a%2Fb%20c"
// and stays a single segment.
std::string PathEscape(std::string_view segment) {
  // A segment of dots alone would be resolved away ("a/./b" is "a/b") by the
  // client or any proxy on the way; escaped, it reaches the server as a name.
  if (segment == "." || segment == "..") return segment == "." ? "%2E" : "%2E%2E";
  std::string out;
  for (const char ch : segment) {
    const auto c = static_cast<unsigned char>(ch);
    // Sub-delimiters that are harmless inside one segment stay readable.
    if (Unreserved(c) || c == '$' || c == '&' || c == '+' || c == '=' || c == ':' || c == '@') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// A space becomes "+", so a real plus has to be encoded: "a b+c" gives "a+b%2Bc", which
// QueryUnescape turns back into the same text.
std::string QueryEscape(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

namespace {

Result<std::string> Unescape(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c == '%') {
      // Both digits must lie inside the text: "%41" has size 3 and passes with i at 0, while "%4"
      // has size 2 and fails.
      if (i + 2 >= text.size()) return Fail(fmt::format("invalid URL escape {}", Quote(text.substr(i, 3))));
      const int hi = HexDigitValue(text[i + 1]);
      const int lo = HexDigitValue(text[i + 2]);
      if (hi < 0 || lo < 0) return Fail(fmt::format("invalid URL escape {}", Quote(text.substr(i, 3))));
      // "%2F" gives 2 * 16 + 15 = 47, a slash. The output is not scanned again, so "%2541" decodes
      // to "%41" and no further.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Result<std::string> QueryUnescape(std::string_view text) { return Unescape(text, true); }

Result<std::string> PathUnescape(std::string_view segment) { return Unescape(segment, false); }

// Keeps the order and any repeated keys. "a=1&b&c=x=y" gives a with "1", b with an empty value and
// c with "x=y", as only the first equals sign splits.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& part : Split(raw, "&")) {
    if (part.empty()) continue;
    const size_t eq = part.find('=');
    const std::string_view key = std::string_view(part).substr(0, eq);
    const std::string_view value = eq == std::string::npos ? std::string_view() : std::string_view(part).substr(eq + 1);
    auto k = QueryUnescape(key);
    auto v = QueryUnescape(value);
    // A pair with a malformed escape is dropped alone; the others are still returned.
    if (!k || !v) continue;
    out.emplace_back(std::move(*k), std::move(*v));
  }
  return out;
}

// The query and fragment of `base` survive and end up behind the longer path. `path` is inserted
// as it stands, so its segments must already be escaped.
Result<std::string> JoinUrlPath(std::string_view base, std::string_view path) {
  auto u = ParseUrl(base);
  if (!u) return Fail(u.error());
  std::string joined = u->path + "/" + std::string(path);
  u->path = CleanPath(joined.front() == '/' ? joined : "/" + joined);
  return u->String();
}

}  // namespace orv::net
