// orvanta-devstack: the maker's services on loopback until Ctrl-C.
#include <cstdlib>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/log.h"
#include "base/quit_request.h"
#include "base/strings.h"
#include "devstack/devstack.h"
#include "seed.h"

namespace {

using orv::devstack::Devstack;
using orv::devstack::Options;

constexpr const char* kUsage = R"(usage: orvanta-devstack [options]

Runs the account and publishing API, content delivery, the launcher release
feed and hosting agents "A" and "B" on 127.0.0.1, seeded with demo data.

  --data DIR              content, releases and e-mail outbox (default:
                          $XDG_CACHE_HOME/orvanta-devstack or ~/.cache/orvanta-devstack)
  --content-cache DIR     where the generated demo content is kept (default: "seed" in the
                          data folder); devstacks with their own data folders may share one
  --api-port N            account and publishing API port (default: any free port)
  --cdn-port N            content-delivery port
  --feed-port N           release-feed port
  --garden-a-port N       hosting agent A port
  --garden-b-port N       hosting agent B port
  --token-ttl SECONDS     access-token lifetime (default 900)
  --queue-step MS         time one server-queue place takes (default 2000)
  --garden-user NAME      hosting-agent user name (default "gardener"); the password
                          comes from ORVANTA_DEVSTACK_GARDEN_PASSWORD, else the demo default
  --launcher PATH         publish this file as the running launcher's release
  --release VERSION=PATH  publish another launcher release of this build's system (repeatable)
  --no-seed               no demo content (accounts, branches and servers still exist)
  --env-file PATH         also write the launcher's ORVANTA_* settings to PATH (mode 0600)
  --verbose               log one line per request
)";

// What the command line and environment ask for. Releases are kept as version and path pairs
// because they can be published only once the devstack runs; an empty env_file means that no
// settings file is written.
struct Args {
  Options opts;
  std::vector<std::pair<std::string, std::string>> releases;
  std::string env_file;
  bool custom_garden_password = false;
};

// Ends the process with status 0 when there is no problem text and 2 otherwise. Since it never
// returns, callers need no fallback value after it.
[[noreturn]] void Usage(const std::string& problem) {
  if (!problem.empty()) orv::PrintText("orvanta-devstack: " + problem + "\n\n");
  orv::PrintText(kUsage);
  std::exit(problem.empty() ? 0 : 2);
}

// Gives back zero or more; bad text and negative numbers end the program through Usage, so the
// dereference below is reached only with a parsed value.
int Number(const std::string& flag, const std::string& text) {
  auto v = orv::ParseInt32(text);
  if (!v || *v < 0) Usage(flag + ": " + (v ? "must not be negative" : v.error().Message()));
  return *v;
}

std::string DefaultDataDir() {
  // A relative XDG_CACHE_HOME is ignored, as if unset, so the folder does not depend on where the
  // program was started.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    return orv::JoinPath(xdg, "orvanta-devstack");
  }
  auto home = orv::HomeDir();
  // Without a home folder the data goes into a hidden folder under the current directory.
  return home ? orv::JoinPath(orv::JoinPath(*home, ".cache"), "orvanta-devstack") : ".orvanta-devstack";
}

// Defaults are set first, then options are applied from left to right: a repeated option replaces
// the earlier value, except --release, which adds to the list.
Args Parse(int argc, char** argv) {
  Args a;
  a.opts.data_dir = DefaultDataDir();
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    // Moves the loop's own index on to the value, so the loop then steps past it: for "--api-port
    // 8080" at index 1, the index becomes 2 here and 3 at the next round. The flag was copied
    // before that, so error texts still name the option. A value that looks like an option is
    // taken as it stands.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(flag + " needs a value");
      return argv[++i];
    };
    if (flag == "--help" || flag == "-h") {
      Usage("");
    } else if (flag == "--data") {
      a.opts.data_dir = value();
    } else if (flag == "--content-cache") {
      a.opts.content_cache_dir = value();
    } else if (flag == "--api-port") {
      a.opts.api_port = Number(flag, value());
    } else if (flag == "--cdn-port") {
      a.opts.cdn_port = Number(flag, value());
    } else if (flag == "--feed-port") {
      a.opts.feed_port = Number(flag, value());
    } else if (flag == "--garden-a-port") {
      a.opts.garden_a_port = Number(flag, value());
    } else if (flag == "--garden-b-port") {
      a.opts.garden_b_port = Number(flag, value());
    } else if (flag == "--token-ttl") {
      // A lifetime of 0 is raised to one second; the queue step below has no such floor and may be
      // 0.
      a.opts.access_token_ttl = std::chrono::seconds(std::max(1, Number(flag, value())));
    } else if (flag == "--queue-step") {
      a.opts.queue_step = std::chrono::milliseconds(Number(flag, value()));
    } else if (flag == "--garden-user") {
      a.opts.garden_user = value();
    } else if (flag == "--launcher") {
      a.opts.launcher_binary = value();
    } else if (flag == "--release") {
      const std::string v = value();
      const size_t eq = v.find('=');
      // Only the first "=" separates, so "1.2=/tmp/a=b" gives version "1.2" and path "/tmp/a=b".
      // Either side being empty is refused.
      if (eq == std::string::npos || eq == 0 || eq + 1 == v.size()) Usage("--release needs VERSION=PATH");
      a.releases.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (flag == "--no-seed") {
      a.opts.seed_content = false;
    } else if (flag == "--env-file") {
      a.env_file = value();
    } else if (flag == "--verbose") {
      a.opts.log_requests = true;
    } else {
      Usage("unknown option " + flag);
    }
  }
  // No option sets this password. An empty variable counts as unset and leaves the default in
  // place.
  if (const char* pw = std::getenv("ORVANTA_DEVSTACK_GARDEN_PASSWORD"); pw != nullptr && *pw != '\0') {
    a.opts.garden_password = pw;
    a.custom_garden_password = true;
  }
  return a;
}

