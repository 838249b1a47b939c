// The devstack's state: accounts, tokens, apps with branches and versions,
// registered servers, server sessions and queues, the hosting agents'
// saplings and the e-mail outbox. One mutex guards all of it; handlers take
// it for the span of one request's bookkeeping, never while streaming.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/records.h"
#include "base/clock.h"
#include "base/sync.h"
#include "devstack.h"
#include "http_error.h"
#include "secrets.h"
#include "services/server_manager/agent_records.h"

namespace orv::devstack {

enum class TokenKind { kAccess, kRefresh, kLease, kDownload, kClientSession, kGarden };

struct TokenRecord {
  TokenKind kind = TokenKind::kAccess;
  int64_t user_id = 0;
  int64_t app_id = 0;
  std::string package_id;  // download tokens
  char garden = 0;         // garden tokens
  Timestamp expires;
};

struct EmailRecord {
  std::string address;
  bool validated = false;
  std::string token_key;  // pending validation token, hashed
  Timestamp token_expires;
};

struct UserRecord {
  int64_t id = 0;
  std::string display_name;
  std::string primary_email;
  int64_t steam_id = 0;
  int64_t discord_id = 0;
  Timestamp created;
  PasswordHash password;
  std::vector<EmailRecord> emails;
  std::vector<int64_t> publishers;

  [[nodiscard]] api::User ToApi() const;
  EmailRecord* FindEmail(std::string_view address);
};

struct BranchRecord {
  std::string name;
  PasswordHash password;
  int64_t version_id = 0;
  std::vector<int64_t> addon_ids;
  Timestamp updated;
  bool publisher_only = false;  // listed and served to the publisher's members only
};

struct VersionRecord {
  api::Version version;
  std::string content_dir;  // chunk files, manifest.json, package.json
  std::string manifest_json;
  std::string package_json;
  std::set<std::string> chunk_files;
  // Chunk files served from memory instead of content_dir (test controls).
  std::map<std::string, std::string> chunk_overrides;
};

struct AppRecord {
  int64_t id = 0;
  std::string name;
  int64_t publisher_id = 0;
  std::vector<api::AppAddon> addons;
  std::vector<BranchRecord> branches;
  std::vector<VersionRecord> versions;

  BranchRecord* FindBranch(std::string_view name);
  VersionRecord* FindVersion(int64_t id);
};

struct ServerRecord {
  api::Server server;
  std::string token_key;
};

// A running server as players see it. Seeded sessions simulate a queue of
// other players in front of anybody who joins.
struct SessionRecord {
  int64_t app_id = 0;
  int64_t server_id = 0;
  int64_t owner_user_id = 0;
  std::string session_id;
  std::string label;
  api::ServerRegion region = 0;
  std::map<std::string, std::string> metadata;
  int waiting_players = 0;
  std::string connection;  // host:port handed to the accepted player
};

struct QueueEntry {
  int64_t server_id = 0;
  Timestamp joined;
  int start_position = 0;  // the player's place when joining; 1 = next
};

struct ClientQueues {
  std::vector<QueueEntry> pending;
  std::optional<api::ClientServerQueueDataAccepted> accepted;
};

struct SaplingRecord {
  garden::SaplingContext context;
  std::string state;  // "planted", "installed", "running"
};

struct GardenState {
  char key = 'A';
  uint16_t port_base = 27000;
  int64_t next_id = 1;
  std::vector<SaplingRecord> saplings;
};

struct Publisher {
  int64_t id = 0;
  std::string name;
};

struct WorldLimits {
  Duration access_ttl{};
  Duration refresh_ttl{};
  Duration lease_ttl{};
  Duration download_ttl{};
  Duration client_session_ttl{};
  Duration queue_step{};
};

class World {
 public:
  World(Clock& clock, WorldLimits limits, std::string outbox_dir);

  // The one lock of the world: `MutexLock lock(world.Mu());`.
  Mutex& Mu() RETURN_CAPABILITY(mu_) { return mu_; }

  Timestamp Now() { return clock_.Now().InUTC(); }
  [[nodiscard]] const WorldLimits& Limits() const { return limits_; }

  // --- everything below expects the lock to be held ---

  std::string IssueToken(TokenRecord record, Duration ttl) REQUIRES(mu_);
  // The live token of that kind, or null (unknown, expired or another kind).
  const TokenRecord* FindToken(std::string_view token, TokenKind kind) REQUIRES(mu_);
  void RevokeToken(std::string_view token) REQUIRES(mu_);

