/*
 * Keeps one release list per platform in memory and serves it over HTTP as a text feed, together
 * with a signature of that text and the files its lines point to. Publishing copies a file below
 * the releases folder, then records a feed line and a path entry under the mutex. Feed and
 * signature requests both rebuild the text from those lines, and a download resolves its file
 * through the path entries. The base address must be set before the first publish, because it is
 * written into each line.
 */
#include "feed_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "base/digest.h"
#include "base/fs.h"
#include "base/signing.h"
#include "base/strings.h"
#include "net/url.h"
#include "services/launcher_updater/feed_signature.h"

namespace orv::devstack {
namespace {

// Accepts exactly one dash with text on both sides: "linux-x86_64" passes, while "linux", "-x64"
// and "a-b-c" fail. The value becomes a folder name, so the character set also keeps out "/" and
// ".".
bool ValidOsArch(std::string_view s) {
  const size_t dash = s.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == s.size()) return false;
  for (char ch : s) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
    if (!ok) return false;
  }
  return s.find('-', dash + 1) == std::string_view::npos;
}

// major.minor.patch with an optional "-tag"; no spaces, no "/".
bool ValidVersion(std::string_view v) {
  // Without a dash, find gives npos and the whole text is the core. Dots in the tag do not count:
  // "1.2.3-rc.1" is checked as "1.2.3".
  const std::string_view core = v.substr(0, v.find('-'));
  auto parts = Split(core, ".");
  if (parts.size() != 3) return false;
  for (const auto& p : parts) {
    if (p.empty() || p.find_first_not_of("0123456789") != std::string::npos) return false;
  }
  // Checks the tag too, since the version is both a path component and a space-separated field of
  // the feed line.
  return v.find_first_of(" \t\r\n/\\") == std::string_view::npos;
}

}  // namespace

FeedService::FeedService(std::string releases_dir, std::string signing_key)
    : releases_dir_(std::move(releases_dir)), signing_key_(std::move(signing_key)) {
  // The handlers capture this, so the service must outlive every listener that uses its routes.
  router_.Handle("GET", "/orvantalauncher/{osarch}/RELEASES", [this](Call& c) { ServeFeed(c); });
  router_.Handle("GET", "/orvantalauncher/{osarch}/RELEASES.sig", [this](Call& c) { ServeSignature(c); });
  router_.Handle("GET", "/orvantalauncher/{osarch}/{version}/{file}", [this](Call& c) { ServeFile(c); });
}

// Affects later lines only; those already published keep the address they were built with.
void FeedService::SetBase(std::string base) {
  MutexLock lock(mu_);
  base_ = std::move(base);
}

