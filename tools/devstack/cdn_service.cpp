/*
 * Answers chunk downloads and, on order, delays, refuses or damages them. A request is counted,
 * its token and folder are checked against the world, and only then is a fault taken for the file
 * and the answer chosen by it. The fault routes and the public methods change one fault table
 * under mu_, keyed by file name alone, so a fault or a count covers that name in every package.
 * Waiting requests sleep in Hold, which clearing, releasing and shutting down wake through the
 * shared condition variable.
 */
#include "cdn_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "base/fs.h"
#include "base/strings.h"

namespace orv::devstack {
namespace {

constexpr size_t kPiece = 64 * 1024;
// Longer than any client's time limit, short enough not to pin a thread for ever.
constexpr std::chrono::milliseconds kStallLimit{120'000};

// "app_<app>_<package>"
bool ParseFolder(std::string_view folder, int64_t& app, std::string& package) {
  if (!StartsWith(folder, "app_")) return false;
  folder.remove_prefix(4);
  // The first underscore after the prefix ends the app id, so the package may hold more of them:
  // "app_12_core_x" gives app 12 and package "core_x".
  const size_t sep = folder.find('_');
  if (sep == std::string_view::npos) return false;
  auto id = ParseInt64(folder.substr(0, sep));
  if (!id || *id <= 0) return false;
  app = *id;
  package = std::string(folder.substr(sep + 1));
  // Both outputs are already written here, so a caller must not use them when the result is false.
  return !package.empty();
}

// A fault order of the routes below: the chunk files it applies to and the
// fault's fields, the kind by name.
struct FaultOrder {
  std::vector<std::string> Files;
  std::string Kind;
  // A negative count is never lowered by TakeFault, so the fault stays until it is replaced or
  // cleared.
  int Times = -1;
  int Status = 503;
  int64_t LatencyMs = 0;
  int64_t PieceIntervalMs = 0;
};
constexpr auto Describe(std::type_identity<FaultOrder>) {
  return record("FaultOrder", field("files", &FaultOrder::Files), field("kind", &FaultOrder::Kind),
                field("times", &FaultOrder::Times), field("status", &FaultOrder::Status),
                field("latencyMs", &FaultOrder::LatencyMs), field("pieceIntervalMs", &FaultOrder::PieceIntervalMs));
}

// An unknown name gives nullopt rather than kNone, so a misspelled kind is refused with 400
// instead of being stored as a fault that does no damage.
std::optional<Fault::Kind> FaultKind(std::string_view name) {
  static constexpr std::pair<std::string_view, Fault::Kind> kKinds[] = {
      {"", Fault::Kind::kNone},
      {"status", Fault::Kind::kStatus},
      {"notFound", Fault::Kind::kNotFound},
      {"corrupt", Fault::Kind::kCorrupt},
      {"truncate", Fault::Kind::kTruncate},
      {"stall", Fault::Kind::kStall},
      {"stallMidBody", Fault::Kind::kStallMidBody},
      {"shortBody", Fault::Kind::kShortBody},
      {"longBody", Fault::Kind::kLongBody},
  };
  for (const auto& [n, k] : kKinds) {
    if (n == name) return k;
  }
  return std::nullopt;
}

}  // namespace

CdnService::CdnService(World& world) : world_(world) {
  router_.Handle("GET", "/v1/{folder}/{file}", [this](Call& c) { Serve(c); });
  AddFaultRoutes();
}

void CdnService::AddFaultRoutes() {
  router_.Handle("POST", "/devstack/faults", [this](Call& c) {
    FaultOrder order;
    if (auto e = ReadJsonBody(c.req, order)) return ReplyError(c.res, *e);
    const auto kind = FaultKind(order.Kind);
    if (!kind) return ReplyError(c.res, 400, "unknown fault kind " + Quote(order.Kind));
    if (order.Files.empty()) return ReplyError(c.res, 400, "no chunk files named");
    const Fault fault{.kind = *kind,
                      .times = order.Times,
                      .status = order.Status,
                      .latency = std::chrono::milliseconds(order.LatencyMs),
                      .piece_interval = std::chrono::milliseconds(order.PieceIntervalMs)};
    // All checks come before this loop, so a refused order changes nothing. Each file gets its own
    // copy and countdown: times 2 for two files means two faulty answers for each.
    for (const auto& file : order.Files) InjectFault(file, fault);
    ReplyNoContent(c.res);
  });
  router_.Handle("POST", "/devstack/faults/release", [this](Call& c) {
    ReleaseHeld();
    ReplyNoContent(c.res);
  });
  router_.Handle("DELETE", "/devstack/faults", [this](Call& c) {
    ClearFaults();
    ReplyNoContent(c.res);
  });
}

void CdnService::InjectFault(const std::string& file, Fault fault) {
  MutexLock lock(mu_);
  // Zero times removes the file's fault; other values replace it, countdown included.
  if (fault.times == 0) {
    faults_.erase(file);
  } else {
    faults_[file] = fault;
  }
}

void CdnService::ClearFaults() {
  {
    MutexLock lock(mu_);
    faults_.clear();
    ++clearings_;
  }
  cv_.NotifyAll();
}

void CdnService::ReleaseHeld() {
  {
    MutexLock lock(mu_);
    ++clearings_;
  }
  cv_.NotifyAll();
}

int CdnService::RequestCount(const std::string& file) const {
  MutexLock lock(mu_);
  auto it = counts_.find(file);
  return it == counts_.end() ? 0 : it->second;
}

void CdnService::Shutdown() {
  {
    MutexLock lock(mu_);
    stopping_ = true;
  }
  cv_.NotifyAll();
}

Fault CdnService::TakeFault(const std::string& file) {
  MutexLock lock(mu_);
  auto it = faults_.find(file);
  if (it == faults_.end()) return Fault{};
  // Copied before the countdown, because erasing the entry would invalidate it. With times 2, the
  // first request leaves 1, the second erases the entry, and the third gets a default Fault.
  Fault f = it->second;
  if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
  return f;
}

bool CdnService::Hold(std::chrono::milliseconds d, bool until_cleared) {
  MutexLock lock(mu_);
  // Comparing with the count at the start means only a clearing or release during this wait ends
  // it. Earlier ones don't matter, and no flag needs resetting.
  const uint64_t clearings = clearings_;
  cv_.WaitFor(mu_, d, [&]() REQUIRES(mu_) { return stopping_ || (until_cleared && clearings_ != clearings); });
  return !stopping_;
}

void CdnService::Serve(Call& c) {
  const std::string& folder = c.params[0];
  const std::string& file = c.params[1];
  {
    // Counted before any check, so refused requests show up in RequestCount too.
    MutexLock lock(mu_);
    ++counts_[file];
  }
  const std::string token = AuthorizationCredentials(c.req, "DLToken");
  if (token.empty()) {
    ReplyError(c.res, 401, "missing download token");
    return;
  }
  int64_t app_id = 0;
  std::string package;
  std::string path;
  std::optional<std::string> replaced;
  {
    // The records are read only under the world's lock; the path and any replacement bytes are
    // copied out, so waiting and sending don't hold it.
    MutexLock lock(world_.Mu());
    const TokenRecord* rec = world_.FindToken(token, TokenKind::kDownload);
    if (rec == nullptr) {
      ReplyError(c.res, 403, "invalid or expired download token");
      return;
    }
    // ParseFolder must run first, since it fills the two values compared after it.
    if (!ParseFolder(folder, app_id, package) || rec->app_id != app_id || rec->package_id != package) {
      ReplyError(c.res, 403, "download token is not valid for this package");
      return;
    }
    int64_t owner = 0;
    const VersionRecord* v = world_.FindVersionByPackage(package, &owner);
    // Only chunk files are served: the package file beside them holds the key.
    if (v == nullptr || owner != app_id || !v->chunk_files.contains(file)) {
      ReplyError(c.res, 404, "not found");
      return;
    }
    path = JoinPath(v->content_dir, file);
    if (auto it = v->chunk_overrides.find(file); it != v->chunk_overrides.end()) replaced = it->second;
  }

  // Taken after the checks, so a refused request doesn't use up a countdown.
  const Fault fault = TakeFault(file);
  // The latency comes on top of any kind. Clearing the faults ends this wait, but the copy taken
  // above still decides the answer.
  if (fault.latency.count() > 0 && !Hold(fault.latency, /*until_cleared=*/true)) {
    ReplyError(c.res, 503, "shutting down");
    return;
  }
  switch (fault.kind) {
    case Fault::Kind::kStatus:
      ReplyError(c.res, fault.status, "injected failure");
      return;
    case Fault::Kind::kNotFound:
      ReplyError(c.res, 404, "not found");
      return;
    // Clearing or releasing doesn't end this wait, only the time limit or Shutdown does.
    case Fault::Kind::kStall:
      (void)Hold(kStallLimit);
      ReplyError(c.res, 503, "stalled");
      return;
    default:
      break;
  }

  if (replaced && fault.kind == Fault::Kind::kNone) {
    c.res.set_content(*replaced, "application/octet-stream");
    return;
  }
  auto opened = OpenFile(path, O_RDONLY | O_CLOEXEC);
  auto info = Stat(path);
  if (!opened || !info) {
    ReplyError(c.res, 404, "not found");
    return;
  }
  const auto size = static_cast<size_t>(info->size);
  // These bodies are sent with their own altered length, so the response is complete in HTTP terms
  // and only the size is wrong: a 1001-byte file is cut to 500 bytes.
  if (fault.kind == Fault::Kind::kShortBody || fault.kind == Fault::Kind::kLongBody) {
    auto data = ReadFile(path);
    if (!data) {
      ReplyError(c.res, 500, "read failed");
      return;
    }
    if (fault.kind == Fault::Kind::kShortBody) {
      data->resize(data->size() / 2);
    } else {
      data->append(4096, 'x');
    }
    c.res.set_content(*data, "application/octet-stream");
    return;
  }
  if (fault.kind == Fault::Kind::kCorrupt) {
    auto data = ReadFile(path);
    if (!data) {
      ReplyError(c.res, 500, "read failed");
      return;
    }
    // XOR with a non-zero value always changes the byte while the length stays the same. An empty
    // file has no byte to change.
    if (!data->empty()) (*data)[data->size() / 2] = static_cast<char>((*data)[data->size() / 2] ^ 0x5a);
    c.res.set_content(*data, "application/octet-stream");
    return;
  }
  // Truncated and stalled bodies end (or pause) halfway through.
  const size_t limit =
      (fault.kind == Fault::Kind::kTruncate || fault.kind == Fault::Kind::kStallMidBody) ? size / 2 : size;
  const bool stall_after = fault.kind == Fault::Kind::kStallMidBody;
  const auto interval = fault.piece_interval;
  const size_t piece = interval.count() > 0 ? 4096 : kPiece;
  // The provider runs after Serve has returned, so it shares ownership of the descriptor to keep
  // the file open.
  auto fd = std::make_shared<UniqueFd>(std::move(*opened));
  c.res.set_content_provider(
      size, "application/octet-stream",
      [this, fd, limit, stall_after, interval, piece](size_t offset, size_t length, httplib::DataSink& sink) {
        // The declared length is still the full size. A 10000-byte file cut at 5000 therefore ends
        // early for the client, as returning false aborts the response.
        if (offset >= limit) {
          if (stall_after) (void)Hold(kStallLimit);
          return false;
        }
        // The first piece goes out at once and the interval comes before each later one. Shutdown
        // during the wait aborts the body.
        if (offset > 0 && interval.count() > 0 && !Hold(interval)) return false;
        return SendFileRange(fd->Get(), offset, std::min({length, piece, limit - offset}), sink);
      });
}

}  // namespace orv::devstack
