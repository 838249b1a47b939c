// orvanta-install as a script runs it: a real process against the devstack,
// its exit status, its standard output (the final state as JSON, nothing
// else) and the files it leaves.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "api/api_client.h"
#include "base/digest.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/strings.h"
#include "devstack/devstack.h"
#include "installer/installer.h"
#include "net/sockets.h"
#include "test_util/devstack_suite.h"
#include "test_util/process.h"
#include "test_util/temp_dir.h"
#ifdef _WIN32
#include <windows.h>

#include <cwchar>

#include "base/windows_text.h"
#else
#include "test_util/tinyproxy.h"
#endif

namespace orv {
namespace {

using namespace std::chrono_literals;

// Each test logs in and publishes its own "cli" version to the shared devstack, so the latest
// version on main is "cli" again even after a test that published another label there. The
// devstack's request counts and replaced chunks outlive a test, so tests compare counts before and
// after, and undo their replacements.
class InstallCliTest : public DevstackSuite {
 protected:
  void SetUp() override {
    DevstackSuite::SetUp();
    auto api = api::NewApiClient(stack_->ApiBase());
    ASSERT_TRUE(api);
    const auto player = stack_->DemoPlayer();
    // The login has to come first: the lease token is asked for through the same client, for the
    // player it signed in.
    ASSERT_TRUE((*api)->Client.Login(player.email, player.password, true));
    auto lease = (*api)->User.GetAppLeaseToken(1);
    ASSERT_TRUE(lease);
    lease_ = *lease;
    auto v = stack_->PublishVersion({.source_dir = stack_->DemoGameTree(1), .version_label = "cli", .branch = "main"});
    ASSERT_TRUE(v) << v.error().Message();
    package_ = *pubapi::Client(pubapi::ClientOptions{.base_address = stack_->ApiBase()})
                    .GetBranchLatestVersionPackage(lease_, "1", "main", "");
  }

  // Every run captures into the same files of tmp_, and WaitProcess reads them after the exit, so
  // runs of one test must follow each other. An empty `env` passes this process's environment on.
  ProcessRun Install(const std::string& path, std::vector<std::string> extra = {}, std::vector<std::string> env = {}) {
    std::vector<std::string> args = {ORV_INSTALL_BINARY, "--api", stack_->ApiBase(), "--app", "1", "--branch", "main",
                                     "--path",           path,    "--lease-token",   lease_};
    args.insert(args.end(), extra.begin(), extra.end());
    ChildProcess child = StartProcess(tmp_.Path(), args, std::move(env));
    return WaitProcess(child, tmp_.Path());
  }

  // Standard output must hold the final state and nothing else.
  static installer::InstallState FinalState(const ProcessRun& r) {
    // A failed decode is reported without ending the test, and the default state returned then
    // lets the caller's own checks go on to fail with their details.
    auto state = DecodeJsonAs<installer::InstallState>(r.out);
    EXPECT_TRUE(state) << "standard output is not one JSON state: " << r.out;
    return state.value_or(installer::InstallState{});
  }

  TempDir tmp_;
  std::string lease_;
  // Files maps the SHA-1 of a file's content to the chunks that make it up; a chunk's File is the
  // name it is requested and cached under.
  packer::Package package_;
};

// This process's environment, "NAME=value" each.
std::vector<std::string> Environment() {
  std::vector<std::string> env;
#ifdef _WIN32
  // The wide block: the narrow one is in the local code page.
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return env;
  // Entries end in a zero and an empty entry ends the block, hence the step of length plus one: in
  // "A=1", "B=2" the pointer goes from 0 to 4 to 8, where it finds the final zero.
  for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) env.push_back(WideToUtf8(e));
  ::FreeEnvironmentStringsW(block);
#else
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
#endif
  return env;
}

// This process's environment without any proxy of its own, plus `extra`.
// Names are compared in lower case: Windows' are the same in any case.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (const std::string& entry : Environment()) {
    // Without a '=' the whole entry is the name. Windows also has entries that begin with '=';
    // their name comes out empty, so they are kept.
    const std::string name = ToLower(entry.substr(0, entry.find('=')));
    if (name != "http_proxy" && name != "https_proxy" && name != "all_proxy" && name != "no_proxy")
      env.push_back(entry);
  }
  // Added after the filter, so that the proxy variables a test passes in are not dropped with the
  // inherited ones.
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// A loopback port on which nothing listens, for a proxy that is not there.
int UnusedPort() {
  // Port 0 lets the system choose a free port, which is then read back from the listener. A result
  // of 0 means none was found, and callers must check for it.
  auto listener = net::sockets::ListenLoopback(0, 1);
  if (!listener) return 0;
  std::string ip;
  int port = 0;
  net::sockets::LocalAddress(listener->Get(), ip, port);
  return port;
}

#ifndef _WIN32

