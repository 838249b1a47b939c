/*
 * Starts a branch's game process and remembers its process id. The public start methods lead into
 * startWithOptions, which reserves the branch, fills in the default profile if no executable was
 * named, obtains a session token and calls spawn; SpawnGameProcess goes to spawn directly, without
 * token or reservation. spawn resolves the executable through safePath, decides whether it may be
 * started and records the id. `mu_` guards the reservations and ids and is held only for short
 * lookups and changes, not during requests or process creation.
 */
#include "services/game_start/game_start_service.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "base/fs.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "platform/system/process.h"

namespace orv {

namespace {
// Used both to build the argument and to find it again for masking, so the two cannot drift apart.
constexpr std::string_view kTokenArg = "-aicst=";
const Error ErrAlreadyRunning = Error::Kind("game is already running");

// Lexical relative path of `target` below `base` ("../x" when outside).
Result<std::string> RelativePath(const std::string& base, const std::string& target) {
  // An absolute and a relative path have no common starting point, so no answer can be worked out
  // from the text alone.
  if ((base.empty() || base.front() != '/') != (target.empty() || target.front() != '/')) {
    return Fail(fmt::format("Rel: can't make {} relative to {}", target, base));
  }
  const std::string b = CleanPath(base), t = CleanPath(target);
  const auto b_parts = Split(b == "/" ? "" : b, "/");
  const auto t_parts = Split(t == "/" ? "" : t, "/");
  size_t common = 0;
  while (common < b_parts.size() && common < t_parts.size() && b_parts[common] == t_parts[common]) ++common;
  std::string out;
  // One ".." for each part of `base` past the common ones, then the rest of `target`: from
  // "/games/a" to "/games/b/x" gives "../b/x". Equal paths leave nothing and become ".".
  for (size_t i = common; i < b_parts.size(); ++i) out += out.empty() ? ".." : "/..";
  for (size_t i = common; i < t_parts.size(); ++i) out += (out.empty() ? "" : "/") + t_parts[i];
  return out.empty() ? std::string(".") : out;
}
}  // namespace

// Links are resolved before the comparison, so a link inside the folder that points elsewhere is
// judged by its target. The resolved path is returned, and it is the one the caller should go on
// to use.
Result<std::string> safePath(const std::string& base, const std::string& rel) {
  const std::string joined = JoinPath(base, rel);
  auto resolved = RealPath(joined);
  if (!resolved) return Fail(Errorf("unsafe or invalid path: {}", resolved.error()));
  // The base resolved too: an install folder reached through a link (a
  // games folder on a second disk) holds what lies below its target.
  auto resolved_base = RealPath(base);
  if (!resolved_base) return Fail(Errorf("unsafe or invalid path: {}", resolved_base.error()));
  auto relative = RelativePath(*resolved_base, *resolved);
  if (!relative) return Fail(Errorf("unsafe path: {}", relative.error()));
  // The separator is part of the test, so a name that merely begins with two dots, such as
  // "..data/game", is still accepted.
  if (*relative == ".." || relative->starts_with("../") || relative->starts_with("..\\")) {
    return Fail("path escapes base directory");
  }
  return std::move(*resolved);
}

// Works on its own copy, so the list passed to the process keeps the real token. The mask has a
// fixed length and does not show how long the token was.
std::vector<std::string> MaskSessionToken(std::vector<std::string> args) {
  for (auto& a : args) {
    if (a.starts_with(kTokenArg)) a = std::string(kTokenArg) + "********";
  }
  return args;
}

Status GameStartService::StartGame(const std::string& app_id, const std::string& branch) {
  Printf("Starting game with appID: {} branchName: {}\n", app_id, branch);
  return StartGameWithOptions(app_id, branch, StartGameOptions{});
}

// Counts as start configuration even if the profile names no executable; the default one is then
// filled in, with this profile's arguments kept in front.
Status GameStartService::StartGameWithProfile(const std::string& app_id, const std::string& branch,
                                              const game::StartProfile& profile) {
  return startWithOptions(app_id, branch, StartGameOptions{profile.StartExec, profile.StartArgs},
                          ExecSource::kStartConfiguration);
}

Status GameStartService::StartGameWithOptions(const std::string& app_id, const std::string& branch,
                                              StartGameOptions options) {
  // Worked out before `options` is moved into the call, since ExecPath must not be read after
  // that.
  const ExecSource source = options.ExecPath.empty() ? ExecSource::kStartConfiguration : ExecSource::kCaller;
  return startWithOptions(app_id, branch, std::move(options), source);
}

Status GameStartService::startWithOptions(const std::string& app_id, const std::string& branch,
                                          StartGameOptions options, ExecSource source) {
  // Logged before the token is appended further down; spawn, which receives the token, masks its
  // arguments instead.
  Printf("Starting game with appID: {} branchName: {} options: {}\n", app_id, branch, V(options));
  const std::string key = game::BranchKey(app_id, branch);
  {
    // Held from here until the process exists or the start failed.
    MutexLock lock(mu_);
    // The test and the insert share one lock; with a gap between them, two quick starts could both
    // pass.
    if (runningPids_.contains(key) || starting_.contains(key)) return Fail(ErrAlreadyRunning);
    starting_.insert(key);
  }
  // Has to run on every return from here on, or the branch would be refused as already running
  // until the service is recreated.
  auto release = [&] {
    MutexLock lock(mu_);
    starting_.erase(key);
  };
  if (options.ExecPath.empty()) {
    auto start = game::GetDefaultStart(store_, app_id, branch);
    if (!start) {
      release();
      return Fail(start.error());
    }
    options.ExecPath = start->Profile.StartExec;
    // The profile's arguments go after those the caller gave, and the token is later added behind
    // both.
    options.Args.insert(options.Args.end(), start->Profile.StartArgs.begin(), start->Profile.StartArgs.end());
  }
  auto app = ParseInt64(app_id);
  if (!app) {
    Printf("appID is not a number: {}: {}\n", app_id, app.error().Message());
    release();
    return Fail(app.error());
  }
  std::string token = api_.Online.GetClientSessionToken(*app);
  // A new session is requested only when no token is at hand.
  if (token.empty()) {
    auto fresh = api_.Online.InitClientSession(*app);
    if (!fresh) {
      release();
      return Fail(fresh.error());
    }
    token = *fresh;
  }
  options.Args.push_back(std::string(kTokenArg) + token);
  auto s = spawn(app_id, branch, options.ExecPath, options.Args, true, source);
  // Comes after spawn has stored the process id, so a second start finds either the reservation or
  // the id, with no moment between them.
  release();
  return s;
}

Status GameStartService::SpawnGameProcess(const std::string& app_id, const std::string& branch, const std::string& exec,
                                          const std::vector<std::string>& args) {
  return spawn(app_id, branch, exec, args, false, ExecSource::kCaller);
}

Status GameStartService::spawn(const std::string& app_id, const std::string& branch, const std::string& exec,
                               const std::vector<std::string>& args, bool reserved, ExecSource source) {
  const std::string key = game::BranchKey(app_id, branch);
  {
    MutexLock lock(mu_);
    // With `reserved` set, the entry in `starting_` is the caller's own and must not count as a
    // rival start. A stored process id refuses the start in both cases.
    if (runningPids_.contains(key) || (!reserved && starting_.contains(key))) return Fail(ErrAlreadyRunning);
  }
  auto config = store_.GetBranchConfig(app_id, branch);
  if (!config) return Fail(config.error());
  auto path = safePath(config->InstallPath, exec);
  if (!path) {
    Printf("safePath error: {}\n", path.error().Message());
    return Fail(path.error());
  }
  Printf("exec path: {}\n", *path);
  Printf("arguments: {}\n", V(MaskSessionToken(args)));
  // Content is unpacked without permission bits; a game file meant to be
  // started must be executable here, as it would be on the system it came
  // from. A file a caller names is started only when it is a program: one
  // already executable, or a native program by its own first bytes. Any
  // other file (data, a script) keeps its mode and is not started.
  auto st = Stat(*path);
  // A failed Stat counts as not executable, so a file named by a caller then depends on
  // IsNativeProgram alone.
  const bool executable = st && st->is_regular && (st->mode & S_IXUSR) != 0;
  if (source == ExecSource::kCaller && !executable && !IsNativeProgram(*path)) {
    Printf("not a program: {}\n", *path);
    return Fail(Errorf("{} is not a program", exec));
  }
  if (st && st->is_regular && !executable) {
    // Execute is given to the owner, and to group and others only where they may read: 0644
    // becomes 0755, 0640 becomes 0750 and 0600 becomes 0700.
    const mode_t exec_bits = S_IXUSR | ((st->mode & S_IRGRP) ? S_IXGRP : 0) | ((st->mode & S_IROTH) ? S_IXOTH : 0);
    if (auto s = SetMode(*path, (st->mode & 07777) | exec_bits); !s) Logf("making {} executable failed", *path);
  }
  auto pid = SpawnDetached(*path, args, config->InstallPath);
  if (!pid) return Fail(pid.error());
  // Without a positive id nothing is stored, and GetRunningPID then reports none although the
  // start succeeded.
  if (*pid > 0) {
    MutexLock lock(mu_);
    runningPids_[key] = *pid;
  }
  return {};
}

// Returns what was stored, without checking that the process still lives; the entry stays until
// DeleteRunningPID is called.
std::pair<int32_t, bool> GameStartService::GetRunningPID(const std::string& app_id, const std::string& branch) {
  MutexLock lock(mu_);
  auto it = runningPids_.find(game::BranchKey(app_id, branch));
  if (it == runningPids_.end()) return {0, false};
  return {it->second, true};
}

void GameStartService::DeleteRunningPID(const std::string& app_id, const std::string& branch) {
  MutexLock lock(mu_);
  runningPids_.erase(game::BranchKey(app_id, branch));
}

}  // namespace orv
