// Measures, on one set of synthetic content in one run:
//   1. Dechunk of XZ + AES chunks on one thread against one `xz -dc` over the
//      same XZ streams (decrypted beforehand), both writing files;
//   2. the Unpacker with 2 workers against 2 `xz -dc` processes in parallel,
//      each over half of the streams.
// `xz -dc` is the limit on this machine: the chunk format adds decryption,
// hashing and positioned writes on top of the same decoder.
//
// usage: zpk_bench [--mb N] [--runs N] [--keep] [--dir DIR]
//   --mb    size of the synthetic content in MB (default 160)
//   --runs  timed rounds; medians are reported (default 3)
//   --keep  leave the temporary folder in place
//   --dir   work in DIR and keep it; a package made there by an earlier run
//           is used again instead of packing anew (packing is the slow part)
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/strings.h"
#include "packer/manifest.h"
#include "packer/pack.h"
#include "packer/unpacker.h"
#include "zpk/dechunk.h"
#include "zpk/encryption.h"
#include "zpk/header.h"

extern char** environ;

namespace orv::bench {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// CPU seconds (user + system) of this process or of its waited-for children.
// On a shared machine these move far less than wall time.
double CpuSeconds(int who) {
  rusage ru{};
  ::getrusage(who, &ru);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(ru.ru_utime) + s(ru.ru_stime);
}

void Die(const std::string& what) {
  std::fprintf(stderr, "zpk_bench: %s\n", what.c_str());
  std::exit(1);
}

template <class T>
T Must(Result<T> r, const char* what) {
  if (!r) Die(fmt::format("{}: {}", what, r.error().Message()));
  return std::move(*r);
}
void Must(Status s, const char* what) {
  if (!s) Die(fmt::format("{}: {}", what, s.error().Message()));
}

// Game-like content: 60 % text-like (words, numbers, markup), 40 % random
// (already compressed textures and audio), in files of 1 to 8 MB.
void MakeContent(const std::string& dir, int64_t total) {
  static const char* kWords[] = {"vertex", "normal", "uv", "material", "<node id=", "/>", "shader", "texture",
                                 "bone",   "weight", "0.", "1.",       "-",         " ",  "\n",     "\t",
                                 "krelon", "spawn",  "=",  "\"",       "{",         "}",  "level",  "entity"};
  std::mt19937_64 rng(42);
  int64_t made = 0;
  for (int i = 0; made < total; ++i) {
    const int64_t size = std::min<int64_t>(total - made, (1 + static_cast<int64_t>(rng() % 8)) << 20);
    const bool text = made < total * 6 / 10;
    std::string data;
    data.reserve(static_cast<size_t>(size));
    if (text) {
      while (static_cast<int64_t>(data.size()) < size) {
        data += kWords[rng() % std::size(kWords)];
        if (rng() % 3 == 0) data += std::to_string(rng() % 100000);
      }
    } else {
      while (static_cast<int64_t>(data.size()) < size) {
        const uint64_t v = rng();
        data.append(reinterpret_cast<const char*>(&v), sizeof v);
      }
    }
    data.resize(static_cast<size_t>(size));
    const std::string path = fmt::format("{}/{}/file{:03}.{}", dir, i % 5, i, text ? "txt" : "bin");
    Must(MkdirAll(DirName(path), 0755), "mkdir");
    Must(WriteFile(path, data), "write content");
    made += size;
  }
}

// Runs `xz -dc -T1 files...` with standard output into `out`; returns at once
// with the pid.
pid_t StartXz(const std::vector<std::string>& files, const std::string& out) {
  std::vector<std::string> args = {"xz", "-dc", "-T1"};
  args.insert(args.end(), files.begin(), files.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xz", &fa, nullptr, argv.data(), environ) != 0) Die("cannot start xz");
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void WaitOk(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("xz failed");
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Chunk {
  std::string path;    // the .zpk file
  std::string xz;      // its XZ stream, decrypted
  std::string output;  // manifest path of one file it belongs to
  int64_t output_size = 0;
};

int Main(int argc, char** argv) {
  int64_t mb = 160;
  int runs = 3;
  bool keep = false;
  std::string root;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--mb" && i + 1 < argc) {
      mb = Must(ParseInt64(argv[++i]), "--mb");
    } else if (a == "--runs" && i + 1 < argc) {
      runs = static_cast<int>(Must(ParseInt64(argv[++i]), "--runs"));
    } else if (a == "--keep") {
      keep = true;
    } else if (a == "--dir" && i + 1 < argc) {
      root = argv[++i];
      keep = true;
    } else {
      Die("usage: zpk_bench [--mb N] [--runs N] [--keep] [--dir DIR]");
    }
  }
  if (root.empty()) {
    root = SystemTempDir() + "/zpk-bench-XXXXXX";
    if (::mkdtemp(root.data()) == nullptr) Die("mkdtemp");
  }
  packer::PackOptions o;
  o.source_dir = root + "/src";
  o.output_dir = root + "/pkg";
  o.threads = 2;
  packer::PackResult packed;
  double pack_s = -1;
  if (Exists(o.output_dir + "/package.json").value_or(false)) {
    packed.manifest = Must(packer::ReadJSONFile<packer::Manifest>(o.output_dir + "/manifest.json"), "manifest");
    packed.package = Must(packer::ReadJSONFile<packer::Package>(o.output_dir + "/package.json"), "package");
    std::printf("zpk_bench: the package in %s, %d runs\n", root.c_str(), runs);
  } else {
    std::printf("zpk_bench: %lld MB of content in %s, %d runs\n", static_cast<long long>(mb), root.c_str(), runs);
    MakeContent(o.source_dir, mb * 1000 * 1000);
    const auto p0 = Clock::now();
    packed = Must(packer::PackDirectory(o), "pack");
    pack_s = Seconds(p0, Clock::now());
  }
  const auto key_bytes = Must(HexDecode(packed.package.Key), "key");
  zpk::Key key{};
  std::copy(key_bytes.begin(), key_bytes.end(), key.begin());

  // The same XZ streams, decrypted, for the baseline.
  Must(MkdirAll(root + "/xz", 0755), "mkdir");
  std::vector<Chunk> chunks;
  int64_t compressed = 0;
  for (const auto& [content, entries] : packed.package.Files) {
    const auto& file = *std::find_if(packed.manifest.Files.begin(), packed.manifest.Files.end(),
                                     [&](const packer::ManifestFileEntry& e) { return e.Checksum == content; });
    for (const auto& e : entries) {
      Chunk c{JoinPath(o.output_dir, e.File), JoinPath(root + "/xz", e.File + ".xz"), file.Path, file.Size};
      const auto header = Must(zpk::SampleFileHeader(c.path), "header");
      const zpk::IV iv = Must(zpk::GetEncryptionIV(header), "iv");
      auto fd = Must(OpenFile(c.path, O_RDONLY), "open chunk");
      if (::lseek(fd.Get(), static_cast<off_t>(zpk::kHeaderLenV2), SEEK_SET) < 0) Die("seek");
      auto reader = Must(zpk::NewAES256DecryptReader(std::make_unique<zpk::FdReader>(fd.Get()), key, iv), "aes");
      const auto stream = Must(zpk::ReadAll(*reader), "decrypt");
      compressed += static_cast<int64_t>(stream.size());
      Must(WriteFile(c.xz, std::string_view(reinterpret_cast<const char*>(stream.data()), stream.size())), "write xz");
      chunks.push_back(std::move(c));
    }
  }
  int64_t content_bytes = 0;
  for (const auto& [content, entries] : packed.package.Files) {
    for (const auto& f : packed.manifest.Files) {
      if (f.Checksum == content) {
        content_bytes += f.Size;
        break;
      }
    }
  }
  std::printf("%.1f MB in %zu chunks of 1000 KB (xz + aes, ratio %.2f)", static_cast<double>(content_bytes) / 1e6,
              chunks.size(), static_cast<double>(compressed) / static_cast<double>(content_bytes));
  if (pack_s >= 0) std::printf(", packed in %.1f s with 2 threads", pack_s);
  std::printf("\n");

  std::vector<std::string> all_xz, half_a, half_b;
  for (size_t i = 0; i < chunks.size(); ++i) {
    all_xz.push_back(chunks[i].xz);
    (i % 2 == 0 ? half_a : half_b).push_back(chunks[i].xz);
  }

  std::vector<double> t_dechunk, t_xz1, t_unpack, t_xz2;
  std::vector<double> c_dechunk, c_xz1, c_unpack, c_xz2;
  const std::string out = root + "/out";
  for (int run = 0; run < runs; ++run) {
    (void)RemoveAll(out);
    Must(MkdirAll(out, 0755), "mkdir");
    auto a = Clock::now();
    double cpu = CpuSeconds(RUSAGE_SELF);
    for (const auto& c : chunks) {
      Must(zpk::Dechunk(c.path, JoinPath(out, c.output), key, {.max_output_size = c.output_size}), "dechunk");
    }
    t_dechunk.push_back(Seconds(a, Clock::now()));
    c_dechunk.push_back(CpuSeconds(RUSAGE_SELF) - cpu);

    (void)RemoveAll(out);
    Must(MkdirAll(out, 0755), "mkdir");
    a = Clock::now();
    cpu = CpuSeconds(RUSAGE_CHILDREN);
    WaitOk(StartXz(all_xz, out + "/all.bin"));
    t_xz1.push_back(Seconds(a, Clock::now()));
    c_xz1.push_back(CpuSeconds(RUSAGE_CHILDREN) - cpu);

    (void)RemoveAll(out);
    a = Clock::now();
    cpu = CpuSeconds(RUSAGE_SELF);
    {
      auto u =
          packer::NewUnpacker(out, 2, packed.package.Key, packer::UnpackOpts{&packed.manifest, &packed.package, false});
      for (const auto& c : chunks) Must(u->AddToQueue(c.path), "queue");
      u->Wait();
    }
    t_unpack.push_back(Seconds(a, Clock::now()));
    c_unpack.push_back(CpuSeconds(RUSAGE_SELF) - cpu);

    (void)RemoveAll(out);
    Must(MkdirAll(out, 0755), "mkdir");
    a = Clock::now();
    cpu = CpuSeconds(RUSAGE_CHILDREN);
    const pid_t pa = StartXz(half_a, out + "/a.bin");
    const pid_t pb = StartXz(half_b, out + "/b.bin");
    WaitOk(pa);
    WaitOk(pb);
    t_xz2.push_back(Seconds(a, Clock::now()));
    c_xz2.push_back(CpuSeconds(RUSAGE_CHILDREN) - cpu);
    std::printf("run %d: dechunk %.2f s, xz -dc %.2f s, unpacker(2) %.2f s, 2 x xz -dc %.2f s\n", run + 1,
                t_dechunk.back(), t_xz1.back(), t_unpack.back(), t_xz2.back());
  }

  const double mbytes = static_cast<double>(content_bytes) / 1e6;
  const double d1 = Median(t_dechunk), x1 = Median(t_xz1), u2 = Median(t_unpack), x2 = Median(t_xz2);
  const double cd1 = Median(c_dechunk), cx1 = Median(c_xz1), cu2 = Median(c_unpack), cx2 = Median(c_xz2);
  std::printf("\n%-30s %9s %7s %14s %7s\n", "medians", "MB/s", "ratio", "MB per CPU s", "ratio");
  std::printf("%-30s %9.1f %7s %14.1f\n", "xz -dc, 1 process (limit)", mbytes / x1, "", mbytes / cx1);
  std::printf("%-30s %9.1f %7.2f %14.1f %7.2f\n", "Dechunk xz+aes, 1 thread", mbytes / d1, x1 / d1, mbytes / cd1,
              cx1 / cd1);
  std::printf("%-30s %9.1f %7s %14.1f\n", "xz -dc, 2 processes (limit)", mbytes / x2, "", mbytes / cx2);
  std::printf("%-30s %9.1f %7.2f %14.1f %7.2f\n", "Unpacker, 2 threads", mbytes / u2, x2 / u2, mbytes / cu2, cx2 / cu2);
  std::printf("(ratio = ours / limit on the same streams, by wall time and by CPU time; the goal is at least 0.90)\n");

  if (!keep) (void)RemoveAll(root);
  return 0;
}

}  // namespace
}  // namespace orv::bench

int main(int argc, char** argv) { return orv::bench::Main(argc, argv); }