TEST_F(InstallCliTest, RunsThroughTheProxyTheEnvironmentNames) {
  Tinyproxy proxy;
  ASSERT_TRUE(proxy.Started()) << proxy.Failure();
  // One chunk stands for the downloads: its file name appears in the request line, so the proxy's
  // log can be searched for it.
  const std::string chunk = package_.Files.begin()->second.front().File;
  // The devstack speaks http://; upper-case HTTP_PROXY counts as well.
  for (const char* variable : {"http_proxy", "HTTP_PROXY", "all_proxy"}) {
    SCOPED_TRACE(variable);
    // The proxy and its log serve all three rounds, so only the growth since here belongs to this
    // run. Each round also installs into a folder of its own; in a shared one the chunk would
    // already be there and never be requested.
    const int api_before = proxy.Requests("/v1/"), chunk_before = proxy.Requests(chunk);
    const std::string path = tmp_.Path() + "/game-" + variable;
    const ProcessRun r = Install(path, {}, EnvironmentWith({std::string(variable) + "=" + proxy.Address()}));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(installer::GetLocalManifest(path)->Version, "cli");
    EXPECT_GE(proxy.Requests("/v1/") - api_before, 3) << "manifest, package and download token: " << proxy.Log();
    EXPECT_EQ(proxy.Requests(chunk) - chunk_before, 1) << proxy.Log();
  }
}

#endif

TEST_F(InstallCliTest, AProxyThatIsNotThereIsNamedUnlessNoProxySendsTheHostDirect) {
  const int port = UnusedPort();
  ASSERT_NE(port, 0);
  const std::string dead = "http://127.0.0.1:" + std::to_string(port);
  const ProcessRun r =
      Install(tmp_.Path() + "/game", {"--first-backoff-ms", "1"}, EnvironmentWith({"http_proxy=" + dead}));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("orvanta-install: request failed: Post \"" + stack_->ApiBase()), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cannot reach the proxy " + dead + " (from http_proxy): Couldn't connect to server"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(*Exists(installer::getLocalManifestPath(tmp_.Path() + "/game")));

  // The same dead proxy is still set and only no_proxy is new, so success can only come from going
  // direct.
  const ProcessRun direct =
      Install(tmp_.Path() + "/direct", {}, EnvironmentWith({"http_proxy=" + dead, "no_proxy=localhost,127.0.0.1"}));
  EXPECT_EQ(direct.code, 0) << direct.err;
}

TEST_F(InstallCliTest, HelpSaysWhatTheOutputAndExitStatusMean) {
  const ProcessRun r = RunProcess(tmp_.Path(), {ORV_INSTALL_BINARY, "--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("Standard output carries only the final state"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Exit status: 0"), std::string::npos) << r.out;
  for (const char* variable : {"https_proxy", "http_proxy", "all_proxy", "no_proxy", "Game Settings"}) {
    EXPECT_NE(r.out.find(variable), std::string::npos) << variable;
  }
  // An option without its value is a usage error with status 2, apart from 1 for a failed install
  // and 3 for a stopped one.
  EXPECT_EQ(RunProcess(tmp_.Path(), {ORV_INSTALL_BINARY, "--app"}).code, 2);
}

TEST_F(InstallCliTest, ASuccessfulRunPrintsOnlyItsFinalStateAndExitsZero) {
  const std::string path = tmp_.Path() + "/game";
  const ProcessRun r = Install(path);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(FinalState(r).State, installer::kStateSuccessful);
  EXPECT_NE(r.err.find("Worker 0: Downloading "), std::string::npos) << "worker lines go to standard error";
  EXPECT_EQ(installer::GetLocalManifest(path)->Version, "cli");
}

TEST_F(InstallCliTest, AChunkThatDoesNotDecodeExitsNonZeroNamingIt) {
  const std::string chunk = package_.Files.begin()->second.front().File;
  std::string bad(4096, 'x');
  ASSERT_TRUE(stack_->ReplaceChunk(package_.ID, chunk, bad));
  const std::string path = tmp_.Path() + "/game";
  const ProcessRun r = Install(path);
  // Taken back right after the run, before any check could leave the test: SetUp clears injected
  // faults, but the devstack and its chunks are shared with the tests that follow.
  ASSERT_TRUE(stack_->ReplaceChunk(package_.ID, chunk, std::nullopt));
  EXPECT_EQ(r.code, 1);
  const installer::InstallState last = FinalState(r);
  EXPECT_EQ(last.State, installer::kStateError);
  EXPECT_NE(last.ErrorMessage.find(chunk), std::string::npos) << last.ErrorMessage;
  EXPECT_NE(r.err.find("orvanta-install: " + last.ErrorMessage), std::string::npos) << r.err;
  // The local manifest marks a completed install, so a failed run must not leave one.
  EXPECT_FALSE(*Exists(installer::getLocalManifestPath(path)));
}

