/*
 * Turns a source folder into chunk files and the two records that describe them. PackDirectory
 * checks its options, lists the files through Walk, sorts and hashes them, and reduces them to
 * distinct contents. It cuts those into jobs, builds and writes the chunks, then has
 * Package::AddFiles read the written chunks back before the JSON records are saved. Hashing and
 * chunk building both run through ParallelFor, with tasks that write to separate slots or files
 * and share only the progress counter. The order matters: chunk names need the content checksums,
 * and package entries need the finished chunk files.
 */
#include "packer/pack.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include "base/digest.h"
#include "base/fs.h"
#include "base/strings.h"
#include "zpk/chunk.h"

namespace orv::packer {

namespace {

struct SourceFile {
  std::string rel;  // "/"-separated, relative to the source folder
  std::string abs;
  int64_t size = 0;
  // Empty after Walk; PackDirectory fills it in before it looks for equal contents.
  std::string checksum;
};

Status Walk(const std::string& root, const std::string& rel, std::vector<SourceFile>& out) {
  const std::string dir = rel.empty() ? root : JoinPath(root, rel);
  auto entries = ReadDir(dir);
  if (!entries) return Fail(entries.error());
  for (const auto& e : *entries) {
    const std::string child_rel = rel.empty() ? e.name : rel + "/" + e.name;
    const std::string child = JoinPath(root, child_rel);
    // Lstat does not follow links, so a symbolic link ends in the refusal below instead of being
    // packed as its target.
    auto info = Lstat(child);
    if (!info) return Fail(info.error());
    if (info->is_dir) {
      if (auto s = Walk(root, child_rel, out); !s) return s;
    } else if (info->is_regular) {
      out.push_back(SourceFile{child_rel, child, info->size, {}});
    } else {
      return Fail(fmt::format("cannot pack {}: not a regular file or folder", Quote(child)));
    }
  }
  return {};
}

// Runs fn(0..n-1) on `threads` threads; the first failure stops the rest and
// is returned.
Status ParallelFor(size_t n, int threads, const std::function<Status(size_t)>& fn) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mu;
  Status first;
  auto run = [&] {
    for (;;) {
      if (failed.load()) return;
      const size_t i = next.fetch_add(1);
      if (i >= n) return;
      if (auto s = fn(i); !s) {
        std::lock_guard lock(mu);
        // A Status is true on success, so only the first failure to get the lock is kept.
        if (first) first = s;
        failed = true;
        return;
      }
    }
  };
  // The calling thread works too, so one fewer is started: 8 threads for 3 items give a count of 3
  // and 2 new threads. With n of 0 the count is 1 and run returns at once.
  const size_t count = std::min<size_t>(static_cast<size_t>(std::max(threads, 1)), std::max<size_t>(n, 1));
  {
    // Leaving this block joins the pool, so `first` is read only after the other threads have
    // ended.
    std::vector<std::jthread> pool;
    for (size_t t = 1; t < count; ++t) pool.emplace_back(run);
    run();
  }
  return first;
}

// `out` must not be empty: all_of is true for an empty range, so the loop would not end.
Status DrawNonZero(std::span<uint8_t> out) {
  // All-zero keys and IVs mean "not set" to a reader, so they are drawn again.
  do {
    auto drawn = RandomBytes(out.size());
    if (!drawn) return Fail(drawn.error());
    std::copy(drawn->begin(), drawn->end(), out.begin());
  } while (std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; }));
  return {};
}

// Compares text only. The added "/" keeps "/a/bc" from counting as inside "/a/b"; the root needs
// its own case because adding "/" to it would give "//".
bool Inside(const std::string& path, const std::string& dir) {
  return path == dir || (dir == "/" ? true : path.starts_with(dir + "/"));
}

}  // namespace

