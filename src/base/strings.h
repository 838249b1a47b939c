// Small text helpers shared by every module: number parsing with one error
// text, quoting, hex, splitting and trimming.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orv {

// Decimal signed 64-bit integer: an optional sign then digits, nothing else.
// Errors read `parsing "abc": invalid syntax` or `parsing "9…": value out of range`.
Result<int64_t> ParseInt64(std::string_view text);
Result<int32_t> ParseInt32(std::string_view text);
// Kinds the two number errors are wrapped under.
extern const Error ErrSyntax;
extern const Error ErrRange;

// A double-quoted text with backslash escapes for quotes, backslashes and
// control characters; invalid UTF-8 bytes appear as \xNN.
std::string Quote(std::string_view text);

std::string HexEncode(std::span<const uint8_t> bytes);
std::string HexEncode(std::string_view bytes);
// Even-length hexadecimal text of either case.
Result<std::vector<uint8_t>> HexDecode(std::string_view text);
// The value of one hexadecimal digit (either case), or -1.
int HexDigitValue(char c);

// Standard base64 (RFC 4648 alphabet, "=" padding).
std::string Base64Encode(std::string_view bytes);
// Only the canonical form reads: padded to a multiple of four, no white space,
// no bits set past the data. Keys and signatures compare by their text too.
Result<std::string> Base64Decode(std::string_view text);

std::string ToLower(std::string_view text);
// A size as a person reads it, in the units of 1000 the system counts in:
// "512 bytes", "13 KB", "4.5 MB", "1.20 GB".
std::string ReadableBytes(int64_t bytes);
std::string_view TrimSpace(std::string_view text);
std::vector<std::string> Split(std::string_view text, std::string_view sep);
bool StartsWith(std::string_view text, std::string_view prefix);
bool EndsWith(std::string_view text, std::string_view suffix);

}  // namespace orv