TEST_F(InstallCliTest, AChunkMissingForGoodExitsNonZeroAfterTheLastRetry) {
  const std::string chunk = package_.Files.begin()->second.front().File;
  stack_->InjectFault(chunk, devstack::Fault{.kind = devstack::Fault::Kind::kNotFound});
  const int before = stack_->RequestCount(chunk);
  const std::string path = tmp_.Path() + "/game";
  const ProcessRun r = Install(path, {"--first-backoff-ms", "1"});
  EXPECT_EQ(r.code, 1);
  // The first attempt and five retries. The count is cumulative, hence the difference.
  EXPECT_EQ(stack_->RequestCount(chunk) - before, 6) << "six attempts";
  const installer::InstallState last = FinalState(r);
  EXPECT_EQ(last.State, installer::kStateError);
  EXPECT_TRUE(last.ErrorMessage.starts_with("max retries exceeded for ")) << last.ErrorMessage;
  EXPECT_NE(r.err.find("orvanta-install: max retries exceeded for "), std::string::npos) << r.err;
  EXPECT_FALSE(*Exists(installer::getLocalManifestPath(path)));
}

TEST_F(InstallCliTest, KilledAtAnyPointTheNextRunFetchesOnlyWhatIsNotIntact) {
  const packer::Manifest manifest = *pubapi::Client(pubapi::ClientOptions{.base_address = stack_->ApiBase()})
                                         .GetBranchLatestVersionManifest(lease_, "1", "main", "");
  // Slow chunks and a fixed number of workers, so that the kill lands in the
  // middle of the run however many cores derive the default worker count.
  constexpr int kWorkers = 2;
  constexpr auto kLatency = 200ms;
  constexpr int kLastKillMs = 900;
  size_t chunk_count = 0;
  for (const auto& [content, chunks] : package_.Files) chunk_count += chunks.size();
  // Two workers at 200 ms a chunk need at least chunk_count / 2 * 200 ms, which must exceed twice
  // the last kill, 1800 ms. 20 chunks give 2000 and pass; 19 give 9 * 200 = 1800 and do not.
  ASSERT_GT(static_cast<int64_t>(chunk_count / kWorkers) * kLatency.count(), 2 * kLastKillMs)
      << "too few chunks for the run to outlast the kills: " << chunk_count;
  // At 150 ms not even one delayed chunk can have arrived; by 450 ms each worker can have finished
  // two at most, by 900 ms four. Each round has its own folder and sets the latency anew, because
  // the faults are cleared before its second run.
  for (int delay_ms : {150, 450, kLastKillMs}) {
    SCOPED_TRACE(delay_ms);
    for (const auto& [content, chunks] : package_.Files) {
      for (const auto& c : chunks) stack_->InjectFault(c.File, devstack::Fault{.latency = kLatency});
    }
    const std::string path = fmt::format("{}/game-{}", tmp_.Path(), delay_ms);
    ChildProcess run = StartProcess(
        tmp_.Path(), {ORV_INSTALL_BINARY, "--api", stack_->ApiBase(), "--app", "1", "--branch", "main", "--path", path,
                      "--lease-token", lease_, "--download-threads", std::to_string(kWorkers)});
    ASSERT_TRUE(run);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    run.Kill();
    // A run that had already finished would give its own exit status here, and the round would
    // prove nothing about resuming.
    EXPECT_EQ(WaitProcess(run, tmp_.Path()).code, -1) << "killed before it finished";

    // What the killed run left: contents whose every file is intact, and valid chunk files.
    std::set<std::string> intact, cached;
    // Several files can share one content, and it counts as intact only if all of them are: with
    // two copies and one cut short, its chunks may be fetched again. A file that cannot be read
    // yields "", which matches no checksum.
    for (const auto& [content, chunks] : package_.Files) {
      bool all = true;
      for (const auto& e : manifest.Files) {
        if (e.Checksum == content) all = all && Sha1FileHex(JoinPath(path, e.Path)).value_or("") == content;
      }
      if (all) intact.insert(content);
      for (const auto& c : chunks) {
        const std::string file = JoinPath(installer::getDownloadDirectoryPath(path), c.File);
        // Only a complete file under the chunk's final name counts; one still being received has a
        // name ending in .tmp and is not looked at.
        if (Sha1FileHex(file).value_or("") == c.Checksum) cached.insert(c.File);
      }
    }
    EXPECT_FALSE(installer::GetLocalManifest(path)) << "no manifest before the run completed";
    // Read once the killed run has ended and before the next starts, so that its requests are not
    // charged to the second run.
    std::map<std::string, int> before;
    for (const auto& [content, chunks] : package_.Files) {
      for (const auto& c : chunks) before[c.File] = stack_->RequestCount(c.File);
    }
    stack_->ClearFaults();
    const ProcessRun again = Install(path);
    ASSERT_EQ(again.code, 0) << again.err;
    for (const auto& [content, chunks] : package_.Files) {
      for (const auto& c : chunks) {
        const int fetched = stack_->RequestCount(c.File) - before[c.File];
        EXPECT_LE(fetched, 1) << c.File;
        if (intact.contains(content)) {
          EXPECT_EQ(fetched, 0) << "chunk of an intact file fetched: " << c.File;
        }
        if (cached.contains(c.File)) {
          EXPECT_EQ(fetched, 0) << "valid cached chunk fetched: " << c.File;
        }
      }
    }
    // The two fallback texts differ on purpose: a file unreadable on both sides must not compare
    // as equal.
    std::map<std::string, std::string> installed, published;
    for (const auto& e : manifest.Files) {
      installed[e.Path] = ReadFile(JoinPath(path, e.Path)).value_or("<missing>");
      published[e.Path] = ReadFile(JoinPath(stack_->DemoGameTree(1), e.Path)).value_or("?");
    }
    EXPECT_EQ(installed, published);
    EXPECT_EQ(installer::GetLocalManifest(path)->Version, "cli");
  }
}

