/*
 * Fills a World with fixed demo data in two steps. SeedWorld adds the publishers, users, sessions
 * and one app whose branches have no version yet; SeedVersions then loads two packed versions from
 * disk and points the branches at them. SeedWorld has to run first, because SeedVersions relies on
 * the app and its three branches being there. Both take the world's lock themselves, so call them
 * without holding it.
 */
#include "seed.h"

#include "base/fs.h"
#include "content.h"
#include "demo_content.h"

namespace orv::devstack {
namespace {

// Fixed dates so that every start shows the same history.
const Timestamp kSeedDate = Timestamp::FromUnix(1'717'243'200);  // 2024-06-01T12:00:00Z

// The session id and port follow from the server id: 101 gives "s101-0001" and port 7700 + 101 %
// 100 = 7701. Ids that share their last two digits would share a port. The owner stays 0 until
// SeedWorld sets it.
SessionRecord Session(int64_t server_id, std::string label, api::ServerRegion region, int waiting,
                      std::map<std::string, std::string> metadata) {
  SessionRecord s;
  s.app_id = kKrelonAppId;
  s.server_id = server_id;
  s.session_id = fmt::format("s{}-0001", server_id);
  s.label = std::move(label);
  s.region = region;
  s.metadata = std::move(metadata);
  s.waiting_players = waiting;
  s.connection = fmt::format("127.0.0.1:{}", 7700 + server_id % 100);
  return s;
}

}  // namespace

SeedAccounts SeedWorld(World& world) {
  MutexLock lock(world.Mu());
  world.AddPublisher({1, "Orvanta Industries"});
  world.AddPublisher({2, "Krelon Community Creators"});

  // Carries the plain passwords back to the caller, since the world keeps only their hashes.
  SeedAccounts a;
  a.staff = Account{0, "staff@orvanta.test", "krelon-staff"};
  a.player = Account{0, "player@orvanta.test", "krelon-player"};

  // This reference is used again after the second AddUser; that works because users are held in a
  // deque, where adding at the end moves no record.
  UserRecord& staff = world.AddUser("Mara Okafor", a.staff.email, a.staff.password, true);
  staff.created = kSeedDate;
  staff.publishers = {1};
  a.staff.user_id = staff.id;

  UserRecord& player = world.AddUser("Rook", a.player.email, a.player.password, true);
  player.created = kSeedDate;
  // A member of a publisher, but not of the one that grants publisher tools.
  player.publishers = {2};
  // The address is stored before the mail is sent, because SendValidationMail writes the token's
  // hash and expiry into the record it is given.
  player.emails.push_back(EmailRecord{"player.alt@orvanta.test", false, {}, {}});
  world.SendValidationMail(player.emails.back());
  a.player.user_id = player.id;

  AppRecord app;
  app.id = kKrelonAppId;
  app.name = "Krelon";
  app.publisher_id = 1;
  app.addons = {{1, kKrelonAppId, "Founder Pack"}, {2, kKrelonAppId, "Original Soundtrack"}};
  app.branches.push_back(BranchRecord{"main", {}, 0, {}, kSeedDate, false});
  app.branches.push_back(BranchRecord{"beta", HashPassword(kBetaBranchPassword), 0, {1}, kSeedDate, false});
  // Publisher-only: staff, in publisher 1, sees this branch and the player, in publisher 2, does
  // not. Version 0 stands for none yet, as version ids start at 1.
  app.branches.push_back(BranchRecord{"internal", {}, 0, {1, 2}, kSeedDate, true});
  world.AddApp(std::move(app));

  auto meta = [](std::string map, std::string mode, std::string version, int players, int max) {
    return std::map<std::string, std::string>{
        {"mapName", std::move(map)},         {"gameMode", std::move(mode)},
        {"team1Name", "Vanguard"},           {"team2Name", "Reclaimers"},
        {"gameVersion", std::move(version)}, {"playerCount", std::to_string(players)},
        {"maxPlayers", std::to_string(max)}};
  };
  // The number after the region is the simulated queue: with 2 waiting, the first player to join
  // gets place 3.
  world.AddSession(Session(101, "Krelon NA Central #1", api::ServerRegionNACentral, 2,
                           meta("Embankment", "Conquest", DemoVersionLabel(1), 48, 64)));
  world.AddSession(Session(102, "Krelon EU West #1", api::ServerRegionEUWest, 5,
                           meta("Sunset Ridge", "Breakthrough", DemoVersionLabel(1), 64, 64)));
  world.AddSession(Session(103, "Krelon AU East Casual", api::ServerRegionAUEast, 0,
                           meta("Harbor", "Skirmish", DemoVersionLabel(1), 0, 32)));
  world.AddSession(Session(104, "Krelon NA East Legacy", api::ServerRegionNAEast, 0,
                           meta("Embankment", "Conquest", "0.9.0", 12, 32)));
  for (int64_t id : {101, 102, 103, 104}) world.FindSession(kKrelonAppId, id)->owner_user_id = staff.id;
  return a;
}

Status SeedVersions(World& world, const std::string& demo_dir) {
  auto v1 = LoadPackedVersion(JoinPath(demo_dir, "pack-1"), kKrelonAppId, {"release", DemoVersionLabel(1)}, kSeedDate);
  if (!v1) return Fail(v1.error());
  auto v2 = LoadPackedVersion(JoinPath(demo_dir, "pack-2"), kKrelonAppId, {"beta", DemoVersionLabel(2)},
                              kSeedDate.Add(std::chrono::hours(24 * 14)));
  if (!v2) return Fail(v2.error());
  // Both packs are loaded before the lock is taken, so reading them holds up no request, and a
  // failure of either leaves the world unchanged.
  MutexLock lock(world.Mu());
  AppRecord* app = world.FindApp(kKrelonAppId);
  // The ids must be set before the records are moved into the app below. In a fresh world they are
  // 1 and 2.
  v1->version.ID = world.NextVersionId();
  v2->version.ID = world.NextVersionId();
  app->FindBranch("main")->version_id = v1->version.ID;
  app->FindBranch("beta")->version_id = v2->version.ID;
  app->FindBranch("internal")->version_id = v2->version.ID;
  app->versions.push_back(std::move(*v1));
  app->versions.push_back(std::move(*v2));
  return {};
}

}  // namespace orv::devstack
