// Measures, on one synthetic install folder in one run, a move to another
// file system (a tmpfs) through MoveInstallFolder, which copies, syncs and
// verifies every listed file, against the same work done by `cp -a` and
// `sha1sum` over the copy. Rounds alternate; medians are reported.
//
// usage: move_bench [--mb N] [--runs N]
#include <fmt/format.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/fs.h"
#include "base/strings.h"
#include "services/game_library/install_folder.h"

// Builds a folder of pseudo-random files with a manifest of their sizes and SHA-1 sums, mounts a
// tmpfs beside it, then times two ways of copying the folder there. Each round runs the library
// move first and the external commands second, and deletes each copy before the next one starts.
// Both sides read the same source folder, so it has to survive every round.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Looks the program up on PATH and waits for it. The result is its exit status, or -1 if it could
// not be started or was ended by a signal.
int Run(const std::vector<std::string>& argv_in) {
  // argv holds pointers into these strings, so this writable copy has to outlive the spawn call.
  std::vector<std::string> args = argv_in;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Takes a copy to sort and needs at least one value. An even count gives the upper of the two
// middle values.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orv;
  int mb = 400;
  int runs = 3;
  // Flags are read in pairs: a last flag without a value is ignored, and a value that does not
  // parse becomes 0.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const int value = static_cast<int>(ParseInt64(argv[i + 1]).value_or(0));
    if (flag == "--mb") mb = value;
    if (flag == "--runs") runs = value;
  }
  const std::string work = JoinPath(SystemTempDir(), fmt::format("orv-move-bench-{}", ::getpid()));
  const std::string src = JoinPath(work, "src");
  const std::string mnt = JoinPath(work, "mnt");
  (void)MkdirAll(src, 0755);
  (void)MkdirAll(mnt, 0755);

  // Game-like content: big packs, a few hundred small files.
  packer::Manifest manifest;
  std::mt19937_64 rng(7);
  std::string block(1 << 20, '\0');
  int64_t total = 0;
  // Eight files add 32 MiB + 112 KiB, and the last file may overshoot. With 400, twelve such
  // groups make about 385 MiB and a thirteenth pack ends the loop at about 417 MiB in 97 files.
  for (int i = 0; total < int64_t(mb) << 20; ++i) {
    const bool big = i % 8 == 0;
    const std::string rel = big ? fmt::format("data/pack{:03}.pak", i) : fmt::format("data/small/{:04}.cfg", i);
    const int64_t size = big ? (32 << 20) : 16 << 10;
    (void)MkdirAll(DirName(JoinPath(src, rel)), 0755);
    std::string content;
    while (static_cast<int64_t>(content.size()) < size) {
      for (size_t k = 0; k < block.size(); k += 8) {
        const uint64_t r = rng();
        std::memcpy(block.data() + k, &r, 8);
      }
      // The minimum cuts the last block to fit, so a 16 KiB file uses only the start of a 1 MiB
      // block.
      content.append(block, 0, static_cast<size_t>(std::min<int64_t>(size - int64_t(content.size()), block.size())));
    }
    (void)WriteFile(JoinPath(src, rel), content);
    manifest.Files.push_back({rel, size, Sha1Hex(content)});
    total += size;
  }
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, fmt::format("size={}", total * 3).c_str()) != 0) {
    std::fprintf(stderr, "move_bench: mounting a tmpfs is not permitted here\n");
    (void)RemoveAll(work);
    return 1;
  }
  std::vector<double> ours, baseline;
  for (int r = 0; r < runs; ++r) {
    const std::string a = JoinPath(mnt, "a");
    auto t0 = Clock::now();
    auto moved = library::MoveInstallFolder(src, a, manifest, [](const library::MoveProgress&) {});
    ours.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    // A true result is treated like an error here: no copy took place.
    if (!moved || *moved) std::fprintf(stderr, "move_bench: the move did not copy\n");
    (void)RemoveAll(a);

    const std::string b = JoinPath(mnt, "b");
    // The timer covers both commands below. The shell receives the folder as $0, so its path needs
    // no escaping inside the script.
    t0 = Clock::now();
    (void)Run({"cp", "-a", src, b});
    (void)Run({"sh", "-c", "find \"$0\" -type f -exec sha1sum {} + >/dev/null", b});
    baseline.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    (void)RemoveAll(b);
  }
  const double mbytes = static_cast<double>(total) / 1e6;
  const double o = Median(ours), b = Median(baseline);
  std::printf("content: %.0f MB in %zu files, %d rounds (medians)\n", mbytes, manifest.Files.size(), runs);
  std::printf("MoveInstallFolder (copy + fsync + verify): %.2f s, %.0f MB/s\n", o, mbytes / o);
  std::printf("cp -a + sha1sum:                           %.2f s, %.0f MB/s\n", b, mbytes / b);
  std::printf("ratio (ours / baseline time): %.2f\n", o / b);
  ::umount2(mnt.c_str(), MNT_DETACH);
  (void)RemoveAll(work);
  return 0;
}