// The version published here replaces "cli" as the latest on main, so package_ does not describe
// what this run downloads.
TEST_F(InstallCliTest, SigtermEndsALimitedDownloadAtOnce) {
  // Chunks of up to a megabyte, each taking seconds to minutes at this limit.
  ASSERT_TRUE(stack_->PublishVersion(
      {.source_dir = stack_->DemoGameTree(1), .version_label = "cli-st", .branch = "main", .chunk_size_kb = 1000}));
  const std::string path = tmp_.Path() + "/game";
  const std::string downloads = installer::getDownloadDirectoryPath(path);
  ChildProcess run =
      StartProcess(tmp_.Path(), {ORV_INSTALL_BINARY, "--api", stack_->ApiBase(), "--app", "1", "--branch", "main",
                                 "--path", path, "--lease-token", lease_, "--limit-kbps", "64", "--max-threads", "3",
                                 "--download-threads", "2", "--unpacker-threads", "1"});
  ASSERT_TRUE(run);
  // Until a chunk file is being written.
  bool receiving = false;
  // Up to 600 rounds of 50 ms, about 30 s. The download folder may not exist yet, and a failed
  // listing then counts as an empty one.
  for (int i = 0; i < 600 && !receiving; ++i) {
    for (const DirEntry& e : ReadDir(downloads).value_or(std::vector<DirEntry>{})) {
      auto st = Stat(JoinPath(downloads, e.name));
      receiving = receiving || (e.name.ends_with(".tmp") && st && st->size > 0);
    }
    if (!receiving) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(receiving);
  const auto signalled = std::chrono::steady_clock::now();
  if (const std::string why = run.Terminate(); !why.empty()) {
    // Letting go of a ChildProcess does not end it, so it is killed before the test is skipped.
    run.Kill();
    GTEST_SKIP() << why;
  }
  const ProcessRun r = WaitProcess(run, tmp_.Path());
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s) << "it waited for the transfers under the limit";
  EXPECT_EQ(r.code, 3) << r.err;
  // Even a run ended by the signal has to print its final state before it exits.
  EXPECT_EQ(FinalState(r).State, installer::kStateStopped);
}

TEST_F(InstallCliTest, SigtermWhilePreparingExitsStopped) {
  // A publishing API that takes the connection and never answers.
  auto listener = net::sockets::ListenLoopback(0, 4);
  ASSERT_TRUE(listener) << listener.error().Message();
  std::string ip;
  int port = 0;
  net::sockets::LocalAddress(listener->Get(), ip, port);
  const std::string api = fmt::format("http://127.0.0.1:{}", port);

  ChildProcess run = StartProcess(tmp_.Path(), {ORV_INSTALL_BINARY, "--api", api, "--app", "1", "--branch", "main",
                                                "--path", tmp_.Path() + "/game", "--lease-token", lease_});
  ASSERT_TRUE(run);
  // Once the connection is accepted, the run is known to be in its first call. The socket is held
  // until the test ends: closing it would fail the call, and the run could then end by an error
  // instead of by the signal.
  const net::sockets::UniqueSocket held = net::sockets::Accept(listener->Get(), 30'000);
  ASSERT_TRUE(held.Valid()) << "the run never asked the publishing API";
  const auto signalled = std::chrono::steady_clock::now();
  if (const std::string why = run.Terminate(); !why.empty()) {
    run.Kill();
    GTEST_SKIP() << why;
  }
  const ProcessRun r = WaitProcess(run, tmp_.Path());
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s) << "it waited for the unanswered call";
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(FinalState(r).State, installer::kStateStopped);
}

}  // namespace
}  // namespace orv
