/*
 * Registers the launcher's URL scheme and turns links into actions. Registration is tried directly
 * first, and an elevated copy of the program is started only after access was denied. Links come
 * in through DetectUsage or DeepLinkTextHandler, both of which use ParseDeepLink, and
 * handleDeepLink then chooses a target by the link's host. Query values are decoded twice, by the
 * parser and by queryValue, so the check for control characters has to look at both forms.
 */
#include "services/orvanta_scheme/orvanta_scheme.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>

#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "services/view/view_service.h"

namespace orv::scheme {

namespace {

constexpr std::string_view kGameKey = "krelon";
constexpr std::string_view kGameAppID = "1";

// A registrar set in `system` is borrowed and must live through the call.
SchemeRegistrar& RegistrarOf(const SchemeSystem& system) {
  return system.registrar != nullptr ? *system.registrar : SystemSchemeRegistrar();
}

// Without the cast, bytes of 0x80 and above would be negative where char is signed, and all
// non-ASCII UTF-8 text would count as control characters.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }
bool HasControl(std::string_view text) { return std::any_of(text.begin(), text.end(), IsControl); }

// What a link carries, as a log line may show it: control characters
// escaped, so that a link can never write a line of its own.
std::string Loggable(std::string_view text) {
  // Text without control characters is returned as it is; otherwise a line break, for example,
  // comes out as the four characters \x0a.
  if (!HasControl(text)) return std::string(text);
  std::string out;
  for (const char c : text) {
    if (IsControl(c)) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}

// The link parsed, refused like a link that does not parse when its text or
// any value it yields (decoded once, and twice as queryValue does) holds a
// control character: a line break or NUL has no business in a link, and
// reaches log lines and a game's command line from there.
Result<net::Url> ParseDeepLink(std::string_view text) {
  const Error bad = Errorf("parse {}: invalid control character in deep link", Quote(text));
  if (HasControl(text)) return Fail(bad);
  auto url = net::ParseUrl(text);
  if (!url) return Fail(url.error());
  // Takes text that was decoded once. "%250a" in a link is "%0a" by then and a line break after
  // the second decoding. A failing second decoding is not refused here, because queryValue answers
  // it with the fallback.
  const auto decoded_has_control = [](std::string_view once) {
    if (HasControl(once)) return true;
    auto twice = net::QueryUnescape(once);
    return twice && HasControl(*twice);
  };
  if (auto path = net::QueryUnescape(url->path); path && decoded_has_control(*path)) return Fail(bad);
  for (const auto& [key, value] : net::ParseQuery(url->query)) {
    if (decoded_has_control(key) || decoded_has_control(value)) return Fail(bad);
  }
  return std::move(*url);
}

// An error that carries no system error is not taken for a refusal, so it never leads to
// elevation.
bool IsAccessDenied(const Error& e) {
  const SystemError* se = e.As<SystemError>();
  return se != nullptr && se->PortableCode() == kPortableAccessDenied;
}

}  // namespace

Status Register(const SchemeSystem& system) {
  // Looked up at each call; when the path is unknown, the registrar is not touched.
  auto program = system.executable_path();
  if (!program) return Fail(program.error());
  return RegistrarOf(system).Register(kSchemeName, *program);
}

bool IsRegistered(const SchemeSystem& system) { return RegistrarOf(system).IsRegistered(kSchemeName); }

EnsureOutcome ensureRegistered(const std::vector<std::string>& args, const SchemeSystem& system) {
  // Handled before the IsRegistered check, so this mode registers even when an entry exists. It
  // also returns before the elevation step below, so an elevated copy cannot start another one.
  if (args.size() > 1 && args[1] == kRegisterSchemeArg) {
    if (auto s = Register(system); !s) {
      Printf("Failed to register scheme: {}\n", s.error().Message());
      return {s, 1};
    }
    Printf("Scheme '{}' registered successfully.\n", kSchemeName);
    return {{}, 0};
  }
  // The empty outcome means success with no exit code: the launcher goes on starting.
  if (IsRegistered(system)) return {};

  Printf("Scheme {} IS NOT registered, registering scheme..\n", kSchemeName);
  auto registered = Register(system);
  if (registered) {
    Printf("Scheme '{}' registered successfully.\n", kSchemeName);
    return {};
  }
  const Error& err = registered.error();
  // Elevation can only cure a refusal; other errors end here and leave the exit code unset, so the
  // caller decides whether to go on.
  if (!IsAccessDenied(err)) return {Fail(Errorf("Failed to register scheme: {}\n", err)), std::nullopt};

  Printf("Access denied when registering scheme, trying to elevate\n");
  // With elevated rights already held, another copy would gain nothing, so the registrar's own
  // error is returned.
  if (system.is_elevated()) {
    const int pid = system.process_id ? system.process_id() : static_cast<int>(::getpid());
    Printf("Already running with elevated privileges (pid: {})\n", pid);
    return {Fail(err), std::nullopt};
  }
  Printf("Admin privileges required. Triggering UAC...\n");
  // This waits for the copy to end, which is what makes the check of the entry below meaningful.
  if (auto s = system.run_as_admin({std::string(kRegisterSchemeArg)}); !s) {
    Printf("Failed to elevate and register scheme: {}\n", s.error().Message());
    return {s, std::nullopt};
  }
  // The elevated copy ran for the invoking user; an entry still missing
  // means it registered nothing for them, whatever its exit status said.
  if (!IsRegistered(system)) {
    Printf("Failed to elevate and register scheme: {}\n", "the elevated process left no entry for this user");
    return {Fail("the elevated process left no entry for this user"), std::nullopt};
  }
  Printf("Scheme '{}' registered successfully via elevated process.\n", kSchemeName);
  return {};
}

Status EnsureRegistered(const std::vector<std::string>& args) {
  EnsureOutcome outcome = ensureRegistered(args, SchemeSystem{});
  if (outcome.exit_code) {
    std::fflush(nullptr);
    // std::exit does not unwind the stack, so objects held by the callers are not destroyed in the
    // registration mode.
    std::exit(*outcome.exit_code);
  }
  return outcome.status;
}

Result<std::optional<net::Url>> DetectUsage(const std::vector<std::string>& args) {
  const std::string prefix = fmt::format("{}://", kSchemeName);
  // The first argument with the prefix decides: if it does not parse, later links are not tried.
  // The match is case-sensitive.
  for (const std::string& arg : args) {
    if (!arg.starts_with(prefix)) continue;
    auto url = ParseDeepLink(arg);
    if (!url) {
      Logf("Failed to parse URI: {}", url.error().Message());
      return Fail(url.error());
    }
    return std::optional<net::Url>(std::move(*url));
  }
  return std::optional<net::Url>();
}

std::string queryValue(const net::Url& address, std::string_view key, std::string_view fallback) {
  // The parser's decoding; pairs that do not decode are left out.
  for (const auto& [k, v] : net::ParseQuery(address.query)) {
    if (k != key) continue;
    // An empty first value ends the search, so "branch=&branch=x" gives the fallback and not "x".
    if (v.empty()) break;
    // "%255B" in the link arrives here as "%5B" and leaves as "[".
    auto twice = net::QueryUnescape(v);
    return twice ? *twice : std::string(fallback);
  }
  return std::string(fallback);
}

// Acts on two hosts and ignores the others. A target that is not set is skipped, so a caller may
// supply only some of them.
void handleDeepLink(const net::Url& address, const DeepLinkTargets& targets) {
  Printf("URI: {}\n", Loggable(address.String()));
  Printf("Path: {}\n", Loggable(address.path));

  if (address.host == "email-confirm") {
    const std::string token = queryValue(address, "token", "");
    if (targets.navigate) targets.navigate(fmt::format("/account/settings?validate-email&token={}", token));
    return;
  }
  if (address.host != "launch") return;

  // The path starts with "/", so part 0 is empty and the game's key is part 1: "/krelon" splits
  // into "" and "krelon". Parts after the key are ignored.
  const std::vector<std::string> parts = Split(address.path, "/");
  if (parts.size() < 2 || parts[1] != kGameKey) return;
  const std::string branch = queryValue(address, "branch", "main");
  const std::string exec = queryValue(address, "exec", "");
  const std::string args = queryValue(address, "args", "");
  Printf("startExec: {}\n", Loggable(exec));
  Printf("startArgs: {}\n", Loggable(args));

  // Either value selects the start with options; a link with only a branch, or with none and so
  // "main", takes the plain start below.
  if (!exec.empty() || !args.empty()) {
    StartGameOptions options{.ExecPath = exec, .Args = {}};
    // `args` is JSON text. When it is empty, Args stays empty and the link's exec is enough; when
    // it does not decode, nothing starts, not even with a valid exec.
    if (!args.empty() && !DecodeJson(args, options.Args)) return;
    if (targets.start_game_with_options)
      (void)targets.start_game_with_options(std::string(kGameAppID), branch, options);
    return;
  }
  if (targets.start_game) (void)targets.start_game(std::string(kGameAppID), branch);
}

DeepLinkTargets ServiceTargets(ViewService& view, GameStartService& game_start) {
  return {
      .navigate = [&view](const std::string& path) { view.Navigate(path); },
      .start_game = [&game_start](const std::string& app_id,
                                  const std::string& branch) { return game_start.StartGame(app_id, branch); },
      .start_game_with_options =
          [&game_start](const std::string& app_id, const std::string& branch, const StartGameOptions& options) {
            return game_start.StartGameWithOptions(app_id, branch, options);
          },
  };
}

// The handler owns the targets it is given, but whatever those hold by reference, such as the
// services in ServiceTargets, must outlive the handler.
std::function<void(const std::string& address)> DeepLinkTextHandler(DeepLinkTargets targets) {
  return [targets = std::move(targets)](const std::string& address) {
    auto url = ParseDeepLink(address);
    if (!url) {
      Logf("Failed to parse URI: {}", url.error().Message());
      return;
    }
    handleDeepLink(*url, targets);
  };
}

}  // namespace orv::scheme
