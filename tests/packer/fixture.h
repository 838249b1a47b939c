// A small packed tree for the unpacker tests: real chunk files made by the
// packing code, plus the records that describe them.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/fs.h"
#include "packer/pack.h"
#include "test_util/temp_dir.h"

namespace orv::packer::testing {

inline std::string RandomText(size_t n, std::mt19937& rng) {
  static const char* kWords[] = {"krelon ", "map ", "texture\n", "shader ", "0xdeadbeef ", "<a&b> "};
  std::string s;
  while (s.size() < n) {
    s += kWords[rng() % std::size(kWords)];
    if (rng() % 4 == 0) s += static_cast<char>(rng());
  }
  s.resize(n);
  return s;
}

inline void PutFile(const std::string& root, const std::string& rel, const std::string& data) {
  const std::string path = JoinPath(root, rel);
  ASSERT_TRUE(MkdirAll(DirName(path), 0755));
  ASSERT_TRUE(WriteFile(path, data));
}

struct Packed {
  TempDir dir;
  std::string src;
  std::string chunks;
  std::string target;
  PackResult result;

  // Chunk file paths of every content, in package order.
  [[nodiscard]] std::vector<std::string> ChunkPaths() const {
    std::vector<std::string> out;
    for (const auto& [key, entries] : result.package.Files) {
      for (const auto& e : entries) out.push_back(JoinPath(chunks, e.File));
    }
    return out;
  }
};

inline PackOptions DefaultOptions(const Packed& p) {
  PackOptions o;
  o.source_dir = p.src;
  o.output_dir = p.chunks;
  o.chunk_size_kb = 1;
  o.threads = 2;
  o.version_label = "1.2.3";
  return o;
}

// Packs the files given as (path, content) pairs.
inline void PackFiles(Packed& p, const std::vector<std::pair<std::string, std::string>>& files,
                      const std::function<void(PackOptions&)>& adjust = {}) {
  p.src = p.dir.Path() + "/src";
  p.chunks = p.dir.Path() + "/chunks";
  p.target = p.dir.Path() + "/target";
  ASSERT_TRUE(MkdirAll(p.src, 0755));
  for (const auto& [rel, data] : files) PutFile(p.src, rel, data);
  PackOptions o = DefaultOptions(p);
  if (adjust) adjust(o);
  auto r = PackDirectory(o);
  ASSERT_TRUE(r) << r.error().Message();
  p.result = *r;
}

}  // namespace orv::packer::testing
