// install-throughput: how fast orvanta-install brings a large branch onto
// disk, measured side by side with what this machine can do at best for the
// same work and with casync.
//
//   install-throughput [--mb N] [--work DIR] [--keep] [--wrap PROFILER] [--limited-s S] [--hold]
//
// It generates N MB of synthetic game content (60 % text-like, 40 % random),
// publishes it on an in-process devstack (XZ + AES, 1000 KB chunks), serves the
// same chunk files from nginx, and measures in one run:
//   1. orvanta-install from the devstack's content delivery
//   2. orvanta-install from nginx, with the default thread split and with
//      two unpacker threads
//   3. the machine's limit: every chunk fetched by one curl (6 at a time), then
//      the chunks' XZ streams (unencrypted copies of the same content) decoded
//      by xz -dc into sha1sum on both cores
//   4. casync extract of the same tree from an HTTP chunk store on the same nginx
//   5. validation of the installed tree (orvanta-install over a complete
//      install) against sha1sum over the same files on both cores
//   6. orvanta-install from nginx under a download limit chosen so that the
//      chunk files take about --limited-s seconds (default 60): the rate it
//      achieved as a share of the limit
//   7. an update: a second version in which one file of each folder changed,
//      installed over the first install from the devstack, which counts the
//      requests for each chunk file: were exactly the changed files' chunks
//      fetched, each once?
// For each: wall time, MB/s of installed data, CPU seconds and, for single
// programs, peak RSS (MiB); for the two-unpacker install also the cores it
// kept busy during its unpack phase.
//
// --hold stops once both servers run and prints the install commands, for
// profiling one install by hand; a line on standard input goes on with the runs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/json.h"
#include "base/strings.h"
#include "devstack/devstack.h"
#include "net/http.h"
#include "packer/pack.h"

