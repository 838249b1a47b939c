/*
 * Plays a hosting agent whose saplings are records in the shared World: a client logs in for a
 * token, then lists, plants and runs actions on them. No process is started; an action moves the
 * record between "planted", "installed" and "running". Starting a sapling that carries a
 * registered server's token also lists a game session for that server, and stopping it removes the
 * session. The agent's key selects its own part of the World, and World state is used only with
 * the World's mutex held.
 */
#include "garden_service.h"

#include <algorithm>

#include "base/strings.h"
#include "demo_content.h"
#include "wire.h"

namespace orv::devstack {
namespace {

constexpr auto kGardenTokenLife = std::chrono::hours(1);
// Plant gives each sapling a block of this many consecutive ports, placed by its ID.
constexpr uint16_t kPortsPerSapling = 10;
const char* const kSeedKey = "krelon";

// For requests that fail as such (bad login body, no valid token, unreadable JSON), with a
// matching HTTP status. Refusals by Plant and Action are sent as 200 with "error" in the body
// instead.
void ReplyStatus(httplib::Response& res, int status, std::string error) {
  ReplyJson(res, status, GardenStatusBody{"error", std::move(error)});
}

}  // namespace

GardenService::GardenService(World& world, char key, std::string user, std::string password)
    : world_(world), key_(key), user_(std::move(user)), password_(HashPassword(password)) {
  router_.Handle("POST", "/api/login", [this](Call& c) { Login(c); });
  router_.Handle("GET", "/api/garden/saplings", [this](Call& c) { List(c); });
  router_.Handle("POST", "/api/garden/saplings", [this](Call& c) { Plant(c); });
  router_.Handle("POST", "/api/garden/saplings/action", [this](Call& c) { Action(c); });
}

// Takes no lock itself: the caller must already hold the World's mutex, which also keeps the token
// record valid while it is read. A token issued by agent A is refused by agent B, because the
// record's garden must equal this agent's key.
bool GardenService::Authorized(const httplib::Request& req) {
  const TokenRecord* rec = world_.FindToken(AuthorizationCredentials(req, "Bearer"), TokenKind::kGarden);
  return rec != nullptr && rec->garden == key_;
}

void GardenService::Login(Call& c) {
  garden::LoginRequest body;
  if (auto e = ReadJsonBody(c.req, body)) {
    ReplyStatus(c.res, e->status, e->message);
    return;
  }
  garden::LoginResponseBody answer;
  // One message covers both cases, so the answer does not tell whether the name or the password
  // was wrong.
  if (!SecretEquals(body.Username, user_) || !CheckPassword(password_, body.Password)) {
    answer.Status = "error";
    answer.Error = "invalid username or password";
    ReplyJson(c.res, 401, answer);
    return;
  }
  // Needed only from here, where the token is stored in the World; the checks above use the
  // request and this object's own members.
  MutexLock lock(world_.Mu());
  answer.Status = "success";
  answer.Token = world_.IssueToken({.kind = TokenKind::kGarden, .garden = key_}, kGardenTokenLife);
  answer.User = garden::LoginUser{user_, true};
  ReplyJson(c.res, 200, answer);
}

void GardenService::List(Call& c) {
  MutexLock lock(world_.Mu());
  if (!Authorized(c.req)) {
    ReplyStatus(c.res, 401, "unauthorized");
    return;
  }
  garden::ListSaplingsResponseBody answer;
  answer.Status = "success";
  for (const SaplingRecord& s : world_.Garden(key_).saplings) {
    // A copy, so that masking leaves the stored settings intact; Action still needs the real
    // SERVER_TOKEN to find the server.
    garden::SaplingContext shown = s.context;
    // Settings are listed, secrets in them are not.
    for (auto& [name, value] : shown.SaplingSettings) {
      // Matches the end of the name, so "SERVER_TOKEN" is masked but "TOKEN_COUNT" is shown.
      if (EndsWith(name, "TOKEN") || EndsWith(name, "PASSWORD")) value = "********";
    }
    answer.Saplings.push_back(std::move(shown));
  }
  ReplyJson(c.res, 200, answer);
}

void GardenService::Plant(Call& c) {
  MutexLock lock(world_.Mu());
  if (!Authorized(c.req)) {
    ReplyStatus(c.res, 401, "unauthorized");
    return;
  }
  garden::PlantSaplingRequestBody body;
  if (auto e = ReadJsonBody(c.req, body)) {
    ReplyStatus(c.res, e->status, e->message);
    return;
  }
  garden::PlantSaplingResponseBody answer;
  // Checked before an ID is drawn, so a refused request uses up neither an ID nor a port block.
  if (body.SeedKey != kSeedKey) {
    answer.Status = "error";
    answer.Error = "unknown seed key " + Quote(body.SeedKey);
    ReplyJson(c.res, 200, answer);
    return;
  }
  GardenState& g = world_.Garden(key_);
  SaplingRecord s;
  s.context.SaplingID = g.next_id++;
  s.context.SeedKey = body.SeedKey;
  // Where a real agent would install; nothing is written anywhere.
  s.context.InstallDir =
      body.PlantOptions.InstallDir.empty()
          ? fmt::format("/srv/garden-{}/saplings/{}", ToLower(std::string(1, key_)), s.context.SaplingID)
          : body.PlantOptions.InstallDir;
  s.context.UseAutoPort = body.PlantOptions.UseAutoPort;
  // With a port base of 7000, sapling 3 starts at 7000 + 10 * 2 = 7020 and its range is 7020 to
  // 7029, both ends included. Distinct IDs keep the blocks apart.
  const auto first = static_cast<uint16_t>(g.port_base + kPortsPerSapling * (s.context.SaplingID - 1));
  s.context.PortRange = {first, static_cast<uint16_t>(first + kPortsPerSapling - 1)};
  s.context.SaplingSettings = body.SaplingSettings;
  s.state = "planted";
  g.saplings.push_back(s);
  answer.Status = "success";
  answer.SaplingID = s.context.SaplingID;
  ReplyJson(c.res, 200, answer);
}

void GardenService::Action(Call& c) {
  MutexLock lock(world_.Mu());
  if (!Authorized(c.req)) {
    ReplyStatus(c.res, 401, "unauthorized");
    return;
  }
  garden::RunSaplingActionRequestBody body;
  if (auto e = ReadJsonBody(c.req, body)) {
    ReplyStatus(c.res, e->status, e->message);
    return;
  }
  GardenState& g = world_.Garden(key_);
  // Searches this agent's saplings only; an ID known to the other agent alone is not found here.
  auto it =
      std::ranges::find_if(g.saplings, [&](const SaplingRecord& s) { return s.context.SaplingID == body.SaplingID; });
  // Each failing branch returns through this before changing the state, so a refused action leaves
  // the sapling as it was.
  auto fail = [&](std::string error) {
    garden::RunSaplingActionResponseBody answer{"error", {}, std::move(error)};
    ReplyJson(c.res, 200, answer);
  };
  if (it == g.saplings.end()) return fail(fmt::format("sapling {} not found", body.SaplingID));
  SaplingRecord& s = *it;
  // The server this sapling runs, when it carries a registered server's token.
  auto token = s.context.SaplingSettings.find("SERVER_TOKEN");
  // Null when the setting is absent or matches no registered server. The action still runs then,
  // only without touching sessions.
  const ServerRecord* server =
      token != s.context.SaplingSettings.end() ? world_.FindServerByToken(token->second) : nullptr;

  // Allowed from "planted" and also from "installed", where repeating it changes nothing.
  if (body.ActionName == "install") {
    if (s.state == "running") return fail("sapling is running; stop it first");
    s.state = "installed";
  } else if (body.ActionName == "start") {
    if (s.state == "planted") return fail("sapling is not installed");
    if (s.state == "running") return fail("sapling is already running");
    s.state = "running";
    // A session the server already has is kept, so starting does not list it twice.
    if (server != nullptr && world_.FindSession(server->server.AppID, server->server.ID) == nullptr) {
      SessionRecord session;
      session.app_id = server->server.AppID;
      session.server_id = server->server.ID;
      session.owner_user_id = server->server.OwnerUserID;
      // Built from the agent key and sapling ID, as in "garden-A-3", so a restart yields the same
      // session ID.
      session.session_id = fmt::format("garden-{}-{}", key_, s.context.SaplingID);
      session.label = server->server.Label;
      session.region = server->server.Region;
      session.metadata = {{"mapName", "Embankment"},
                          {"gameMode", "Conquest"},
                          {"team1Name", "Vanguard"},
                          {"team2Name", "Reclaimers"},
                          {"gameVersion", DemoVersionLabel(1)},
                          {"playerCount", "0"},
                          {"maxPlayers", "64"}};
      // Players are pointed at the first port of the sapling's block.
      session.connection = fmt::format("127.0.0.1:{}", s.context.PortRange[0]);
      world_.AddSession(std::move(session));
    }
  } else if (body.ActionName == "stop") {
    if (s.state != "running") return fail("sapling is not running");
    // Back to "installed", not "planted", so the sapling can be started again without another
    // install.
    s.state = "installed";
    if (server != nullptr) world_.RemoveSession(server->server.ID);
  } else {
    return fail("unknown action " + Quote(body.ActionName));
  }
  garden::RunSaplingActionResponseBody answer;
  answer.Status = "success";
  // The result travels as JSON text inside the JSON answer. If encoding fails the text is empty,
  // but the answer still reports success, as the state has already changed.
  answer.Results.text = EncodeJson(SaplingActionResult{s.context.SaplingID, s.state}).value_or("");
  ReplyJson(c.res, 200, answer);
}

}  // namespace orv::devstack
