// Steam's binary key-value format, the subset found in a user's shortcut
// list: a tree of records holding objects, strings and 32-bit integers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orv::steam::vdf {

inline constexpr uint8_t kTypeObject = 0x00;
inline constexpr uint8_t kTypeString = 0x01;
inline constexpr uint8_t kTypeInt = 0x02;
inline constexpr uint8_t kTypeEnd = 0x08;

// One record; only the value that matches Type means anything. Keys and
// strings are byte strings, taken and written as they are.
struct Record {
  uint8_t Type = kTypeObject;
  std::string Key;
  std::string String;
  uint32_t Int = 0;
  std::vector<Record> Object;

  // The record's encoding; an end marker encodes as nothing, because the
  // writer closes every object itself.
  [[nodiscard]] std::string Bytes() const;

  static Record NewObject(std::string key, std::vector<Record> children = {});
  static Record NewString(std::string key, std::string value);
  static Record NewInt(std::string key, uint32_t value);
  friend bool operator==(const Record&, const Record&) = default;
};

// Objects deeper than this are refused. Shortcut files nest three levels; the
// bound keeps a hostile file from exhausting the stack.
inline constexpr int kMaxDepth = 256;

// Children one object may hold: the 50000th fails the read.
inline constexpr size_t kMaxReadsPerObject = 50000;

// Reads exactly one record from the start of `data`; what follows it (the
// file's closing 0x08 included) is not looked at. Ends of data in the middle
// of the tree fail with ErrEOF (or ErrUnexpectedEOF inside an integer).
Result<Record> Parse(std::string_view data);

// Reads the root record of a file; any failure yields no record at all.
Result<Record> ReadFile(const std::string& path);

// Creates or truncates the file (rw for everyone before the umask) and writes
// the record followed by the closing byte 0x08. Null fails with "record is
// nil"; a key or string holding a zero byte is refused before anything is
// written, since it could not be read back.
Status WriteFile(const std::string& path, const Record* record);

}  // namespace orv::steam::vdf
