// orvanta-pack: the publisher's packaging tool. Packs a folder into chunk
// files plus "manifest.json" and "package.json", unpacks such a package
// through the launcher's own unpacker, and shows a chunk file's header.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stop_token>
#include <thread>

#include "args.h"
#include "base/digest.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/strings.h"
#include "packer/manifest.h"
#include "packer/pack.h"
#include "packer/unpacker.h"
#include "progress.h"
#include "zpk/header.h"

namespace orv::tools {
namespace {

// Exit status 1 means the work itself failed; 2 means the command line was wrong, or that Unpack
// was given a key it could not use.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The defaults and limits in this text are written by hand. They repeat the arguments of the
// IntOption and ChoiceOption calls in Pack and Unpack, so a change there must be made here too.
constexpr const char* kUsage = R"(usage:
  orvanta-pack [pack] [options] <source-folder> <output-folder>
      Packs every file below <source-folder> into <output-folder>: the chunk
      files, "manifest.json" and "package.json" (which holds the key).
      --chunk-size-kb N     chunk size in units of 1000 bytes, 1 to 65535 (1000)
      --header-version V    chunk header version, 1 or 2 (2)
      --compression C       none or xz (xz)
      --encryption E        none or aes (aes: a random key per package)
      --version LABEL       version label of the manifest and package
      --package-id ID       package id (random when not given)
      --threads N           worker threads, 0 for one per processor (0)
      --quiet               no progress lines
  orvanta-pack unpack [options] <package.json> <manifest.json> <chunk-folder> <target-folder>
      Rebuilds the files of the manifest in <target-folder> and checks them.
      --threads N           unpacking threads, 0 for one per processor (2)
      --key HEX             key to use instead of the package's own
      --quiet               no progress lines
  orvanta-pack inspect <chunk.zpk>...
      Prints the header of each chunk file.
)";

void Err(const std::string& message) { WriteAll(STDERR_FILENO, "orvanta-pack: " + message + "\n"); }

int UsageError(const std::string& message) {
  Err(message);
  WriteAll(STDERR_FILENO, "run \"orvanta-pack help\" for the usage\n");
  return kExitUsage;
}

// Reads and checks every option before the packer is called, so a usage mistake returns 2 with no
// packing started. A failure inside PackDirectory returns 1.
int Pack(const std::vector<std::string>& args) {
  auto a = ParseArgs(
      args, {"chunk-size-kb", "header-version", "compression", "encryption", "version", "package-id", "threads"},
      {"quiet"});
  if (!a) return UsageError(a.error().Message());
  if (a->positional.size() != 2) return UsageError("pack needs <source-folder> and <output-folder>");
  auto chunk_kb = IntOption(*a, "chunk-size-kb", 1000, 1, 65535);
  if (!chunk_kb) return UsageError(chunk_kb.error().Message());
  auto version = IntOption(*a, "header-version", 2, 1, 2);
  if (!version) return UsageError(version.error().Message());
  auto compression = ChoiceOption(*a, "compression", "xz", {"none", "xz"});
  if (!compression) return UsageError(compression.error().Message());
  auto encryption = ChoiceOption(*a, "encryption", "aes", {"none", "aes"});
  if (!encryption) return UsageError(encryption.error().Message());
  auto threads = IntOption(*a, "threads", 0, 0, 1024);
  if (!threads) return UsageError(threads.error().Message());

  ProgressLine progress("packed", a->flags.contains("quiet"));
  packer::PackOptions o;
  o.source_dir = a->positional[0];
  o.output_dir = a->positional[1];
  o.chunk_size_kb = *chunk_kb;
  o.header_version = *version;
  o.compress_xz = *compression == "xz";
  o.encrypt_aes = *encryption == "aes";
  // The label and the id are set only when given; otherwise the defaults of PackOptions stand.
  if (auto it = a->options.find("version"); it != a->options.end()) o.version_label = it->second;
  if (auto it = a->options.find("package-id"); it != a->options.end()) o.package_id = it->second;
  o.threads = *threads;
  // The callback captures progress by reference, so progress has to stay alive until PackDirectory
  // returns.
  o.progress = [&](int64_t done, int64_t total) { progress.Update(done, total, "bytes"); };
  auto r = packer::PackDirectory(o);
  if (!r) {
    Err(r.error().Message());
    return kExitFailure;
  }
  size_t chunks = 0;
  // Files maps each distinct content to the list of its chunks. Two contents with 3 and 1 entries
  // therefore count as 2 distinct contents and 4 chunk files.
  for (const auto& [key, entries] : r->package.Files) chunks += entries.size();
  Printf("packed {} files ({} bytes, {} distinct contents) into {} chunk files ({} bytes) in {}\n",
         r->manifest.Files.size(), r->manifest.Size, r->package.Files.size(), chunks, r->package.Size,
         a->positional[1]);
  return 0;
}

// Creates the empty files (they have no chunks) and checks every file's size
// and digest; returns the number of files that do not match.
size_t FinishAndVerify(const packer::Manifest& m, const std::string& target) {
  size_t bad = 0;
  for (const auto& e : m.Files) {
    // This test comes before the path is joined to the target, so an entry that fails it is
    // neither created nor read. It still counts as bad, which makes the whole run fail.
    if (!IsLocalPath(e.Path)) {
      Err(fmt::format("skipped {}: the path leads outside the target folder", Quote(e.Path)));
      ++bad;
      continue;
    }
    const std::string path = JoinPath(target, e.Path);
    // No queued chunk would ever bring an empty file into being, so it is made here, parent
    // folders first. O_TRUNC clears content left by an earlier run. The new file then goes through
    // the same check as the others.
    if (e.Size == 0) {
      if (auto s = MkdirAll(DirName(path), 0755); !s) {
        Err(s.error().Message());
        ++bad;
        continue;
      }
      auto fd = OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (!fd) {
        Err(fd.error().Message());
        ++bad;
        continue;
      }
    }
    auto st = Stat(path);
    auto sum = Sha1FileHex(path);
    // Both results are tested before they are dereferenced. A file that is missing or unreadable
    // is thus reported like one with wrong content, and each entry adds at most one to the count.
    if (!st || !sum || st->size != e.Size || *sum != e.Checksum) {
      Err(fmt::format("{} was not rebuilt correctly", Quote(e.Path)));
      ++bad;
    }
  }
  return bad;
}

// Runs in a fixed order: read both JSON files, create the target, set the key, queue the chunks,
// wait for the workers, then check the files. A chunk skipped while queuing is reported but does
// not end the run or set the exit status by itself; the final check of the files against the
// manifest decides that.
int Unpack(const std::vector<std::string>& args) {
  auto a = ParseArgs(args, {"threads", "key"}, {"quiet"});
  if (!a) return UsageError(a.error().Message());
  if (a->positional.size() != 4) {
    return UsageError("unpack needs <package.json> <manifest.json> <chunk-folder> <target-folder>");
  }
  auto threads = IntOption(*a, "threads", 2, 0, 1024);
  if (!threads) return UsageError(threads.error().Message());
  auto pkg = packer::ReadJSONFile<packer::Package>(a->positional[0]);
  if (!pkg) {
    Err(fmt::format("cannot read the package {}: {}", Quote(a->positional[0]), pkg.error().Message()));
    return kExitFailure;
  }
  auto manifest = packer::ReadJSONFile<packer::Manifest>(a->positional[1]);
  if (!manifest) {
    Err(fmt::format("cannot read the manifest {}: {}", Quote(a->positional[1]), manifest.error().Message()));
    return kExitFailure;
  }
  const std::string& chunk_dir = a->positional[2];
  const std::string& target = a->positional[3];
  if (auto s = MkdirAll(target, 0755); !s) {
    Err(s.error().Message());
    return kExitFailure;
  }
  std::string key = pkg->Key;
  if (auto it = a->options.find("key"); it != a->options.end()) key = it->second;

  // The manifest and the package are handed over by address. Both are declared before u and so are
  // destroyed after it; keep that order.
  auto u = packer::NewUnpacker(target, *threads, "", packer::UnpackOpts{&*manifest, &*pkg, false});
  // The key is set before the first chunk is queued, so a rejected key ends the run with nothing
  // unpacked.
  if (auto s = u->SetEncryptionKey(key); !s) {
    Err(fmt::format("bad key: {}", s.error().Message()));
    return kExitUsage;
  }
  size_t queued = 0;
  for (const auto& [content, entries] : pkg->Files) {
    for (const auto& e : entries) {
      // Chunk names come from the package file and are joined to the chunk folder, so they must be
      // bare names. For example, "a/b.zpk" differs from its base name "b.zpk" and is skipped; "."
      // and ".." are ruled out by name.
      if (BaseName(e.File) != e.File || e.File == "." || e.File == "..") {
        Err(fmt::format("skipped chunk {}: a chunk file name has no folder part", Quote(e.File)));
        continue;
      }
      if (auto s = u->AddToQueue(JoinPath(chunk_dir, e.File)); !s) {
        Err(fmt::format("skipped chunk {}: {}", e.File, s.error().Message()));
        continue;
      }
      // Counts accepted chunks only. This is the total in the progress lines and the number in the
      // closing summary.
      ++queued;
    }
  }

  ProgressLine progress("unpacked", a->flags.contains("quiet"));
  {
    // The inner block sets the lifetime of the reporter thread. When it ends, the jthread
    // destructor asks the thread to stop and joins it, so no progress line can follow the summary.
    // The mutex and the condition variable are declared first because they must outlive the thread
    // that waits on them.
    std::mutex mu;
    std::condition_variable_any cv;
    std::jthread reporter([&](std::stop_token stop) {
      std::unique_lock lock(mu);
      // The predicate is constantly false, so wait_for returns false both after 250 ms and on a
      // stop request. The loop therefore ends through the stop test in its body, and the stop
      // token cuts the last wait short. Polling four times a second does not print that often,
      // since ProgressLine limits the lines itself.
      while (!cv.wait_for(lock, stop, std::chrono::milliseconds(250), [] { return false; })) {
        if (stop.stop_requested()) return;
        progress.Update(u->GetQueueIndex(), static_cast<int64_t>(queued), "chunks");
      }
    });
    u->Wait();
  }

  // The check reads the rebuilt files, so it has to come after Wait has returned.
  const size_t bad = FinishAndVerify(*manifest, target);
  Printf("unpacked {} chunk files into {} files in {}\n", queued, manifest->Files.size(), target);
  if (bad > 0) {
    Err(fmt::format("{} of {} files did not come out right", bad, manifest->Files.size()));
    return kExitFailure;
  }
  return 0;
}

std::string HexOf(std::span<const uint8_t> b) { return HexEncode(b); }

// Handles each file on its own: an unreadable header is reported and the loop moves on to the next
// file. The exit status is 1 if at least one file failed, even when later ones were printed.
int Inspect(const std::vector<std::string>& args) {
  auto a = ParseArgs(args, {}, {});
  if (!a) return UsageError(a.error().Message());
  if (a->positional.empty()) return UsageError("inspect needs at least one chunk file");
  int rc = 0;
  for (const std::string& path : a->positional) {
    auto sample = zpk::SampleFileHeader(path);
    if (!sample) {
      Err(fmt::format("{}: {}", path, sample.error().Message()));
      rc = kExitFailure;
      continue;
    }
    const std::span<const uint8_t> hb(*sample);
    // This is the header read whose failure is handled. An error skips the file before the fields
    // below are taken from the header, and the message carries the version byte to help explain
    // it.
    auto compression = zpk::GetCompressionType(hb);
    if (!compression) {
      Err(fmt::format("{}: version {}: {}", path, (*sample)[0], compression.error().Message()));
      rc = kExitFailure;
      continue;
    }
    const uint8_t version = (*sample)[0];
    const auto count = *zpk::GetNumberOfChunks(hb);
    const auto kb = *zpk::GetChunkSizeKB(hb);
    const auto index = *zpk::GetIndex(hb);
    const auto encryption = *zpk::GetEncryptionType(hb);
    const auto iv = *zpk::GetEncryptionIV(hb);
    auto st = Stat(path);
    const int64_t header_len = static_cast<int64_t>(zpk::HeaderLength(version));
    // A value that matches no enumerator drops out of the switch and is shown as "unknown", next
    // to its number in the output.
    const auto compression_name = [](zpk::CompressionType c) {
      switch (c) {
        case zpk::CompressionType::kNone:
          return "none";
        case zpk::CompressionType::kXZ:
          return "xz";
      }
      return "unknown";
    };
    const auto encryption_name = [](zpk::EncryptionType e) {
      switch (e) {
        case zpk::EncryptionType::kNone:
          return "none";
        case zpk::EncryptionType::kAES256:
          return "aes-256-cbc";
      }
      return "unknown";
    };
    std::string out = fmt::format("file: {}\n", path);
    out += fmt::format("version: {} (header {} bytes)\n", version, header_len);
    out += fmt::format("compression: {} ({})\n", static_cast<int>(*compression), compression_name(*compression));
    out += fmt::format("encryption: {} ({})\n", static_cast<int>(encryption), encryption_name(encryption));
    // The checksum is the 20 bytes at offsets 2 to 21 of the header.
    out += fmt::format("completed checksum: {}\n", HexOf(std::span<const uint8_t>(sample->data() + 2, 20)));
    out += fmt::format("number of chunks: {}\n", count);
    out += fmt::format("chunk size: {} KB ({} bytes)\n", kb, static_cast<int64_t>(kb) * zpk::kChunkSizeUnit);
    // The offset is where this chunk starts in the source content. With units of 1000 bytes, index
    // 3 and a size of 1000 give 3,000,000. The product is widened to 64 bits first, because index
    // 4000 would already give 4,000,000,000, too much for a 32-bit int.
    out += fmt::format("index: {} (offset {})\n", index, static_cast<int64_t>(index) * kb * zpk::kChunkSizeUnit);
    // Indexes start at 0, so with a count of 5 the last chunk has index 4. The cast turns a count
    // of 0 into 65535 instead of -1, so index 0 is not called the last chunk then.
    out += fmt::format("last chunk: {}\n", static_cast<uint16_t>(count - 1) == index ? "yes" : "no");
    out += fmt::format("encryption iv: {}\n", HexOf(iv));
    if (auto sum = zpk::GetSourceChunkChecksum(hb); sum) out += fmt::format("source chunk checksum: {}\n", HexOf(*sum));
    if (st) {
      // A file shorter than its header shows a payload of 0 instead of a negative number, and the
      // next line adds a warning.
      out += fmt::format("payload: {} bytes\n", st->size >= header_len ? st->size - header_len : 0);
      if (st->size < header_len) out += "warning: the file is shorter than its header\n";
    }
    if (a->positional.size() > 1) out += "\n";
    PrintText(out);
  }
  return rc;
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return UsageError("nothing to do");
  const std::string cmd = args.front();
  if (cmd == "help" || cmd == "--help" || cmd == "-h") {
    PrintText(kUsage);
    return 0;
  }
  if (cmd == "unpack") return Unpack({args.begin() + 1, args.end()});
  if (cmd == "inspect") return Inspect({args.begin() + 1, args.end()});
  if (cmd == "pack") return Pack({args.begin() + 1, args.end()});
  // The word "pack" may be left out: a leading option, or two or more arguments, means a pack run,
  // so "src out" packs src. A single plain word is reported as an unknown command. The named
  // commands are matched first, so a source folder called "unpack" needs the explicit "pack"
  // before it.
  if (cmd.starts_with("-") || args.size() >= 2) return Pack(args);
  return UsageError(fmt::format("unknown command {}", Quote(cmd)));
}

}  // namespace
}  // namespace orv::tools

int main(int argc, char** argv) { return orv::tools::Main(argc, argv); }
