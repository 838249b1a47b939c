// orvanta-install: drives one install run from a terminal, for publishers,
// benchmarks and scripts. Progress goes to standard error, the final state as
// JSON to standard output; the exit status is 0 only for "successful".
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/json.h"
#include "base/strings.h"
#include "installer/installer.h"

namespace {

using namespace orv;
using namespace orv::installer;

constexpr const char* kUsage =
    "usage: orvanta-install --api URL --app ID --branch NAME --path DIR [--password P] [--lease-token T]\n"
    "                       [--cdn URL] [--max-threads N] [--download-threads N] [--unpacker-threads N]\n"
    "                       [--limit-kbps N] [--quiet]\n"
    "The lease token may also come from the environment variable ORVANTA_LEASE_TOKEN.\n";

struct Args {
  std::string api, app, branch, path, password, lease_token, cdn;
  int max_threads = 0, download_threads = 0, unpacker_threads = 0, limit_kbps = 0;
  bool quiet = false;
};

Result<Args> ParseArgs(int argc, char** argv) {
  Args a;
  std::map<std::string, std::string*> texts{{"--api", &a.api},         {"--app", &a.app},
                                            {"--branch", &a.branch},   {"--path", &a.path},
                                            {"--password", &a.password}, {"--lease-token", &a.lease_token},
                                            {"--cdn", &a.cdn}};
  std::map<std::string, int*> numbers{{"--max-threads", &a.max_threads},
                                      {"--download-threads", &a.download_threads},
                                      {"--unpacker-threads", &a.unpacker_threads},
                                      {"--limit-kbps", &a.limit_kbps}};
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--quiet") {
      a.quiet = true;
      continue;
    }
    if (flag == "--help" || flag == "-h") return Fail("help");
    if (i + 1 >= argc) return Fail(fmt::format("{} needs a value", flag));
    const std::string value = argv[++i];
    if (auto t = texts.find(flag); t != texts.end()) {
      *t->second = value;
    } else if (auto n = numbers.find(flag); n != numbers.end()) {
      auto v = ParseInt32(value);
      if (!v || *v < 0) return Fail(fmt::format("{} wants a whole number of zero or more, not {}", flag, Quote(value)));
      *n->second = *v;
    } else {
      return Fail(fmt::format("unknown option {}", flag));
    }
  }
  if (a.lease_token.empty()) {
    if (const char* t = std::getenv("ORVANTA_LEASE_TOKEN")) a.lease_token = t;
  }
  for (const auto& [name, value] : {std::pair{"--api", a.api}, {"--app", a.app}, {"--branch", a.branch}, {"--path", a.path}}) {
    if (value.empty()) return Fail(fmt::format("{} is required", name));
  }
  if (!ParseInt64(a.app)) return Fail(fmt::format("--app wants the app's number, not {}", Quote(a.app)));
  return a;
}

std::string Eta(const InstallState& s) {
  const double rate_kb = s.DownloadSpeedKbps / 8;
  const int64_t left = int64_t{s.TotalFileSizeToDownloadKB} - s.FileSizeDownloadedKB;
  if (rate_kb <= 0 || left <= 0) return "-";
  const auto secs = static_cast<int64_t>(static_cast<double>(left) / rate_kb);
  return fmt::format("{}m{:02d}s", secs / 60, secs % 60);
}

}  // namespace

int main(int argc, char** argv) {
  auto args = ParseArgs(argc, argv);
  if (!args) {
    if (args.error().Message() != "help") std::fprintf(stderr, "orvanta-install: %s\n", args.error().Message().c_str());
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Ctrl-C and termination are taken by one thread, which stops the run cleanly.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  InstallOptions options;
  options.Log = !args->quiet;
  options.MaxThreads = args->max_threads;
  options.DownloadThreads = args->download_threads;
  options.UnpackerThreads = args->unpacker_threads;
  options.MaxDownloadSpeedKbps = args->limit_kbps;
  options.CdnAddress = args->cdn;
  InstallerEnv env;
  env.api.base_address = args->api;
  Installer installer(options,
                      InstallConfig{args->app, args->branch, args->password, args->path, args->lease_token}, env);

  std::atomic<bool> finished{false};
  std::jthread signal_watch([&] {
    const timespec tick{0, 200'000'000};
    while (!finished) {
      if (sigtimedwait(&signals, nullptr, &tick) > 0) {
        std::fputs("\norvanta-install: stopping...\n", stderr);
        installer.Stop();
      }
    }
  });

  auto stream = installer.StartInstaller();
  if (!stream) {
    finished = true;
    std::fprintf(stderr, "orvanta-install: %s\n", stream.error().Message().c_str());
    return 1;
  }
  const bool tty = ::isatty(STDERR_FILENO) != 0;
  InstallState last;
  std::string last_line;
  while (auto s = (*stream)->Receive()) {
    last = *s;
    const std::string line = fmt::format("[{}] {} {:.1f}% {:.1f} Mbit/s ETA {}", s->State, s->Message,
                                         s->CompletePercent * 100, s->DownloadSpeedKbps / 1000, Eta(*s));
    if (line != last_line) {
      std::fprintf(stderr, tty ? "\r\033[K%s" : "%s\n", line.c_str());
      last_line = line;
    }
  }
  installer.Wait();
  finished = true;
  if (tty) std::fputs("\n", stderr);
  const InstallState final_state = installer.Snapshot();
  if (auto json = EncodeJson(final_state, JsonStyle{.indent = 2, .trailing_newline = true})) std::fputs(json->c_str(), stdout);
  return final_state.State == kStateSuccessful ? 0 : 1;
}
