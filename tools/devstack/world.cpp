/*
 * Holds the devstack's in-memory state and answers lookups, mostly by scanning small lists. Tokens
 * and server tokens are stored under their hash, so a lookup hashes the given text first. Queues
 * have no timer: a call that needs a player's queue runs Advance on it, which works out from the
 * clock whether a wait has ended. The methods expect the caller to hold the world's mutex, and
 * returned pointers lead into the containers, so they hold only while the record stays where it
 * is.
 */
#include "world.h"

#include <algorithm>

#include "base/fs.h"
#include "base/log.h"
#include "base/strings.h"

namespace orv::devstack {
namespace {

constexpr auto kValidationTokenLife = std::chrono::hours(24);
constexpr size_t kMaxQueues = 3;

// The queue records carry seconds in 32 bits, which reaches to January 2038.
int32_t Unix32(const Timestamp& t) { return static_cast<int32_t>(t.UnixSeconds()); }

}  // namespace

api::User UserRecord::ToApi() const {
  return api::User{id, display_name, primary_email, steam_id, discord_id, created};
}

// The result points into the emails vector, so adding an address to the user may invalidate it.
EmailRecord* UserRecord::FindEmail(std::string_view address) {
  const std::string want = ToLower(address);
  for (EmailRecord& e : emails) {
    if (ToLower(e.address) == want) return &e;
  }
  return nullptr;
}

// Branch names must match exactly, case included, unlike e-mail addresses.
BranchRecord* AppRecord::FindBranch(std::string_view branch) {
  for (BranchRecord& b : branches) {
    if (b.name == branch) return &b;
  }
  return nullptr;
}

VersionRecord* AppRecord::FindVersion(int64_t version_id) {
  for (VersionRecord& v : versions) {
    if (v.version.ID == version_id) return &v;
  }
  return nullptr;
}

World::World(Clock& clock, WorldLimits limits, std::string outbox_dir)
    : clock_(clock), limits_(limits), outbox_dir_(std::move(outbox_dir)) {}

// Returns the plain token, which the table does not keep: only its hash is the key. Any expiry the
// caller put in the record is overwritten with now plus ttl.
std::string World::IssueToken(TokenRecord record, Duration ttl) {
  // Expired tokens are dropped here so the table does not grow without end.
  const Timestamp now = Now();
  std::erase_if(tokens_, [&](const auto& kv) { return kv.second.expires <= now; });
  std::string token = NewToken();
  record.expires = now.Add(ttl);
  tokens_[TokenKey(token)] = record;
  return token;
}

const TokenRecord* World::FindToken(std::string_view token, TokenKind kind) {
  if (token.empty()) return nullptr;
  auto it = tokens_.find(TokenKey(token));
  if (it == tokens_.end() || it->second.kind != kind) return nullptr;
  // Needed besides the sweep in IssueToken, since a token can run out while no new one is issued.
  // A token is dead at the exact moment of its expiry, in both places. A token of another kind was
  // turned away above without being erased.
  if (it->second.expires <= Now()) {
    tokens_.erase(it);
    return nullptr;
  }
  return &it->second;
}

void World::RevokeToken(std::string_view token) { tokens_.erase(TokenKey(token)); }

UserRecord* World::FindUser(int64_t id) {
  for (UserRecord& u : users_) {
    if (u.id == id) return &u;
  }
  return nullptr;
}

UserRecord* World::FindUserByEmail(std::string_view address) {
  for (UserRecord& u : users_) {
    if (u.FindEmail(address) != nullptr) return &u;
  }
  return nullptr;
}

// Does not look for duplicates: with an address used twice, FindUserByEmail returns the user added
// first. The id counter only goes up.
UserRecord& World::AddUser(std::string display_name, std::string email, std::string_view password, bool validated) {
  UserRecord u;
  u.id = next_user_id_++;
  u.display_name = std::move(display_name);
  // Copied here, because the same string is moved into the address list below.
  u.primary_email = email;
  u.created = Now();
  u.password = HashPassword(password);
  u.emails.push_back(EmailRecord{std::move(email), validated, {}, {}});
  users_.push_back(std::move(u));
  return users_.back();
}

// The token is kept in the e-mail record, not in the token table, so FindToken does not know it.
// Sending again replaces the stored hash, which leaves only the newest token on record.
void World::SendValidationMail(EmailRecord& email) {
  std::string token = NewToken();
  email.token_key = TokenKey(token);
  email.token_expires = Now().Add(kValidationTokenLife);
  SendMail(Mail{email.address, "Confirm your e-mail address",
                "Confirm your e-mail address for your Orvanta account by opening this link with the Orvanta "
                "Launcher:\n\norvanta://email-confirm?token=" +
                    token + "\n\nThe link is valid for 24 hours.\n",
                token});
}

void World::SendMail(Mail mail) {
  if (!outbox_dir_.empty()) {
    // Mails may carry validation tokens: readable by the owner only.
    std::string text = "To: " + mail.to + "\nSubject: " + mail.subject + "\n\n" + mail.body;
    // Numbered before the mail is appended: the first one becomes 0001.txt. Failures to write are
    // only logged, and the mail is still kept in memory.
    std::string path = JoinPath(outbox_dir_, fmt::format("{:04}.txt", outbox_.size() + 1));
    if (auto s = MkdirAll(outbox_dir_, 0700); !s) {
      Logf("devstack: outbox: {}", s.error().Message());
    } else if (auto w = WriteFile(path, text, 0600); !w) {
      Logf("devstack: outbox: {}", w.error().Message());
    }
  }
  outbox_.push_back(std::move(mail));
}

const Publisher* World::FindPublisher(int64_t id) const {
  for (const Publisher& p : publishers_) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

AppRecord* World::FindApp(int64_t id) {
  for (AppRecord& a : apps_) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

AppRecord& World::AddApp(AppRecord app) {
  apps_.push_back(std::move(app));
  return apps_.back();
}

bool World::IsPublisherMember(const UserRecord& user, const AppRecord& app) const {
  return std::ranges::find(user.publishers, app.publisher_id) != user.publishers.end();
}

bool World::BranchVisible(const BranchRecord& b, const UserRecord& user, const AppRecord& app) const {
  return !b.publisher_only || IsPublisherMember(user, app);
}

api::Branch World::BranchToApi(const AppRecord& app, const BranchRecord& b) const {
  api::Branch out;
  out.AppID = app.id;
  out.Name = b.name;
  // Tells only whether a password is set; neither salt nor hash leaves the world here.
  out.HasPassword = !b.password.Empty();
  out.VersionID = b.version_id;
  for (int64_t id : b.addon_ids) out.AppAddonIDs.Add(id);
  out.UpdatedDate = b.updated;
  return out;
}

// Writes app_id only on a match, so after a null result the caller's value is unchanged. Pass null
// if the app does not matter.
VersionRecord* World::FindVersionByPackage(std::string_view package_id, int64_t* app_id) {
  for (AppRecord& a : apps_) {
    for (VersionRecord& v : a.versions) {
      if (v.version.PackageID == package_id) {
        if (app_id != nullptr) *app_id = a.id;
        return &v;
      }
    }
  }
  return nullptr;
}

ServerRecord& World::AddServer(api::Server server, std::string_view token) {
  servers_.push_back(ServerRecord{std::move(server), TokenKey(token)});
  return servers_.back();
}

ServerRecord* World::FindServerByToken(std::string_view token) {
  if (token.empty()) return nullptr;
  const std::string key = TokenKey(token);
  for (ServerRecord& s : servers_) {
    if (SecretEquals(s.token_key, key)) return &s;
  }
  return nullptr;
}

// Waits for this server are left in the queues; the next Advance on each drops them.
void World::RemoveSession(int64_t server_id) {
  std::erase_if(sessions_, [&](const SessionRecord& s) { return s.server_id == server_id; });
}

SessionRecord* World::FindSession(int64_t app_id, int64_t server_id) {
  for (SessionRecord& s : sessions_) {
    if (s.app_id == app_id && s.server_id == server_id) return &s;
  }
  return nullptr;
}

// Adds the simulated players to the real ones still pending: 2 seeded and 1 joined make 3. Each
// queue of the app is advanced first, so that players whose turn has come are no longer counted.
int World::WaitingFor(const SessionRecord& s) {
  int n = s.waiting_players;
  for (auto& [key, q] : queues_) {
    if (key.first != s.app_id) continue;
    Advance(key.first, key.second, q);
    for (const QueueEntry& e : q.pending) n += e.server_id == s.server_id ? 1 : 0;
  }
  return n;
}

std::vector<api::ServerSession> World::ListSessions(int64_t app_id) {
  std::vector<api::ServerSession> out;
  const std::string updated = [&] {
    CivilTime c = ToCivil(Now().UnixSeconds());
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
  }();
  for (const SessionRecord& s : sessions_) {
    if (s.app_id != app_id) continue;
    api::ServerSession rec;
    rec.AppID = std::to_string(s.app_id);
    rec.OwnedUserID = std::to_string(s.owner_user_id);
    rec.ServerID = std::to_string(s.server_id);
    rec.SessionID = s.session_id;
    rec.Label = s.label;
    rec.Region = s.region;
    rec.Metadata = s.metadata;
    // Set after the metadata was copied, so the live figures replace stored ones of the same name,
    // and the session record itself stays unchanged.
    rec.Metadata["playersInQueue"] = std::to_string(WaitingFor(s));
    rec.Metadata["lastUpdated"] = updated;
    out.push_back(std::move(rec));
  }
  return out;
}

// Settles a player's waits for one app. A wait comes due one queue_step per place after joining,
// and the earliest due wins. With a step of 5 s, joining at 0 s in place 3 is due at 15 s, and
// joining at 2 s in place 1 is due at 7 s; a call at 20 s accepts the second one, as of 7 s.
void World::Advance(int64_t app_id, int64_t user_id, ClientQueues& q) {
  // Queues whose server went away are dropped.
  std::erase_if(q.pending,
                [&](const QueueEntry& e) REQUIRES(mu_) { return FindSession(app_id, e.server_id) == nullptr; });
  if (q.pending.empty()) return;
  const Timestamp now = Now();
  const QueueEntry* first = nullptr;
  Timestamp first_at;
  for (const QueueEntry& e : q.pending) {
    Timestamp at = e.joined.Add(limits_.queue_step * e.start_position);
    if (at <= now && (first == nullptr || at < first_at)) {
      first = &e;
      first_at = at;
    }
  }
  if (first == nullptr) return;
  // Cannot be null: entries without a session were erased above.
  const SessionRecord* s = FindSession(app_id, first->server_id);
  api::ClientServerQueueDataAccepted a;
  a.AppID = app_id;
  a.UserID = user_id;
  a.ServerID = first->server_id;
  a.ServerLabel = s->label;
  a.QueuedAt = Unix32(first->joined);
  // The moment the wait came due, not the moment of this call, so the result does not depend on
  // how often a client polls.
  a.AcceptedAt = Unix32(first_at);
  a.ConnectionString = s->connection;
  q.accepted = a;
  // Ends the player's other waits for the app as well. This has to come last, because first points
  // into this vector.
  q.pending.clear();
}

api::ClientListServerQueueState World::QueueState(int64_t app_id, int64_t user_id) {
  ClientQueues& q = queues_[{app_id, user_id}];
  Advance(app_id, user_id, q);
  api::ClientListServerQueueState out;
  if (q.accepted) out.Accepted = *q.accepted;
  const Timestamp now = Now();
  for (const QueueEntry& e : q.pending) {
    const SessionRecord* s = FindSession(app_id, e.server_id);
    // Keeps the division below from dividing by zero when the step is zero.
    const auto step = std::max<int64_t>(1, limits_.queue_step.count());
    const int advanced = static_cast<int>(now.Sub(e.joined).count() / step);
    // Example with a 5 s step: started in place 3, 11 s ago, gives 11 / 5 = 2 steps forward and
    // place 1; at 15 s Advance accepts the player.
    const int position = std::max(1, e.start_position - advanced);
    // Players who joined after this one stand behind it.
    int behind = 0;
    for (auto& [key, other] : queues_) {
      if (key.first != app_id || key.second == user_id) continue;
      for (const QueueEntry& o : other.pending) behind += (o.server_id == e.server_id && o.joined > e.joined) ? 1 : 0;
    }
    api::ClientServerQueueDataPending p;
    p.AppID = app_id;
    p.UserID = user_id;
    p.ServerID = e.server_id;
    p.ServerLabel = s->label;
    p.ServerQueuePosition = position;
    p.ServerQueueSize = position + behind;
    out.Pending.push_back(std::move(p));
  }
  return out;
}

std::optional<HttpError> World::JoinQueue(int64_t app_id, int64_t user_id, int64_t server_id) {
  SessionRecord* s = FindSession(app_id, server_id);
  if (s == nullptr) return HttpError{404, "server session not found"};
  // Counted before the player's own entry is added: 2 ahead gives start place 3.
  const int ahead = WaitingFor(*s);
  ClientQueues& q = queues_[{app_id, user_id}];
  Advance(app_id, user_id, q);
  // A new wait begins: an acceptance from an earlier one no longer counts.
  q.accepted.reset();
  for (const QueueEntry& e : q.pending) {
    // Joining the same server again keeps the old place and join time. This comes before the limit
    // check, so it also works with three waits pending.
    if (e.server_id == server_id) return std::nullopt;
  }
  if (q.pending.size() >= kMaxQueues) return HttpError{400, "cannot queue for more than 3 servers at once"};
  q.pending.push_back(QueueEntry{server_id, Now(), ahead + 1});
  return std::nullopt;
}

// Advance runs first, so a wait that has already come due becomes an acceptance, and leaving does
// not take that back.
void World::LeaveQueue(int64_t app_id, int64_t user_id, int64_t server_id) {
  ClientQueues& q = queues_[{app_id, user_id}];
  Advance(app_id, user_id, q);
  std::erase_if(q.pending, [&](const QueueEntry& e) { return e.server_id == server_id; });
}

// Drops a stored acceptance too, unlike LeaveQueue.
void World::LeaveAllQueues(int64_t app_id, int64_t user_id) { queues_.erase({app_id, user_id}); }

// Any key other than 'A' selects the second garden.
GardenState& World::Garden(char key) { return key == 'A' ? garden_a_ : garden_b_; }

}  // namespace orv::devstack
