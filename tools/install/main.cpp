// orvanta-install: drives one install run from a terminal, for publishers,
// benchmarks and scripts. Standard output carries nothing but the final state
// as JSON, so it can be piped on; progress and every other line go to
// standard error. The exit status is 0 only for a verified "successful" run.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "base/json.h"
#include "base/quit_request.h"
#include "base/strings.h"
#include "installer/installer.h"

namespace {

using namespace orv;
using namespace orv::installer;

// The text repeats values held in code: the 4000 default is Args::first_backoff_ms and the
// statuses are the kExit constants, so change them together. It goes to standard output for --help
// and to standard error after a usage mistake.
constexpr const char* kUsage =
    "usage: orvanta-install --api URL --app ID --branch NAME --path DIR [--password P] [--lease-token T]\n"
    "                       [--cdn URL] [--max-threads N] [--download-threads N] [--unpacker-threads N]\n"
    "                       [--limit-kbps N] [--first-backoff-ms N] [--quiet]\n"
    "The lease token may also come from the environment variable ORVANTA_LEASE_TOKEN.\n"
    "A failed chunk download is tried six times; the first retry waits --first-backoff-ms\n"
    "(default 4000), each further one four times longer.\n"
    "\n"
    "Standard output carries only the final state, as one JSON object; progress, worker and\n"
    "log lines go to standard error (--quiet leaves out the worker and log lines). There is\n"
    "nobody to resume a paused run, so the first error ends it; what is installed by then\n"
    "is kept and a new run fetches only what is missing.\n"
    "Exit status: 0 the install is complete and verified (\"successful\"); 1 the run ended in\n"
    "\"error\" or could not start (the error is written to standard error); 2 wrong usage;\n"
    "3 stopped by SIGINT or SIGTERM.\n"
    "\n"
    "Proxy: every request goes through the proxy the environment names, as other programs\n"
    "read it: https_proxy for https:// addresses, http_proxy for http:// ones, all_proxy for\n"
    "both (each also in upper case; HTTP_PROXY is ignored when REQUEST_METHOD is set, as in a\n"
    "CGI program), and no_proxy, a comma-separated list of hosts, domains (.example.com) and\n"
    "addresses (10.0.0.0/8) that go direct, or * for all. A proxy address is\n"
    "http://, https://, socks4://, socks4a://, socks5:// or socks5h:// (remote name lookup),\n"
    "host and port, with an optional user:password@ before the host; without a scheme it is\n"
    "http://. The launcher's Game Settings can name a proxy of their own instead.\n";

constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 3;

// Zero in the numeric fields stands for an option that was not given; main hands it to
// InstallOptions unchanged, so an explicit 0 cannot be told from leaving the option out.
struct Args {
  std::string api, app, branch, path, password, lease_token, cdn;
  int max_threads = 0, download_threads = 0, unpacker_threads = 0, limit_kbps = 0, first_backoff_ms = 4000;
  bool quiet = false;
  bool help = false;
};

// Two tables map each flag to the field of `a` it fills, so a new text or number option needs a
// field and a table entry. The tables hold pointers into `a`, which must stay in place until the
// loop ends. A repeated flag overwrites the earlier value.
Result<Args> ParseArgs(int argc, char** argv) {
  Args a;
  std::map<std::string, std::string*> texts{
      {"--api", &a.api},   {"--app", &a.app},           {"--branch", &a.branch},
      {"--path", &a.path}, {"--password", &a.password}, {"--lease-token", &a.lease_token},
      {"--cdn", &a.cdn}};
  std::map<std::string, int*> numbers{{"--max-threads", &a.max_threads},
                                      {"--download-threads", &a.download_threads},
                                      {"--unpacker-threads", &a.unpacker_threads},
                                      {"--limit-kbps", &a.limit_kbps},
                                      {"--first-backoff-ms", &a.first_backoff_ms}};
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--quiet") {
      a.quiet = true;
      continue;
    }
    // Returns before the checks for required options, so --help works alone; a mistake earlier on
    // the command line is still reported first.
    if (flag == "--help" || flag == "-h") {
      a.help = true;
      return a;
    }
    // Tested before the flag is looked up, so an unknown option in last place is reported as
    // needing a value. The next argument is taken whatever it looks like: "--path --quiet" sets
    // the path to "--quiet".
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
  // The command line wins over the environment, and an empty --lease-token counts as not given.
  // getenv returns null for an unset variable, which must not reach the string assignment.
  if (a.lease_token.empty()) {
    if (const char* t = std::getenv("ORVANTA_LEASE_TOKEN")) a.lease_token = t;
  }
  // Empty values count as missing, and the first one in this order is reported. The first element
  // spells out std::pair because the type of the braced list is deduced from it.
  for (const auto& [name, value] :
       {std::pair{"--api", a.api}, {"--app", a.app}, {"--branch", a.branch}, {"--path", a.path}}) {
    if (value.empty()) return Fail(fmt::format("{} is required", name));
  }
  // Only a check: the parsed number is dropped and the text itself goes into InstallConfig.
  if (!ParseInt64(a.app)) return Fail(fmt::format("--app wants the app's number, not {}", Quote(a.app)));
  return a;
}