Result<PackResult> PackDirectory(const PackOptions& o) {
  if (o.source_dir.empty()) return Fail("pack: the source folder is not set");
  if (o.output_dir.empty()) return Fail("pack: the output folder is not set");
  if (o.chunk_size_kb < 1 || o.chunk_size_kb > 65535) {
    return Fail(fmt::format("pack: chunk size must be between 1 and 65535 KB, got {}", o.chunk_size_kb));
  }
  if (o.header_version != 1 && o.header_version != 2) {
    return Fail(fmt::format("pack: header version must be 1 or 2, got {}", o.header_version));
  }
  if (o.threads < 0) return Fail(fmt::format("pack: thread count must not be negative, got {}", o.threads));
  auto src_info = Stat(o.source_dir);
  if (!src_info) return Fail(src_info.error());
  if (!src_info->is_dir) return Fail(fmt::format("pack: {} is not a folder", Quote(o.source_dir)));
  auto src_abs = AbsolutePath(o.source_dir);
  if (!src_abs) return Fail(src_abs.error());
  auto out_abs = AbsolutePath(o.output_dir);
  if (!out_abs) return Fail(out_abs.error());
  // Otherwise a later run would take the earlier chunk files for source content.
  if (Inside(*out_abs, *src_abs)) return Fail("pack: the output folder must not be inside the source folder");

  const int threads = o.threads > 0 ? o.threads : static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
  const int64_t chunk_size = static_cast<int64_t>(o.chunk_size_kb) * zpk::kChunkSizeUnit;

  std::vector<SourceFile> files;
  if (auto s = Walk(*src_abs, "", files); !s) return Fail(s.error());
  // Fixes the manifest order, and which path stands for a content shared by several files,
  // whatever order the folders were read in.
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.rel < b.rel; });

  if (auto s = ParallelFor(files.size(), threads,
                           [&](size_t i) -> Status {
                             // Each task writes only to its own element and the vector does not
                             // grow meanwhile, so no lock is needed.
                             auto sum = Sha1FileHex(files[i].abs);
                             if (!sum) return Fail(sum.error());
                             files[i].checksum = *sum;
                             return {};
                           });
      !s) {
    return Fail(s.error());
  }

  PackResult result;
  const auto now = static_cast<int64_t>(std::time(nullptr));
  result.manifest.Timestamp = now;
  result.manifest.Version = o.version_label;
  // Each distinct content once, in the order of its first path.
  std::vector<const SourceFile*> contents;
  std::map<std::string, size_t> content_of;
  for (const auto& f : files) {
    result.manifest.Files.push_back(ManifestFileEntry{f.rel, f.size, f.checksum});
    result.manifest.Size += f.size;
    // emplace succeeds only for a checksum not seen before. The stored pointers stay valid because
    // `files` is not changed from here on.
    if (f.size > 0 && content_of.emplace(f.checksum, contents.size()).second) contents.push_back(&f);
  }

  std::array<uint8_t, 32> key{};
  if (o.encrypt_aes) {
    if (auto s = DrawNonZero(key); !s) return Fail(s.error());
  }

  struct Job {
    size_t content;
    uint16_t index;
    uint16_t count;
  };
  std::vector<Job> jobs;
  int64_t total_bytes = 0;
  for (size_t c = 0; c < contents.size(); ++c) {
    // Rounds up: with chunks of 1,000,000 bytes, a content of 2,500,000 bytes gives (2,500,000 +
    // 999,999) / 1,000,000 = 3.
    const int64_t n = (contents[c]->size + chunk_size - 1) / chunk_size;
    // Index and count are kept in 16 bits, so the casts below would cut off a larger number.
    if (n > 65535) {
      return Fail(fmt::format("pack: {} needs {} chunks of {} KB, at most 65535 fit; choose a larger chunk size",
                              Quote(contents[c]->rel), n, o.chunk_size_kb));
    }
    for (int64_t i = 0; i < n; ++i) jobs.push_back(Job{c, static_cast<uint16_t>(i), static_cast<uint16_t>(n)});
    // Counts each distinct content once, so the total can be less than the manifest's Size.
    total_bytes += contents[c]->size;
  }
  // Large contents first, so one long file does not finish last on its own.
  std::stable_sort(jobs.begin(), jobs.end(),
                   [&](const Job& a, const Job& b) { return contents[a.content]->size > contents[b.content]->size; });

  if (auto s = MkdirAll(*out_abs, 0755); !s) return Fail(s.error());
  auto chunk_name = [&](size_t content, uint16_t index) {
    return fmt::format("{}_{}.zpk", contents[content]->checksum, index);
  };

  std::mutex progress_mu;
  int64_t done_bytes = 0;
  if (o.progress) o.progress(0, total_bytes);
  auto s = ParallelFor(jobs.size(), threads, [&](size_t j) -> Status {
    const Job& job = jobs[j];
    const SourceFile& f = *contents[job.content];
    const int64_t offset = static_cast<int64_t>(job.index) * chunk_size;
    // The last chunk holds what is left: for 2,500,000 bytes in chunks of 1,000,000, index 2
    // starts at 2,000,000 and gets 500,000 bytes.
    std::vector<uint8_t> data(static_cast<size_t>(std::min(chunk_size, f.size - offset)));
    {
      auto fd = OpenFile(f.abs, O_RDONLY);
      if (!fd) return Fail(fd.error());
      if (auto r = ReadAt(fd->Get(), data, offset, f.abs); !r) return r;
    }
    zpk::ChunkParams params;
    params.version = static_cast<uint8_t>(o.header_version);
    params.compression = o.compress_xz ? zpk::CompressionType::kXZ : zpk::CompressionType::kNone;
    params.encryption = o.encrypt_aes ? zpk::EncryptionType::kAES256 : zpk::EncryptionType::kNone;
    auto digest = HexDecode(f.checksum);
    if (!digest || digest->size() != params.completed_checksum.size()) return Fail("pack: bad content checksum");
    // Each chunk carries the checksum of the whole content, not of its own part.
    std::copy(digest->begin(), digest->end(), params.completed_checksum.begin());
    params.number_of_chunks = job.count;
    params.chunk_size_kb = static_cast<uint16_t>(o.chunk_size_kb);
    params.index = job.index;
    if (o.encrypt_aes) {
      params.key = key;
      if (auto r = DrawNonZero(params.iv); !r) return r;
    }
    auto chunk = zpk::BuildChunk(params, data);
    if (!chunk) return Fail(chunk.error());
    const std::string path = JoinPath(*out_abs, chunk_name(job.content, job.index));
    if (auto r = WriteFile(path, std::string_view(reinterpret_cast<const char*>(chunk->data()), chunk->size()), 0644);
        !r) {
      return r;
    }
    if (o.progress) {
      // Held during the callback as well, so calls come one at a time and done_bytes never goes
      // backwards between them.
      std::lock_guard lock(progress_mu);
      done_bytes += static_cast<int64_t>(data.size());
      o.progress(done_bytes, total_bytes);
    }
    return {};
  });
  if (!s) return Fail(s.error());

  Package& pkg = result.package;
  pkg.Timestamp = now;
  pkg.Version = o.version_label;
  pkg.ID = o.package_id;
  if (pkg.ID.empty()) {
    std::array<uint8_t, 16> id{};
    if (auto r = DrawNonZero(id); !r) return Fail(r.error());
    pkg.ID = HexEncode(std::span<const uint8_t>(id));
  }
  if (o.encrypt_aes) pkg.Key = HexEncode(std::span<const uint8_t>(key));
  for (size_t c = 0; c < contents.size(); ++c) {
    const int64_t n = (contents[c]->size + chunk_size - 1) / chunk_size;
    std::vector<std::string> paths;
    paths.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) paths.push_back(JoinPath(*out_abs, chunk_name(c, static_cast<uint16_t>(i))));
    // AddFiles takes sizes and checksums from the written files, so the entries describe the
    // chunks as stored, not the source bytes.
    if (auto r = pkg.AddFiles(contents[c]->checksum, paths); !r) return Fail(r.error());
  }
  // A package without chunk files still gets the hash of no keys.
  if (contents.empty()) {
    // With no paths the loop in AddFiles does not run, so no empty key enters Files and only the
    // hash is set.
    if (auto r = pkg.AddFiles("", {}); !r) return Fail(r.error());
  }

  if (auto r = WriteJSONFile(JoinPath(*out_abs, "manifest.json"), result.manifest); !r) return Fail(r.error());
  if (auto r = WriteJSONFile(JoinPath(*out_abs, "package.json"), result.package); !r) return Fail(r.error());
  return result;
}

}  // namespace orv::packer