// The launcher's settings for this devstack, one ORVANTA_* line each.
std::string SettingsLines(const Devstack& d, const std::string& garden_password_line) {
  // The password line comes in ready-made because the two callers need different ones: the
  // terminal text may name a variable where the settings file holds the value.
  return "ORVANTA_API_BASE=" + d.ApiBase() + "\nORVANTA_CDN_BASE=" + d.CdnBase() +
         "\nORVANTA_RELEASE_FEED_BASE=" + d.FeedBase() + "\nORVANTA_RELEASE_KEYS=" + d.ReleaseKey() +
         "\nORVANTA_GARDEN_A=" + d.GardenAddress('A') + "\nORVANTA_GARDEN_B=" + d.GardenAddress('B') +
         "\nORVANTA_GARDEN_USER=" + d.GardenUser() + "\n" + garden_password_line + "\n";
}

}  // namespace

// Starts the services, publishes the extra releases, shows the settings and then waits. A failure
// in any step before the wait is logged and gives exit status 1.
int main(int argc, char** argv) {
  Args args = Parse(argc, argv);

  // Held before any thread starts, so that no thread is ended by one and the
  // request is taken below.
  orv::HoldQuitRequests();

  orv::Printf("orvanta-devstack: starting (data folder {})\n", args.opts.data_dir);
  auto started = Devstack::Start(args.opts);
  if (!started) {
    orv::Logf("orvanta-devstack: {}", started.error().Message());
    return 1;
  }
  // The result holds a pointer to the devstack, so this reference is good only while `started`
  // lives, which is until main returns.
  Devstack& d = **started;
  // Releases are published in command-line order, before the settings are shown or written; the
  // first failure ends the program.
  for (const auto& [version, path] : args.releases) {
    if (auto s = d.PublishRelease(version, path); !s) {
      orv::Logf("orvanta-devstack: release {}: {}", version, s.error().Message());
      return 1;
    }
  }

  const auto player = d.DemoPlayer();
  const auto staff = d.DemoStaff();
  // A password taken from the environment is shown as a quoted shell reference, so its value does
  // not reach the terminal. The demo default is printed in full.
  const std::string password_line = args.custom_garden_password
                                        ? "ORVANTA_GARDEN_PASSWORD=\"$ORVANTA_DEVSTACK_GARDEN_PASSWORD\""
                                        : "ORVANTA_GARDEN_PASSWORD=" + d.GardenPassword();
  // The arguments fill the braces strictly in order, so a new line in the text needs its argument
  // at the matching place.
  orv::Printf(
      "\nServices (127.0.0.1 only):\n"
      "  account + publishing API  {}\n"
      "  content delivery          {}/v1\n"
      "  release feed              {}/orvantalauncher/{}/RELEASES\n"
      "  hosting agent A           {}\n"
      "  hosting agent B           {}\n"
      "\nDemo accounts:\n"
      "  player  {} / {}\n"
      "  staff   {} / {}   (publisher tools: copy the text kestrel-toolsmode before signing in)\n"
      "  branch \"beta\" password: {}\n"
      "\nE-mails the account API sends land in {}/outbox\n"
      "\nLauncher settings (paste into the launcher's environment):\n{}"
      "\nPress Ctrl-C to stop.\n",
      d.ApiBase(), d.CdnBase(), d.FeedBase(), orv::kReleasePlatform, d.GardenAddress('A'), d.GardenAddress('B'),
      player.email, player.password, staff.email, staff.password, orv::devstack::kBetaBranchPassword, d.DataDir(),
      SettingsLines(d, password_line));

  // Written only after the start has succeeded, so the addresses are those of running services.
  // Unlike the printed text, the file holds the real password even when it is a custom one, hence
  // the owner-only mode.
  if (!args.env_file.empty()) {
    const std::string line = "ORVANTA_GARDEN_PASSWORD=" + d.GardenPassword();
    if (auto s = orv::WriteFile(args.env_file, SettingsLines(d, line), 0600); !s) {
      orv::Logf("orvanta-devstack: {}", s.error().Message());
      return 1;
    }
  }

  // The main thread sleeps here until the held request arrives, then goes on as normal code, so
  // Stop runs outside any signal handler.
  orv::WaitForQuitRequest();
  orv::Printf("orvanta-devstack: stopping\n");
  d.Stop();
  return 0;
}
