/*
 * Converts between text and numbers, hex, base64 and quoted forms, and offers small trimming,
 * splitting and size-formatting helpers. The functions keep no state between calls and look at
 * bytes, not at the locale. The parsers and decoders are strict: they return an Error instead of a
 * partial result, and pass the offending text through Quote so that control characters can't
 * garble the message.
 */
#include "base/strings.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace orv {

// The header's extern declarations give these constants external linkage; a namespace-scope const
// would otherwise be private to this source.
const Error ErrSyntax = Error::Kind("invalid syntax");
const Error ErrRange = Error::Kind("value out of range");

namespace {
// Checks the syntax by hand first, so that a from_chars failure afterwards can only mean the
// number does not fit Int.
template <class Int>
Result<Int> ParseSigned(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  // Takes off one sign at most: "--5" leaves "-5", which the digit check refuses.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // An empty text or a lone sign has no digits and is a syntax error.
  bool ok = !digits.empty();
  for (char c : digits) ok = ok && c >= '0' && c <= '9';
  if (!ok) return Fail(Error::Join(Error::New(fmt::format("parsing {}", Quote(text))), ErrSyntax));
  // from_chars accepts a leading '-' only; feed it the sign we took off.
  std::string buf = negative ? "-" + std::string(digits) : std::string(digits);
  Int v{};
  // Parsing the sign along with the digits lets the minimum through: "-2147483648" fits int32_t,
  // while "2147483648" is out of range.
  auto [p, ec] = std::from_chars(buf.data(), buf.data() + buf.size(), v);
  if (ec == std::errc::result_out_of_range || p != buf.data() + buf.size()) {
    return Fail(Error::Join(Error::New(fmt::format("parsing {}", Quote(text))), ErrRange));
  }
  return v;
}
}  // namespace

Result<int64_t> ParseInt64(std::string_view text) { return ParseSigned<int64_t>(text); }
Result<int32_t> ParseInt32(std::string_view text) { return ParseSigned<int32_t>(text); }

std::string Quote(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\x{:02x}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Keep a well-formed UTF-8 sequence as it is; escape stray bytes.
    size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    // The lead byte gave the length: 0xC3 means 2, 0xE2 means 3, 0xF0 means 4, and a stray
    // continuation byte 0. The bounds test must come before the loop that reads s[i + k].
    bool valid = len != 0 && i + len <= s.size();
    for (size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(s[i + k]) >> 6) == 0x2;
    if (valid) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      // Only this byte is consumed, so the next is judged on its own: E2 followed by "A" gives
      // \xe2A.
      out += fmt::format("\\x{:02x}", c);
      ++i;
    }
  }
  out += '"';
  return out;
}

std::string HexEncode(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

std::string HexEncode(std::string_view bytes) {
  // Viewing the bytes as unsigned keeps `b >> 4` within the 16 digits for values of 0x80 and up.
  return HexEncode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::vector<uint8_t>> HexDecode(std::string_view text) {
  const auto val = HexDigitValue;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  // Stops before an unpaired last character, which is handled below. A bad digit there is reported
  // ahead of the odd length: "abz" blames "z", "abc" the length.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = val(text[i]);
    const int lo = val(text[i + 1]);
    if (hi < 0) return Fail(fmt::format("invalid hexadecimal byte {}", Quote(text.substr(i, 1))));
    if (lo < 0) return Fail(fmt::format("invalid hexadecimal byte {}", Quote(text.substr(i + 1, 1))));
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  if (text.size() % 2 != 0) {
    if (val(text.back()) < 0)
      return Fail(fmt::format("invalid hexadecimal byte {}", Quote(text.substr(text.size() - 1))));
    return Fail("odd length hexadecimal text");
  }
  return out;
}

namespace {
constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Four characters for each group of three bytes, started or full: 1 byte gives (1 + 2) / 3 * 4 =
  // 4.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t v = 0;
    // Missing bytes count as zero, and n bytes yield n + 1 characters before the padding. "M" is
    // 0x4D, so v = 0x4D0000 and the sextets 19 and 16 give "TQ==".
    for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0u);
    for (size_t k = 0; k < 4; ++k) out += k <= n ? kBase64Alphabet[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return Fail(fmt::format("base64 text of {} characters is not padded", text.size()));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    size_t pad = 0;
    // Padding is recognised only at the end of the last group. An "=" anywhere else, as in "T=Q=",
    // reaches Base64Value and is refused.
    if (last) {
      if (text[i + 3] == '=') ++pad;
      if (pad == 1 && text[i + 2] == '=') ++pad;
    }
    // Padded places add zero bits, so v always holds 24 bits. "TR==" gives 0x4D1000, whose low 16
    // bits are not zero, and is refused; "TQ==" gives 0x4D0000 and passes.
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      const int d = k < 4 - pad ? Base64Value(text[i + k]) : 0;
      if (d < 0) return Fail(fmt::format("invalid base64 character {}", Quote(text.substr(i + k, 1))));
      v = v << 6 | static_cast<uint32_t>(d);
    }
    // Padding leaves bits that must be zero for the text to be the one
    // encoding of its bytes.
    if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0)) return Fail("non-canonical base64 text");
    for (size_t k = 0; k < 3 - pad; ++k) out += static_cast<char>((v >> (16 - 8 * k)) & 0xFF);
  }
  return out;
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only ASCII letters change; the bytes of UTF-8 sequences stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view TrimSpace(std::string_view t) {
  // The result is a view into the caller's text and is valid only as long as that text.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!t.empty() && space(t.front())) t.remove_prefix(1);
  while (!t.empty() && space(t.back())) t.remove_suffix(1);
  return t;
}

std::vector<std::string> Split(std::string_view text, std::string_view sep) {
  std::vector<std::string> out;
  // find() with an empty separator would match at `start` forever, so the text is returned whole.
  if (sep.empty()) {
    out.emplace_back(text);
    return out;
  }
  size_t start = 0;
  while (true) {
    const size_t p = text.find(sep, start);
    if (p == std::string_view::npos) {
      // The rest is added even when empty: "a,,b" gives "a", "", "b", "a," gives "a", "", and an
      // empty text gives one empty string.
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, p - start));
    start = p + sep.size();
  }
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
bool EndsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

}  // namespace orv

namespace orv {

std::string ReadableBytes(int64_t bytes) {
  // A negative size reads as "0 bytes". The units are then tried from the largest down: 2340000 is
  // below 1e9 but reaches 1e6, so it reads "2.3 MB".
  const double b = static_cast<double>(std::max<int64_t>(bytes, 0));
  if (b >= 1e9) return fmt::format("{:.2f} GB", b / 1e9);
  if (b >= 1e6) return fmt::format("{:.1f} MB", b / 1e6);
  if (b >= 1e3) return fmt::format("{:.0f} KB", b / 1e3);
  return fmt::format("{:.0f} bytes", b);
}

}  // namespace orv