namespace {

using namespace orv;
using Clock = std::chrono::steady_clock;

struct Measure {
  std::string name;
  double wall_s = 0, cpu_s = 0, mb = 0;
  long peak_rss_kb = 0;
  int status = 0;
  // The unpack phase, when asked for: from the first finished chunk file in
  // the install's download folder to the last one seen there.
  double unpack_wall_s = 0, unpack_cpu_s = 0;
};

// CPU seconds of a live process, all its threads.
double ProcessCpuSeconds(const std::string& stat_path) {
  auto text = ReadFile(stat_path);
  if (!text) return -1;
  // utime and stime are the 12th and 13th fields after the command name,
  // which may itself hold spaces but ends at the last ')'.
  const size_t close = text->rfind(')');
  if (close == std::string::npos) return -1;
  const char* p = text->c_str() + close + 1;
  for (int field = 0; field < 11; ++field) {
    p = std::strchr(p + 1, ' ');
    if (p == nullptr) return -1;
  }
  char* end = nullptr;
  const double utime = std::strtod(p, &end);
  const double stime = std::strtod(end, nullptr);
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

bool HasFinishedChunk(const std::string& dir) {
  auto entries = ReadDir(dir);
  return entries &&
         std::any_of(entries->begin(), entries->end(), [](const DirEntry& e) { return e.name.ends_with(".zpk"); });
}

// Runs a shell command as a child and measures it and all its children.
// With `download_dir`, also the unpack phase of the install it runs.
Measure Run(const std::string& name, const std::string& command, double mb, const std::string& download_dir = "") {
  std::fprintf(stderr, "== %s\n", name.c_str());
  // Every run starts with nothing left to write back: the gigabyte the run
  // before wrote would otherwise be flushed during this one, on its time.
  ::sync();
  struct rusage before {};
  ::getrusage(RUSAGE_CHILDREN, &before);
  // The child's end of this pipe closes when it execs: until then the child
  // is a copy of this process, and its memory map is ours.
  int exec_pipe[2] = {-1, -1};
  if (::pipe2(exec_pipe, O_CLOEXEC) != 0) std::perror("pipe2");
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(exec_pipe[1]);
  char byte = 0;
  while (::read(exec_pipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(exec_pipe[0]);
  // The peak resident size of the program the child became: its own memory
  // map's high-water mark, read only once the child has exec'd. Read before
  // that, it is the size of this process, devstack and all (the update run
  // was charged with the publishing this process had just done). For the
  // same reason the peak wait4 reports is of no use: it keeps the size of
  // the copy that existed before the exec.
  std::atomic<bool> ended{false};
  std::atomic<long> peak_kb{0};
  // Written by the watcher only, read after it is joined.
  Clock::time_point unpack_first{}, unpack_last{};
  double unpack_first_cpu = -1, unpack_last_cpu = -1;
  std::thread watch([&] {
    const std::string status_path = fmt::format("/proc/{}/status", pid);
    const std::string stat_path = fmt::format("/proc/{}/stat", pid);
    while (!ended) {
      if (auto text = ReadFile(status_path)) {
        if (auto at = text->find("VmHWM:"); at != std::string::npos) {
          peak_kb = std::max(peak_kb.load(), std::strtol(text->c_str() + at + 6, nullptr, 10));
        }
      }
      if (!download_dir.empty() && HasFinishedChunk(download_dir)) {
        const double cpu = ProcessCpuSeconds(stat_path);
        if (cpu >= 0) {
          if (unpack_first_cpu < 0) unpack_first = Clock::now(), unpack_first_cpu = cpu;
          unpack_last = Clock::now();
          unpack_last_cpu = cpu;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  ended = true;
  watch.join();
  Measure m;
  m.name = name;
  m.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  // CPU of the whole tree: every descendant that was waited for adds to ours.
  struct rusage after {};
  ::getrusage(RUSAGE_CHILDREN, &after);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  m.cpu_s = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
  // Only meaningful for a command the shell replaced itself with ("exec ...").
  m.peak_rss_kb = command.starts_with("exec ") ? peak_kb.load() : -1;
  m.mb = mb;
  if (unpack_first_cpu >= 0) {
    m.unpack_wall_s = std::chrono::duration<double>(unpack_last - unpack_first).count();
    m.unpack_cpu_s = unpack_last_cpu - unpack_first_cpu;
  }
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (m.status != 0) std::fprintf(stderr, "   (exit status %d)\n", m.status);
  return m;
}

std::string Words(std::mt19937_64& rng, size_t n) {
  static const char* kWords[] = {"krelon ", "vanguard ", "reclaimer ", "embankment ", "sunset ",
                                 "ridge ",  "harbor ",   "signal ",    "texture ",    "mesh ",
                                 "vertex ", "shader ",   "{\"id\":",   "\"name\":",   "0.25, ",
                                 "1.0, ",   "\n",        "map ",       "spawn ",      "team "};
  std::string out;
  out.reserve(n);
  while (out.size() < n) {
    out += kWords[rng() % std::size(kWords)];
    if (rng() % 7 == 0) out += std::to_string(rng() % 100000);
  }
  out.resize(n);
  return out;
}

std::string RandomBytes(std::mt19937_64& rng, size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    const uint64_t v = rng();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

Status Generate(const std::string& dir, int total_mb) {
  std::mt19937_64 rng(42);
  const size_t file_size = 25'000'000;
  const int files = std::max(1, total_mb * 1'000'000 / static_cast<int>(file_size));
  for (int i = 0; i < files; ++i) {
    const bool text = i % 5 < 3;
    const std::string rel = fmt::format("{}/{}-{:03d}.pak", text ? "data" : "media", text ? "level" : "audio", i);
    if (auto s = MkdirAll(DirName(JoinPath(dir, rel)), 0755); !s) return s;
    if (auto s = WriteFile(JoinPath(dir, rel), text ? Words(rng, file_size) : RandomBytes(rng, file_size)); !s) {
      return s;
    }
  }
  return {};
}

int FreePort() {
  // The kernel's choice of a free port, released for nginx to take.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

struct LoginAnswer {
  std::string ScopeID, AccessToken;
};
constexpr auto Describe(std::type_identity<LoginAnswer>) {
  return record("LoginAnswer", field("scopeId", &LoginAnswer::ScopeID),
                field("accessToken", &LoginAnswer::AccessToken));
}
struct TokenAnswer {
  std::string Token;
};
constexpr auto Describe(std::type_identity<TokenAnswer>) {
  return record("TokenAnswer", field("token", &TokenAnswer::Token));
}

Result<std::string> LeaseToken(const devstack::Devstack& d) {
  net::HttpClient http;
  const auto p = d.DemoPlayer();
  auto login =
      http.Do({.method = "POST",
               .url = d.ApiBase() + "/v1/auth/login",
               .headers = {{"Content-Type", "application/json"}},
               .body = fmt::format(R"({{"email":"{}","password":"{}","rememberLogin":true}})", p.email, p.password)});
  if (!login) return Fail(login.error());
  auto auth = DecodeJsonAs<LoginAnswer>(login->body);
  if (!auth) return Fail(auth.error());
  auto lease = http.Do({.method = "POST",
                        .url = fmt::format("{}/v1/user/{}/apps/1/leases/token", d.ApiBase(), auth->ScopeID),
                        .headers = {{"Authorization", "Bearer " + auth->AccessToken}}});
  if (!lease) return Fail(lease.error());
  auto token = DecodeJsonAs<TokenAnswer>(lease->body);
  if (!token) return Fail(token.error());
  return token->Token;
}

std::set<std::string> ChunkNames(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : ReadDir(dir).value_or(std::vector<DirEntry>{})) {
    if (e.name.ends_with(".zpk")) names.insert(e.name);
  }
  return names;
}

// A copy of `src` in which the first file of each folder has changed in the
// middle; the others are hard links. Returns the changed files' bytes.
Result<double> MakeUpdatedCopy(const std::string& src, const std::string& dest) {
  (void)RemoveAll(dest);
  if (std::system(fmt::format("cp -al '{}' '{}'", src, dest).c_str()) != 0) return Fail("cp -al failed");
  double changed = 0;
  for (const char* sub : {"/data", "/media"}) {
    auto entries = ReadDir(dest + sub);
    if (!entries || entries->empty()) continue;
    const std::string path = dest + sub + "/" + entries->front().name;
    auto content = ReadFile(path);
    if (!content) return Fail(content.error());
    std::fill_n(content->begin() + static_cast<std::ptrdiff_t>(content->size() / 2),
                std::min<size_t>(1000, content->size() / 2), 'u');
    // A new file, not a write through the link into the first version.
    if (auto s = Remove(path); !s) return Fail(s.error());
    if (auto s = WriteFile(path, *content); !s) return Fail(s.error());
    changed += static_cast<double>(content->size()) / 1e6;
  }
  return changed;
}

std::string Here() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return DirName(buf);
}

}  // namespace

int main(int argc, char** argv) {
  int mb = 1000;
  std::string work;
  bool keep = false;
  std::string wrap;  // a profiler to run the launcher's installs under, e.g. "perf stat"
  int limited_s = 60;
  bool hold = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--mb" && i + 1 < argc) {
      mb = std::atoi(argv[++i]);
    } else if (a == "--work" && i + 1 < argc) {
      work = argv[++i];
    } else if (a == "--keep") {
      keep = true;
    } else if (a == "--wrap" && i + 1 < argc) {
      wrap = std::string(argv[++i]) + " ";
    } else if (a == "--limited-s" && i + 1 < argc) {
      limited_s = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--hold") {
      hold = true;
    } else {
      std::fprintf(stderr,
                   "usage: install-throughput [--mb N] [--work DIR] [--keep] [--wrap PROFILER] [--limited-s S] "
                   "[--hold]\n");
      return 2;
    }
  }
  const std::string install_tool = fmt::format("{}/../../tools/install/orvanta-install", Here());
  if (work.empty()) work = JoinPath(SystemTempDir(), "orvanta-install-bench");
  (void)RemoveAll(work + "/out");
  const std::string src = work + "/src", plain = work + "/plain", www = work + "/www";
  if (!*Exists(src + "/.done")) {
    std::fprintf(stderr, "generating %d MB of content in %s\n", mb, src.c_str());
    if (auto s = Generate(src, mb); !s) return std::fprintf(stderr, "%s\n", s.error().Message().c_str()), 1;
    (void)WriteFile(src + "/.done", "");
  }
  double content_mb = 0;
  for (const char* sub : {"/data", "/media"}) {
    const auto entries = ReadDir(src + sub);  // kept alive for the loop
    for (const auto& e : entries.value_or(std::vector<DirEntry>{})) {
      content_mb += static_cast<double>(Stat(src + sub + "/" + e.name)->size) / 1e6;
    }
  }

  const int nginx_port = FreePort();
  auto d = devstack::Devstack::Start(devstack::Options{.data_dir = work + "/devstack", .seed_content = false});
  if (!d) return std::fprintf(stderr, "%s\n", d.error().Message().c_str()), 1;
  std::fprintf(stderr, "publishing (XZ + AES, 1000 KB chunks)...\n");
  auto version =
      (*d)->PublishVersion({.source_dir = src, .version_label = "bench", .branch = "main", .chunk_size_kb = 1000});
  if (!version) return std::fprintf(stderr, "%s\n", version.error().Message().c_str()), 1;
  const std::string pkg_dir = (*d)->DataDir() + "/content/" + version->PackageID;
  if (!*Exists(plain + "/manifest.json")) {
    std::fprintf(stderr, "packing the unencrypted copy for the baseline...\n");
    auto p = packer::PackDirectory({.source_dir = src, .output_dir = plain, .header_version = 1, .encrypt_aes = false});
    if (!p) return std::fprintf(stderr, "%s\n", p.error().Message().c_str()), 1;
  }
  // nginx serves the published chunks, the plain ones and a casync store.
  (void)MkdirAll(www + "/v1", 0755);
  (void)Remove(www + "/v1/app_1_" + version->PackageID);
  ::symlink(pkg_dir.c_str(), (www + "/v1/app_1_" + version->PackageID).c_str());
  (void)Remove(www + "/plain");
  ::symlink(plain.c_str(), (www + "/plain").c_str());
  if (!*Exists(www + "/index.caidx")) {
    std::fprintf(stderr, "building the casync store...\n");
    Run("casync make", fmt::format("casync make --store={0}/castr {0}/index.caidx {1} >/dev/null", www, src), 0);
  }
  const std::string conf = fmt::format(
      "daemon off; worker_processes 2; user nobody nogroup; pid {0}/nginx.pid; error_log {0}/error.log;\n"
      "events {{ worker_connections 256; }}\n"
      "http {{ access_log off; sendfile on; tcp_nopush on; keepalive_requests 100000;\n"
      "  client_body_temp_path {0}/tmp; proxy_temp_path {0}/tmp; fastcgi_temp_path {0}/tmp; uwsgi_temp_path {0}/tmp; "
      "scgi_temp_path {0}/tmp;\n"
      "  server {{ listen 127.0.0.1:{1}; root {2}; disable_symlinks off; }} }}\n",
      work + "/nginx", nginx_port, www);
  (void)MkdirAll(work + "/nginx/tmp", 0755);
  (void)WriteFile(work + "/nginx/nginx.conf", conf);
  // nginx's workers run as nobody: everything they serve must be readable.
  Run("permissions", fmt::format("chmod -R a+rX {}", work), 0);
  const pid_t nginx = ::fork();
  if (nginx == 0) {
    ::execlp("nginx", "nginx", "-e", (work + "/nginx/error.log").c_str(), "-p", (work + "/nginx").c_str(), "-c",
             (work + "/nginx/nginx.conf").c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::sleep(1);

  auto token = LeaseToken(**d);
  if (!token) return std::fprintf(stderr, "%s\n", token.error().Message().c_str()), 1;
  const std::string install = fmt::format("exec {}{} --quiet --api {} --app 1 --branch main --lease-token {}", wrap,
                                          install_tool, (*d)->ApiBase(), *token);
  if (hold) {
    std::printf(
        "from the devstack: %s --path %s/out/a\nfrom nginx: the same with --cdn http://127.0.0.1:%d/v1\n"
        "a line on standard input goes on with the runs\n",
        install.c_str() + 5, work.c_str(), nginx_port);
    std::fflush(stdout);
    std::getchar();
  }
  std::vector<Measure> results;
  results.push_back(
      Run("orvanta-install, devstack CDN", fmt::format("{} --path {}/out/a >/dev/null", install, work), content_mb));
  (*d)->SetAdvertisedCdn(fmt::format("http://127.0.0.1:{}/v1", nginx_port));
  results.push_back(
      Run("orvanta-install, nginx CDN", fmt::format("{} --path {}/out/b >/dev/null", install, work), content_mb));
  // The default thread split gives a two-core machine one download and one
  // unpacker thread, so decoding runs on one core; this run shows what the
  // same install does with decoding on both.
  results.push_back(
      Run("orvanta-install, nginx CDN, 2 unpacker threads",
          fmt::format("{} --max-threads 3 --download-threads 1 --unpacker-threads 2 --path {}/out/e >/dev/null",
                      install, work),
          content_mb, work + "/out/e/orvanta/downloads"));
  const std::string base = fmt::format("http://127.0.0.1:{}/plain", nginx_port);
  // The machine's limit for the same work, done as cheaply as the tools allow:
  // one curl fetching every chunk six at a time, then two xz processes each
  // decoding half of the chunks' XZ streams (their headers taken off
  // beforehand) straight into sha1sum.
  {
    std::string list;
    std::vector<std::string> chunks;
    for (const auto& e : ReadDir(plain).value_or(std::vector<DirEntry>{})) {
      if (!e.name.ends_with(".zpk")) continue;
      chunks.push_back(e.name);
      list += fmt::format("url = \"{}/{}\"\noutput = \"{}/out/c/{}\"\n", base, e.name, work, e.name);
    }
    (void)WriteFile(work + "/curl.cfg", list);
    std::string halves[2];
    for (size_t i = 0; i < chunks.size(); ++i) halves[i % 2] += ReadFile(plain + "/" + chunks[i])->substr(48);
    (void)WriteFile(work + "/half-0.xz", halves[0]);
    (void)WriteFile(work + "/half-1.xz", halves[1]);
  }
  results.push_back(Run(
      "limit, fetch: one curl, 6 at a time",
      fmt::format("mkdir -p {0}/out/c && exec curl -s --parallel --parallel-max 6 -K {0}/curl.cfg", work), content_mb));
  results.push_back(
      Run("limit, decode: xz -dc | sha1sum, x2",
          fmt::format("(xz -dc {0}/half-0.xz | sha1sum >/dev/null) & (xz -dc {0}/half-1.xz | sha1sum >/dev/null); wait",
                      work),
          content_mb));
  results.push_back(
      Run("casync extract, nginx",
          fmt::format("exec casync extract --store=http://127.0.0.1:{0}/castr/ http://127.0.0.1:{0}/index.caidx "
                      "{1}/out/d >/dev/null 2>&1",
                      nginx_port, work),
          content_mb));
  results.push_back(Run("validate: orvanta-install over a complete install",
                        fmt::format("{} --path {}/out/b >/dev/null", install, work), content_mb));
  // The limit is in kilobits of 1024/8 bytes a second, as the installer counts it.
  double chunk_bytes = 0;
  for (const auto& e : ReadDir(pkg_dir).value_or(std::vector<DirEntry>{})) {
    if (e.name.ends_with(".zpk")) chunk_bytes += static_cast<double>(Stat(pkg_dir + "/" + e.name)->size);
  }
  const int limit_kbps = std::max(1, static_cast<int>(chunk_bytes / limited_s / 128));
  const size_t limited_at = results.size() + 1;
  results.push_back(Run(
      "validate: sha1sum x2 over the same files",
      fmt::format("cd {}/out/b && find . -type f -not -path './orvanta/*' | xargs -P 2 -n 8 sha1sum >/dev/null", work),
      content_mb));
  results.push_back(Run(fmt::format("orvanta-install, nginx CDN, limited to {} kbit/s", limit_kbps),
                        fmt::format("{} --limit-kbps {} --path {}/out/f >/dev/null", install, limit_kbps, work),
                        content_mb));
  ::kill(nginx, SIGQUIT);
  ::waitpid(nginx, nullptr, 0);

  // The update comes from the devstack, which counts what is asked of it,
  // over the install the first run made from there.
  std::fprintf(stderr, "publishing an update...\n");
  auto changed_mb = MakeUpdatedCopy(src, work + "/src2");
  if (!changed_mb) return std::fprintf(stderr, "%s\n", changed_mb.error().Message().c_str()), 1;
  (*d)->SetAdvertisedCdn("");
  auto update = (*d)->PublishVersion(
      {.source_dir = work + "/src2", .version_label = "bench-2", .branch = "main", .chunk_size_kb = 1000});
  if (!update) return std::fprintf(stderr, "%s\n", update.error().Message().c_str()), 1;
  const std::set<std::string> first_chunks = ChunkNames(pkg_dir);
  const std::set<std::string> update_chunks = ChunkNames((*d)->DataDir() + "/content/" + update->PackageID);
  std::map<std::string, int> asked_before;
  for (const auto& n : update_chunks) asked_before[n] = (*d)->RequestCount(n);
  const Measure updated =
      Run(fmt::format("update: orvanta-install over the first install, {:.0f} MB changed", *changed_mb),
          fmt::format("{} --path {}/out/a >/dev/null", install, work), *changed_mb);
  int new_chunks = 0, new_fetched_once = 0, other_requests = 0;
  for (const auto& n : update_chunks) {
    const int asked = (*d)->RequestCount(n) - asked_before[n];
    if (first_chunks.contains(n)) {
      other_requests += asked;
    } else {
      ++new_chunks;
      new_fetched_once += asked == 1 ? 1 : 0;
      other_requests += asked > 1 ? asked - 1 : 0;
    }
  }
  d->reset();
  results.push_back(updated);

  std::printf("\n%.0f MB of content, %d files\n\n", content_mb, mb * 1'000'000 / 25'000'000);
  std::printf("| run | wall s | MB/s | CPU s | peak RSS MiB |\n|---|---|---|---|---|\n");
  for (const auto& m : results) {
    const std::string rss =
        m.peak_rss_kb < 0 ? "-" : fmt::format("{:.0f}", static_cast<double>(m.peak_rss_kb) / 1024.0);
    std::printf("| %s | %.1f | %.1f | %.1f | %s |\n", m.name.c_str(), m.wall_s, m.mb / m.wall_s, m.cpu_s, rss.c_str());
  }
  auto rate = [&](size_t i) { return results[i].mb / results[i].wall_s; };
  // The limit does fetching and decoding one after the other; its rate is the
  // content over both times together.
  const double limit = content_mb / (results[3].wall_s + results[4].wall_s);
  std::printf("\nlimit (fetch + decode): %.1f MB/s; decode alone: %.1f MB/s\n", limit, rate(4));
  std::printf(
      "install (devstack) / limit: %.2f\ninstall (nginx) / limit: %.2f\ninstall (nginx) / decode alone: %.2f\n"
      "install (nginx, 2 unpacker threads) / limit: %.2f\ninstall (nginx) / casync: %.2f\n"
      "install (nginx, 2 unpacker threads) / casync: %.2f; cores busy (CPU s / wall s): %.2f over the whole run, "
      "%.2f over the unpack phase (%.1f CPU s in %.1f s)\n"
      "validation / sha1sum: %.2f\n",
      rate(0) / limit, rate(1) / limit, rate(1) / rate(4), rate(2) / limit, rate(1) / rate(5), rate(2) / rate(5),
      results[2].cpu_s / results[2].wall_s,
      results[2].unpack_wall_s > 0 ? results[2].unpack_cpu_s / results[2].unpack_wall_s : 0.0, results[2].unpack_cpu_s,
      results[2].unpack_wall_s, rate(6) / rate(7));
  // Whole run against the limit: the preparation and the last unpack count
  // as time, the bucket's first second of burst as bytes.
  const Measure& limited = results[limited_at];
  std::printf("limited install: %.0f bytes of chunk files in %.1f s; achieved rate / limit: %.3f\n", chunk_bytes,
              limited.wall_s, chunk_bytes / limited.wall_s / (limit_kbps * 128.0));
  std::printf(
      "update: %d of the %d chunks of the changed files fetched once, %d other chunk requests (exactly the changed "
      "files' chunks: %s); %.1f MB changed in %.1f s, exit status %d\n",
      new_fetched_once, new_chunks, other_requests,
      new_fetched_once == new_chunks && other_requests == 0 ? "yes" : "no", updated.mb, updated.wall_s, updated.status);
  if (!keep) (void)RemoveAll(work + "/out");
  return 0;
}