// Kilobits per second divided by 8 give kilobytes per second: at 8000 kbit/s with 90000 KB left,
// 90000 / 1000 is 90 seconds, shown as "1m30s". Minutes are not folded into hours, so two hours
// read "120m00s".
std::string Eta(const InstallState& s) {
  if (s.Stalled) return "—";
  const double rate_kb = s.DownloadSpeedKbps / 8;
  const int64_t left = int64_t{s.TotalFileSizeToDownloadKB} - s.FileSizeDownloadedKB;
  // Keeps a zero rate out of the division below, and a finished or overshot download from showing
  // a negative time.
  if (rate_kb <= 0 || left <= 0) return "-";
  const auto secs = static_cast<int64_t>(static_cast<double>(left) / rate_kb);
  return fmt::format("{}m{:02d}s", secs / 60, secs % 60);
}

}  // namespace

int main(int argc, char** argv) {
  auto args = ParseArgs(argc, argv);
  if (!args) {
    std::fprintf(stderr, "orvanta-install: %s\n", args.error().Message().c_str());
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  if (args->help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // The final state gets standard output to itself: everything else that
  // would print there (the workers' lines, the unpacker's warnings) goes to
  // standard error instead, or nowhere with --quiet.
  std::fflush(stdout);
  // The duplicate keeps the original standard output reachable through `result` once dup2 below
  // points descriptor 1 elsewhere.
  const int result_fd = ::dup(STDOUT_FILENO);
  FILE* result = result_fd >= 0 ? ::fdopen(result_fd, "w") : nullptr;
  const int printed_fd = args->quiet ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : STDERR_FILENO;
  if (result == nullptr || printed_fd < 0 || ::dup2(printed_fd, STDOUT_FILENO) < 0) {
    std::perror("orvanta-install: standard output");
    return kExitError;
  }

  // Ctrl-C and termination are taken by one thread, which stops the run
  // cleanly; held before the run's threads start, so none of them is ended.
  HoldQuitRequests();

  InstallOptions options;
  options.Log = !args->quiet;
  options.MaxThreads = args->max_threads;
  options.DownloadThreads = args->download_threads;
  options.UnpackerThreads = args->unpacker_threads;
  options.MaxDownloadSpeedKbps = args->limit_kbps;
  options.CdnAddress = args->cdn;
  InstallerEnv env;
  env.api.base_address = args->api;
  env.pause_on_error = false;
  env.first_backoff = std::chrono::milliseconds(args->first_backoff_ms);
  Installer installer(options, InstallConfig{args->app, args->branch, args->password, args->path, args->lease_token},
                      env);

  // The watcher's loop ends only on this flag. The jthread destructor joins but the lambda takes
  // no stop token, so every return after the thread starts must set it first, or main would hang.
  std::atomic<bool> finished{false};
  std::atomic<bool> signalled{false};
  // Declared after the installer and both flags, so it is joined before they are destroyed. The
  // 200 ms timeout sets how often `finished` is looked at.
  std::jthread signal_watch([&] {
    while (!finished) {
      if (WaitForQuitRequest(std::chrono::milliseconds(200))) {
        std::fputs("\norvanta-install: stopping...\n", stderr);
        // Set before Stop(): the other way round, the run could end and main read the flag while
        // still false, giving status 1 instead of 3.
        signalled = true;
        installer.Stop();
      }
    }
  });

  // On failure nothing is written to standard output, so a reader of the pipe gets no JSON and
  // must go by the exit status.
  auto stream = installer.StartInstaller();
  if (!stream) {
    finished = true;
    std::fprintf(stderr, "orvanta-install: %s\n", stream.error().Message().c_str());
    return kExitError;
  }
  const bool tty = ::isatty(STDERR_FILENO) != 0;
  InstallState last;
  std::string last_line;
  while (auto s = (*stream)->Receive()) {
    last = *s;
    // CompletePercent is a fraction, so 0.425 prints as 42.5%; a speed of 8500 kbit/s prints as
    // 8.5 Mbit/s.
    const std::string line = s->Stalled ? fmt::format("[{}] {} {:.1f}% Waiting for the network… ({}) ETA {}", s->State,
                                                      s->Message, s->CompletePercent * 100, s->StallReason, Eta(*s))
                                        : fmt::format("[{}] {} {:.1f}% {:.1f} Mbit/s ETA {}", s->State, s->Message,
                                                      s->CompletePercent * 100, s->DownloadSpeedKbps / 1000, Eta(*s));
    if (line != last_line) {
      // On a terminal, each line returns to the first column and clears the old text, so progress
      // stays on one row; in a log every changed line is kept.
      std::fprintf(stderr, tty ? "\r\033[K%s" : "%s\n", line.c_str());
      last_line = line;
    }
  }
  // The watcher stays active through this wait, so a signal can still stop the run; the snapshot
  // below is taken only afterwards.
  installer.Wait();
  finished = true;
  if (tty) std::fputs("\n", stderr);
  const InstallState final_state = installer.Snapshot();
  // If encoding fails, standard output stays empty, while the exit status still follows the state.
  if (auto json = EncodeJson(final_state, JsonStyle{.indent = 2, .trailing_newline = true}))
    std::fputs(json->c_str(), result);
  std::fclose(result);
  if (final_state.State == kStateSuccessful) return 0;
  // Both conditions count: a signal arriving when the run has already succeeded still gives 0, and
  // a run stopped without a signal gives 1.
  if (final_state.State == kStateStopped && signalled) {
    std::fputs("orvanta-install: stopped\n", stderr);
    return kExitStopped;
  }
  // The joined string is a temporary that lives until fprintf returns; keeping its c_str() in a
  // variable beforehand would leave a dangling pointer.
  std::fprintf(stderr, "orvanta-install: %s\n",
               final_state.ErrorMessage.empty() ? ("the run ended " + Quote(final_state.State)).c_str()
                                                : final_state.ErrorMessage.c_str());
  return kExitError;
}