Status FeedService::Publish(const std::string& version_text, const std::string& path, const std::string& os_arch) {
  std::string version = version_text;
  if (StartsWith(version, "v")) version.erase(0, 1);
  if (!ValidVersion(version)) return Fail(Errorf("invalid release version {}", Quote(version_text)));
  if (!ValidOsArch(os_arch)) return Fail(Errorf("invalid os-arch {}", Quote(os_arch)));
  auto info = Stat(path);
  if (!info) return Fail(info.error());
  if (!info->is_regular) return Fail(Errorf("{} is not a regular file", path));
  const std::string name = BaseName(path);
  const std::string dir = JoinPath(JoinPath(releases_dir_, os_arch), version);
  if (auto s = MkdirAll(dir, 0755); !s) return s;
  const std::string dest = JoinPath(dir, name);
  std::error_code ec;
  // Copying and hashing run before the mutex is taken, so a large file does not hold up requests.
  std::filesystem::copy_file(path, dest, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return Fail(Errorf("copy {} to {}: {}", path, dest, ec.message()));
  // Hashes the copy, which is what downloads send, rather than the source.
  auto sum = Sha256FileHex(dest);
  if (!sum) return Fail(sum.error());
  MutexLock lock(mu_);
  Feed& feed = feeds_[os_arch];
  feed.files[version + "/" + name] = dest;
  // The name is escaped so that a space in it cannot split the line into more fields. The "v"
  // removed above is put back here, so "1.2.3" and "v1.2.3" give the same line.
  feed.lines.push_back(fmt::format("v{} {} {}/orvantalauncher/{}/{}/{} {}", version, *sum, base_, os_arch, version,
                                   net::PathEscape(name), info->size));
  return {};
}

Status FeedService::AddLine(const std::string& line, const std::string& os_arch) {
  if (!ValidOsArch(os_arch)) return Fail(Errorf("invalid os-arch {}", Quote(os_arch)));
  if (line.find('\n') != std::string::npos) return Fail(Errorf("a feed line cannot hold a line break"));
  MutexLock lock(mu_);
  // Creates the feed if the platform had none, so a single raw line is enough to make it answer.
  feeds_[os_arch].lines.push_back(line);
  return {};
}

void FeedService::StallDownloads(bool stall) {
  MutexLock lock(mu_);
  stall_ = stall;
  // Wakes the held downloads, which test stall_ again and end once it is false.
  cv_.NotifyAll();
}

void FeedService::OverrideSignature(std::optional<std::string> text) {
  MutexLock lock(mu_);
  signature_override_ = std::move(text);
}

void FeedService::Shutdown() {
  MutexLock lock(mu_);
  // Ends the holds even while stall_ is still set, and is not reset afterwards.
  stopping_ = true;
  cv_.NotifyAll();
}

std::optional<std::string> FeedService::FeedText(const std::string& os_arch) {
  // Uses find, not the index operator, so that asking for an unknown platform does not create an
  // empty feed.
  auto it = feeds_.find(os_arch);
  if (it == feeds_.end()) return std::nullopt;
  std::string text = "# Orvanta Launcher releases for " + it->first + "\n";
  for (const std::string& line : it->second.lines) text += line + "\n";
  return text;
}

void FeedService::ServeFeed(Call& c) {
  MutexLock lock(mu_);
  auto text = FeedText(c.params[0]);
  if (!text) {
    ReplyError(c.res, 404, "no releases for this platform");
    return;
  }
  c.res.set_content(*text, "text/plain; charset=utf-8");
}

// Signed as it is served, so that the signature always covers the feed's
// current lines.
void FeedService::ServeSignature(Call& c) {
  MutexLock lock(mu_);
  // Checked first, so the override answers even without a signing key or for a platform that has
  // no feed.
  if (signature_override_) {
    c.res.set_content(*signature_override_, "text/plain; charset=utf-8");
    return;
  }
  auto text = FeedText(c.params[0]);
  if (!text || signing_key_.empty()) {
    ReplyError(c.res, 404, text ? "the feed is not signed" : "no releases for this platform");
    return;
  }
  auto sig = Sign(signing_key_, *text);
  if (!sig) {
    ReplyError(c.res, 500, sig.error().Message());
    return;
  }
  c.res.set_content(SignatureFileText(*sig), "text/plain; charset=utf-8");
}

void FeedService::ServeFile(Call& c) {
  std::string path;
  bool stall = false;
  {
    // The lock covers just the lookup. The disk path comes from the map, never from the request's
    // text.
    MutexLock lock(mu_);
    stall = stall_;
    auto it = feeds_.find(c.params[0]);
    if (it != feeds_.end()) {
      auto f = it->second.files.find(c.params[1] + "/" + c.params[2]);
      if (f != it->second.files.end()) path = f->second;
    }
  }
  auto opened = path.empty() ? Result<UniqueFd>(Fail("not published")) : OpenFile(path, O_RDONLY | O_CLOEXEC);
  auto info = path.empty() ? Result<FileInfo>(Fail("not published")) : Stat(path);
  if (!opened || !info) {
    ReplyError(c.res, 404, "not found");
    return;
  }
  // The provider runs after this method has returned and must be copyable, so it shares ownership
  // of the descriptor.
  auto fd = std::make_shared<UniqueFd>(std::move(*opened));
  const size_t size = static_cast<size_t>(info->size);
  // The full size is still announced when stalling: of 200000 bytes, 100000 go out before the
  // hold.
  const size_t limit = stall ? size / 2 : size;
  c.res.set_content_provider(
      size, "application/octet-stream", [this, fd, limit](size_t offset, size_t length, httplib::DataSink& sink) {
        if (offset >= limit) {
          MutexLock lock(mu_);
          // The wait gives up the mutex, so other requests go on. Returning false then drops the
          // connection, so a held download ends short even after the stall is lifted.
          cv_.WaitFor(mu_, std::chrono::minutes(2), [this]() REQUIRES(mu_) { return stopping_ || !stall_; });
          return false;
        }
        // Asks for at most 64 KiB at a time and never past the limit: a stalled file of 200000
        // bytes goes out as 65536 and then 34464.
        return SendFileRange(fd->Get(), offset, std::min<size_t>({length, 64 * 1024, limit - offset}), sink);
      });
}

}  // namespace orv::devstack
