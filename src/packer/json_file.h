// Reading and writing the records as JSON files: four spaces per level, a
// trailing line break, and <, > and & escaped so the files are safe to embed.
#pragma once

#include <string>

#include "base/error.h"
#include "base/fs.h"
#include "base/json.h"

namespace orv::packer {

// Writes the encoded value, creating missing parent folders (0750); the file
// is replaced as a whole (0666 before the umask), so a crash never leaves it
// cut short.
Status WriteJSONText(const std::string& path, const Result<std::string>& encoded);

template <class T>
Status WriteJSONFile(const std::string& path, const T& value) {
  return WriteJSONText(path, EncodeJson(value, JsonStyle{.indent = 4, .escape_html = true, .trailing_newline = true}));
}

// Reads and decodes a whole file; open, read and decode errors are returned.
template <class T>
Result<T> ReadJSONFile(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) return Fail(text.error());
  return DecodeJsonAs<T>(*text);
}

}  // namespace orv::packer
