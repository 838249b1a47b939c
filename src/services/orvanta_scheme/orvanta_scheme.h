// The launcher's URL scheme: registering it with the system at start (with
// an elevated copy of the program when the system refuses), finding a deep
// link among the program's arguments, and acting on the two link actions:
// confirming an e-mail address and starting the game.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "net/url.h"
#include "platform/scheme/scheme_registrar.h"
#include "platform/system/elevation.h"
#include "services/game_start/game_start_service.h"

namespace orv {

class ViewService;

namespace scheme {

inline constexpr std::string_view kSchemeName = "orvanta";
// The first argument of the elevated copy that only registers the scheme.
inline constexpr std::string_view kRegisterSchemeArg = "--register-scheme";

// What registering needs of the system; tests replace the parts.
struct SchemeSystem {
  SchemeRegistrar* registrar = nullptr;  // null: the system's
  std::function<Result<std::string>()> executable_path = ExecutablePath;
  std::function<bool()> is_elevated = IsElevated;
  // Starts this program elevated with the arguments and waits for it.
  std::function<Status(const std::vector<std::string>&)> run_as_admin = RunAsAdmin;
  std::function<int()> process_id;  // null: this process's id
};

// The outcome of ensureRegistered: a status, and the exit status when the
// process must end now (the elevated registration mode).
struct EnsureOutcome {
  Status status;
  std::optional<int> exit_code;
};

// Registers the scheme unless it is registered; `args` is the program's
// argument list, its path first. With "--register-scheme" as the first
// argument it only registers and tells the process to end (0 or 1).
EnsureOutcome ensureRegistered(const std::vector<std::string>& args, const SchemeSystem& system);
// The same on the real system; ends the process in the registration mode.
Status EnsureRegistered(const std::vector<std::string>& args);

Status Register(const SchemeSystem& system = {});
bool IsRegistered(const SchemeSystem& system = {});

// The first argument that begins with "orvanta://", parsed; none when there
// is no such argument; an error (and none) when it does not parse.
Result<std::optional<net::Url>> DetectUsage(const std::vector<std::string>& args);

// Where deep links lead: the view service's Navigate and the game-start
// service's two starts.
struct DeepLinkTargets {
  std::function<void(const std::string& path)> navigate;
  std::function<Status(const std::string& app_id, const std::string& branch)> start_game;
  std::function<Status(const std::string& app_id, const std::string& branch, const StartGameOptions& options)>
      start_game_with_options;
};
// The real services as targets; both must outlive the targets.
DeepLinkTargets ServiceTargets(ViewService& view, GameStartService& game_start);

// Acts on a parsed deep link. Malformed launch links start nothing; the
// outcome of a start is the game-start service's to report.
void handleDeepLink(const net::Url& address, const DeepLinkTargets& targets);

// A query value of a deep link: the first value of `key`, decoded once more
// after the parser's decoding; `fallback` when the key is missing, its value
// empty or the second decoding fails.
std::string queryValue(const net::Url& address, std::string_view key, std::string_view fallback);

// The deep-link action on an address text, as the start-up handlers hand it
// over: parsed, then acted on; a text that does not parse is logged.
std::function<void(const std::string& address)> DeepLinkTextHandler(DeepLinkTargets targets);

}  // namespace scheme
}  // namespace orv