  UserRecord* FindUser(int64_t id) REQUIRES(mu_);
  // By any address of the user, compared without regard to case.
  UserRecord* FindUserByEmail(std::string_view address) REQUIRES(mu_);
  UserRecord& AddUser(std::string display_name, std::string email, std::string_view password, bool validated)
      REQUIRES(mu_);
  // A fresh validation token for an address, sent by e-mail.
  void SendValidationMail(EmailRecord& email) REQUIRES(mu_);
  void SendMail(Mail mail) REQUIRES(mu_);
  [[nodiscard]] std::vector<Mail> Outbox() const REQUIRES(mu_) { return outbox_; }

  const Publisher* FindPublisher(int64_t id) const REQUIRES(mu_);
  void AddPublisher(Publisher p) REQUIRES(mu_) { publishers_.push_back(std::move(p)); }
  AppRecord* FindApp(int64_t id) REQUIRES(mu_);
  AppRecord& AddApp(AppRecord app) REQUIRES(mu_);
  [[nodiscard]] bool IsPublisherMember(const UserRecord& user, const AppRecord& app) const REQUIRES(mu_);
  // Branches the user may see: publisher-only ones for members only.
  [[nodiscard]] bool BranchVisible(const BranchRecord& b, const UserRecord& user, const AppRecord& app) const
      REQUIRES(mu_);
  api::Branch BranchToApi(const AppRecord& app, const BranchRecord& b) const REQUIRES(mu_);
  VersionRecord* FindVersionByPackage(std::string_view package_id, int64_t* app_id = nullptr) REQUIRES(mu_);
  int64_t NextVersionId() REQUIRES(mu_) { return next_version_id_++; }

  ServerRecord& AddServer(api::Server server, std::string_view token) REQUIRES(mu_);
  ServerRecord* FindServerByToken(std::string_view token) REQUIRES(mu_);
  std::deque<ServerRecord>& Servers() REQUIRES(mu_) { return servers_; }
  int64_t NextServerId() REQUIRES(mu_) { return next_server_id_++; }

  void AddSession(SessionRecord s) REQUIRES(mu_) { sessions_.push_back(std::move(s)); }
  void RemoveSession(int64_t server_id) REQUIRES(mu_);
  SessionRecord* FindSession(int64_t app_id, int64_t server_id) REQUIRES(mu_);
  // The sessions of an app with their live queue figures filled in.
  std::vector<api::ServerSession> ListSessions(int64_t app_id) REQUIRES(mu_);

  // Queues of one player for one app; acceptance is worked out from the time.
  api::ClientListServerQueueState QueueState(int64_t app_id, int64_t user_id) REQUIRES(mu_);
  std::optional<HttpError> JoinQueue(int64_t app_id, int64_t user_id, int64_t server_id) REQUIRES(mu_);
  void LeaveQueue(int64_t app_id, int64_t user_id, int64_t server_id) REQUIRES(mu_);
  void LeaveAllQueues(int64_t app_id, int64_t user_id) REQUIRES(mu_);

  GardenState& Garden(char key) REQUIRES(mu_);

 private:
  // Decides acceptance of the player's pending queues up to now.
  void Advance(int64_t app_id, int64_t user_id, ClientQueues& q) REQUIRES(mu_);
  int WaitingFor(const SessionRecord& s) REQUIRES(mu_);

  Clock& clock_;
  WorldLimits limits_;
  std::string outbox_dir_;
  Mutex mu_;
  std::map<std::string, TokenRecord> tokens_ GUARDED_BY(mu_);  // by TokenKey
  std::deque<UserRecord> users_ GUARDED_BY(mu_);               // deque: records stay put when one is added
  int64_t next_user_id_ GUARDED_BY(mu_) = 1000;
  std::vector<Publisher> publishers_ GUARDED_BY(mu_);
  std::deque<AppRecord> apps_ GUARDED_BY(mu_);
  int64_t next_version_id_ GUARDED_BY(mu_) = 1;
  std::deque<ServerRecord> servers_ GUARDED_BY(mu_);
  int64_t next_server_id_ GUARDED_BY(mu_) = 5001;
  std::vector<SessionRecord> sessions_ GUARDED_BY(mu_);
  std::map<std::pair<int64_t, int64_t>, ClientQueues> queues_ GUARDED_BY(mu_);  // (app, user)
  std::vector<Mail> outbox_ GUARDED_BY(mu_);
  GardenState garden_a_ GUARDED_BY(mu_){'A', 27000, 1, {}};
  GardenState garden_b_ GUARDED_BY(mu_){'B', 28000, 1, {}};
};

}  // namespace orv::devstack
