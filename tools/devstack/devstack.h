// The maker's services on loopback, for development and tests: the account
// and publishing API (one base address), content delivery, the launcher
// release feed and two hosting agents, seeded with a demo player, a
// publisher-staff account and the game "Krelon" with two published versions.
//
// Every listener binds 127.0.0.1. Accounts, tokens, branches and queues live
// in memory and start from the same seed at every start; the generated demo
// content is cached on disk so that a second start is quick.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/records.h"
#include "base/app_info.h"
#include "base/clock.h"
#include "base/error.h"

namespace orv::devstack {

struct Options {
  // Published content, release files and the e-mail outbox. Empty: a
  // temporary folder removed at Stop.
  std::string data_dir;
  // Where the generated demo content is cached; empty: "seed" in data_dir.
  // Several devstacks (test processes) may share one.
  std::string content_cache_dir;
  // 0: a port of the system's choosing.
  int api_port = 0, cdn_port = 0, feed_port = 0, garden_a_port = 0, garden_b_port = 0;
  std::chrono::seconds access_token_ttl{900};
  std::chrono::seconds refresh_token_ttl{30 * 24 * 3600};
  std::chrono::seconds lease_token_ttl{3600};
  std::chrono::seconds download_token_ttl{24 * 3600};
  std::chrono::seconds client_session_ttl{24 * 3600};
  // How long one place in a server queue takes to advance.
  std::chrono::milliseconds queue_step{2000};
  // Build the demo content and publish it as versions 1 and 2 of "Krelon".
  bool seed_content = true;
  // Login of both hosting agents.
  std::string garden_user = "gardener";
  std::string garden_password = "demo-garden-pass";
  // The demo game program put into the content; empty: the one built with
  // this library.
  std::string demo_game_binary;
  // Published in the release feed as the running launcher's own version, so
  // that a launcher of that version finds no update. Empty: a placeholder file.
  std::string launcher_binary;
  std::string launcher_version = std::string(kAppVersionText) + "-" + std::string(kAppSubversion);
  // Sign the release feed with the data folder's development key (made at
  // the first start and kept there as "release-signing.key").
  bool sign_release_feed = true;
  // Time for token expiry and queue progress; null: the system clock.
  Clock* clock = nullptr;
  // Log one line per request (method, path, status; never headers or bodies).
  bool log_requests = false;
};

struct Account {
  int64_t user_id = 0;
  std::string email;
  std::string password;
};

// A fault for the requests of one chunk file name on the content-delivery
// endpoint. It applies to the next `times` requests for that name (-1: to all
// of them) and is then forgotten.
struct Fault {
  enum class Kind {
    kNone,          // only the latency
    kStatus,        // answer `status` with an error body
    kNotFound,      // answer 404
    kCorrupt,       // the whole body, one byte changed
    kTruncate,      // the full length announced, half the body sent, then closed
    kStall,         // nothing answered; the connection is held
    kStallMidBody,  // half the body sent, then the connection is held
    kShortBody,     // a complete answer of half the file's length
    kLongBody,      // a complete answer of the file with bytes added
  };
  Kind kind = Kind::kNone;
  int times = -1;
  int status = 503;
  std::chrono::milliseconds latency{0};
  // When set, the body goes out in 4 KiB pieces with this pause between
  // them: a slow line that never stalls.
  std::chrono::milliseconds piece_interval{0};
};

// An e-mail the account API would have sent; also written to the folder
// "outbox" of the data folder.
struct Mail {
  std::string to;
  std::string subject;
  std::string body;
  std::string token;  // the validation token it carries, if any
};

struct PublishOptions {
  std::string source_dir;
  std::string version_label;
  std::vector<std::string> tags;
  int64_t app_id = 1;
  // When set, the branch is moved to the new version.
  std::string branch;
  bool encrypt = true;
  bool compress = true;
  int chunk_size_kb = 256;
};

class Devstack {
 public:
  static Result<std::unique_ptr<Devstack>> Start(Options options);
  ~Devstack();
  Devstack(const Devstack&) = delete;
  Devstack& operator=(const Devstack&) = delete;

  // Account and publishing API, e.g. "http://127.0.0.1:40123".
  [[nodiscard]] std::string ApiBase() const;
  // Content delivery without "/v1" (chunk paths start with "/v1/").
  [[nodiscard]] std::string CdnBase() const;
  [[nodiscard]] std::string FeedBase() const;
  // The public key the feed is signed with, as the launcher's release-key
  // setting spells it; empty when the feed is unsigned.
  [[nodiscard]] std::string ReleaseKey() const;
  // "127.0.0.1:port" of agent "A" or "B"; empty for any other key.
  [[nodiscard]] std::string GardenAddress(char key) const;
  // Ends every listener and joins every thread; called by the destructor.
  void Stop();

  [[nodiscard]] const std::string& DataDir() const;
  [[nodiscard]] Account DemoPlayer() const;
  [[nodiscard]] Account DemoStaff() const;
  [[nodiscard]] std::string GardenUser() const;
  [[nodiscard]] std::string GardenPassword() const;
  // The generated demo-game folder of seeded version 1 or 2; empty when
  // content was not seeded.
  [[nodiscard]] std::string DemoGameTree(int version) const;

  // Content-delivery test controls, by chunk file name.
  void InjectFault(const std::string& file, Fault fault);
  void ClearFaults();
  // Lets the requests that an added latency holds go on (with the fault they
  // were taken with), keeping the faults for the requests that follow.
  void ReleaseHeldRequests();
  // Requests seen for the file name, faulty ones included.
  [[nodiscard]] int RequestCount(const std::string& file) const;
  // Serves `bytes` as the chunk file `file` of the package and lists their
  // size and SHA-1 in the package record, as if it had been published so (a
  // chunk that downloads and verifies but may not unpack). Without bytes,
  // the published file and its listing are back.
  Status ReplaceChunk(const std::string& package_id, const std::string& file, std::optional<std::string> bytes);
  // Takes the file `path` out of the package's manifest, as if it had been
  // published without it while its package still lists its content.
  Status DropManifestEntry(const std::string& package_id, const std::string& path);

  // The content-delivery address (with "/v1") the publishing API hands out
  // from now on; empty: this devstack's own again. Benchmarks point it at
  // another server holding the same files.
  void SetAdvertisedCdn(const std::string& cdn_v1_base);

  // Packs a folder and publishes it as a new version of the app.
  Result<api::Version> PublishVersion(const PublishOptions& options);
  // Adds a launcher release to the feed of `os_arch`: the file is copied and
  // listed with its SHA-256 (lowercase hex) and size.
  Status PublishRelease(const std::string& version_text, const std::string& path,
                        const std::string& os_arch = std::string(kReleasePlatform));
  // Appends a raw line (a comment, a malformed line) to a feed.
  Status AddReleaseFeedLine(const std::string& line, const std::string& os_arch = std::string(kReleasePlatform));
  // While set, every feed signature answers this text instead (an old,
  // foreign or broken signature); unset: the devstack signs again.
  void OverrideReleaseSignature(std::optional<std::string> text);
  // While set, release downloads stop halfway and hold their connection.
  void StallReleaseDownloads(bool stall);

  // Every e-mail sent so far, oldest first.
  [[nodiscard]] std::vector<Mail> Outbox() const;

  struct Impl;

 private:
  explicit Devstack(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv::devstack
