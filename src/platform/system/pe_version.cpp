/*
 * Extracts the product version text from a program image, held in memory or read piece by piece
 * from an open file. The image's first bytes decide the path. An ELF file is searched for its
 * version note through the section table. Any other file is taken as PE: its headers lead to the
 * resource section, the version resource is copied out, and its block tree is queried twice,
 * because the translation found first names the string table that holds the version. Offsets and
 * sizes come from the file itself, so reads go through a bounds check.
 */
#include "platform/system/pe_version.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "base/strings.h"

namespace orv {
namespace {

// System texts of the failures the Windows version functions report.
constexpr std::string_view kBadFormat = "%1 is not a valid Win32 application.";
constexpr std::string_view kNoResource = "The specified resource type cannot be found in the image file.";
constexpr std::string_view kFileNotFound = "The system cannot find the file specified.";

constexpr uint16_t kVersionResourceType = 16;
constexpr size_t kMaxSections = 96;
constexpr int kMaxBlockDepth = 8;

// Random access to the file's bytes: a span in memory, or a descriptor read
// at offsets so that a large program file is never loaded whole and a file
// that shrinks meanwhile yields short reads, not a crash.
class Image {
 public:
  // Leaves fd_ at -1, which is how Read tells memory from a descriptor. Neither constructor takes
  // ownership, so the buffer or the descriptor must outlive the Image.
  explicit Image(std::span<const uint8_t> d) : d_(d), size_(d.size()) {}
  Image(int fd, size_t size) : fd_(fd), size_(size) {}
  [[nodiscard]] size_t size() const { return size_; }
  // Subtracts instead of adding so that a huge offset or length cannot wrap round. With size_ 10,
  // offset 8 and length 4, only 2 bytes remain and the answer is false.
  [[nodiscard]] bool Has(size_t off, size_t len) const { return off <= size_ && size_ - off >= len; }
  bool Read(size_t off, uint8_t* out, size_t len) const {
    if (!Has(off, len)) return false;
    if (fd_ < 0) {
      std::copy_n(d_.data() + off, len, out);
      return true;
    }
    return ReadAt(fd_, std::span<uint8_t>(out, len), static_cast<int64_t>(off), "").has_value();
  }
  bool U16(size_t off, uint16_t& v) const {
    uint8_t b[2];
    if (!Read(off, b, 2)) return false;
    v = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return true;
  }
  bool U32(size_t off, uint32_t& v) const {
    uint8_t b[4];
    if (!Read(off, b, 4)) return false;
    // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
    // fit a signed int.
    v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
        (static_cast<uint32_t>(b[3]) << 24);
    return true;
  }

 private:
  std::span<const uint8_t> d_;
  int fd_ = -1;
  size_t size_ = 0;
};

// Version resources are a few kilobytes; anything far larger is not one.
constexpr size_t kMaxVersionResource = 16 * 1024 * 1024;

struct Section {
  uint32_t va, vsize, raw_size, raw_ptr;
};

struct Pe {
  std::vector<Section> sections;
  uint32_t rsrc_rva = 0, rsrc_size = 0;
};

// Walks from the DOS header to the PE signature, the COFF header, the optional header and the
// section table. A file that is not PE or is cut short gives nothing. A missing resource directory
// is no failure: rsrc_rva stays 0 and FindVersionResource finds nothing, so the caller can report
// the two cases differently.
std::optional<Pe> ParseHeaders(const Image& img) {
  uint16_t mz = 0;
  uint32_t lfanew = 0;
  if (!img.U16(0, mz) || mz != 0x5a4d || !img.U32(0x3c, lfanew)) return std::nullopt;
  uint32_t sig = 0;
  if (!img.U32(lfanew, sig) || sig != 0x00004550) return std::nullopt;
  const size_t coff = size_t{lfanew} + 4;
  uint16_t nsections = 0, opt_size = 0, magic = 0;
  if (!img.U16(coff + 2, nsections) || !img.U16(coff + 16, opt_size)) return std::nullopt;
  const size_t opt = coff + 20;
  if (!img.U16(opt, magic)) return std::nullopt;
  size_t count_off = 0, dirs_off = 0;
  // PE32+ stores several optional header fields in 8 bytes instead of 4, which moves the directory
  // count from offset 92 to 108.
  if (magic == 0x10b) {
    count_off = opt + 92;
    dirs_off = opt + 96;
  } else if (magic == 0x20b) {
    count_off = opt + 108;
    dirs_off = opt + 112;
  } else {
    return std::nullopt;
  }
  Pe pe;
  uint32_t ndirs = 0;
  if (!img.U32(count_off, ndirs)) return std::nullopt;
  // The resource table is the third data directory; it must lie inside the optional header.
  if (ndirs > 2 && dirs_off + 3 * 8 <= opt + opt_size) {
    if (!img.U32(dirs_off + 16, pe.rsrc_rva) || !img.U32(dirs_off + 20, pe.rsrc_size)) return std::nullopt;
  }
  if (nsections > kMaxSections) return std::nullopt;
  // The section table starts where the declared optional header ends. With opt_size 240, the first
  // 40-byte entry lies at opt + 240 and the second at opt + 280.
  const size_t table = opt + opt_size;
  for (size_t i = 0; i < nsections; ++i) {
    const size_t s = table + i * 40;
    Section sec{};
    if (!img.U32(s + 8, sec.vsize) || !img.U32(s + 12, sec.va) || !img.U32(s + 16, sec.raw_size) ||
        !img.U32(s + 20, sec.raw_ptr)) {
      return std::nullopt;
    }
    pe.sections.push_back(sec);
  }
  return pe;
}

// File offset of an address of the loaded image, if some section holds it in the file.
std::optional<size_t> RvaToOffset(const Pe& pe, const Image& img, uint32_t rva, size_t len) {
  for (const Section& s : pe.sections) {
    // A section may be larger in memory than in the file or the other way round; the larger size
    // decides whether it owns the address.
    const uint64_t span = std::max(s.vsize, s.raw_size);
    if (rva >= s.va && rva - uint64_t{s.va} < span) {
      const uint64_t delta = rva - s.va;
      // Bytes past raw_size have no place in the file. Within it, address 0x3010 in a section with
      // va 0x3000 and raw_ptr 0x1200 gives delta 0x10 and file offset 0x1210.
      if (delta + len > s.raw_size) return std::nullopt;
      const uint64_t off = uint64_t{s.raw_ptr} + delta;
      if (!img.Has(static_cast<size_t>(off), len)) return std::nullopt;
      return static_cast<size_t>(off);
    }
  }
  return std::nullopt;
}

// The version resource's bytes: the first name and first language under type 16.
std::optional<std::vector<uint8_t>> FindVersionResource(const Pe& pe, const Image& img) {
  if (pe.rsrc_rva == 0 || pe.rsrc_size < 16) return std::nullopt;
  const auto base = RvaToOffset(pe, img, pe.rsrc_rva, 16);
  if (!base) return std::nullopt;
  // Entry offsets are relative to the start of the resource section.
  auto entries = [&](size_t dir_off, uint16_t& named, uint16_t& ids) {
    return img.U16(dir_off + 12, named) && img.U16(dir_off + 14, ids);
  };
  size_t dir = *base;
  uint16_t named = 0, ids = 0;
  if (!entries(dir, named, ids)) return std::nullopt;
  std::optional<uint32_t> next;
  for (size_t i = 0; i < size_t{named} + ids && i < 4096; ++i) {
    uint32_t name = 0, target = 0;
    if (!img.U32(dir + 16 + i * 8, name) || !img.U32(dir + 20 + i * 8, target)) return std::nullopt;
    // A set high bit marks an entry named by a string, so only numbered types are compared.
    if ((name & 0x80000000U) == 0 && name == kVersionResourceType) {
      next = target;
      break;
    }
  }
  // Two more levels (name, then language): take the first entry of each.
  for (int level = 0; level < 2; ++level) {
    // The high bit of a target marks another directory, whose offset from base is in the low 31
    // bits. It must be set on entering both levels and clear on the target left after the loop,
    // which is the data entry.
    if (!next || (*next & 0x80000000U) == 0) return std::nullopt;
    dir = *base + (*next & 0x7fffffffU);
    if (!entries(dir, named, ids) || size_t{named} + ids == 0) return std::nullopt;
    uint32_t target = 0;
    if (!img.U32(dir + 20, target)) return std::nullopt;
    next = target;
  }
  if ((*next & 0x80000000U) != 0) return std::nullopt;
  const size_t data_entry = *base + *next;
  uint32_t rva = 0, size = 0;
  if (!img.U32(data_entry, rva) || !img.U32(data_entry + 4, size)) return std::nullopt;
  if (size > kMaxVersionResource) return std::nullopt;
  // Unlike the directory offsets, the data entry holds an address of the loaded image, so it needs
  // the section table again.
  const auto off = RvaToOffset(pe, img, rva, size);
  if (!off) return std::nullopt;
  std::vector<uint8_t> bytes(size);
  if (!img.Read(*off, bytes.data(), size)) return std::nullopt;
  return bytes;
}

// Needs 2 * units readable bytes at p. A surrogate without its partner becomes U+FFFD, so the
// output stays valid UTF-8 whatever the file holds.
std::string Utf16ToUtf8(const uint8_t* p, size_t units) {
  std::string out;
  for (size_t i = 0; i < units; ++i) {
    uint32_t c = static_cast<uint32_t>(p[2 * i] | (p[2 * i + 1] << 8));
    if (c >= 0xd800 && c < 0xdc00 && i + 1 < units) {
      const uint32_t lo = static_cast<uint32_t>(p[2 * i + 2] | (p[2 * i + 3] << 8));
      if (lo >= 0xdc00 && lo < 0xe000) {
        // The pair d83d de00 gives 0x10000 + 0xf400 + 0x200 = 0x1f600, written below as the four
        // bytes f0 9f 98 80. The second half is skipped because it is already used.
        c = 0x10000 + ((c - 0xd800) << 10) + (lo - 0xdc00);
        ++i;
      } else {
        c = 0xfffd;
      }
    } else if (c >= 0xd800 && c < 0xe000) {
      c = 0xfffd;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xe0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

// One node of the version information tree.
struct Block {
  std::string key;
  uint16_t value_length = 0;
  uint16_t type = 0;
  size_t value_off = 0;     // relative to the resource
  size_t children_off = 0;  // relative to the resource
  size_t end = 0;
};

size_t Align4(size_t v) { return (v + 3) & ~size_t{3}; }

// Reads the block at off, which must end by limit, its parent's end. Three 16-bit fields come
// first (whole length with children, value length, type), then the key up to its closing zero.
// value_off and children_off are computed from these and not held against end, so callers must
// compare them before reading there.
std::optional<Block> ReadBlock(std::span<const uint8_t> r, size_t off, size_t limit) {
  const Image img(r);
  uint16_t length = 0;
  Block b;
  if (!img.U16(off, length) || !img.U16(off + 2, b.value_length) || !img.U16(off + 4, b.type)) return std::nullopt;
  if (length < 6 || off + length > limit) return std::nullopt;
  b.end = off + length;
  size_t p = off + 6;
  size_t units = 0;
  while (true) {
    uint16_t ch = 0;
    if (p + 2 > b.end || !img.U16(p, ch)) return std::nullopt;
    p += 2;
    if (ch == 0) break;
    ++units;
  }
  b.key = Utf16ToUtf8(r.data() + off + 6, units);
  // Values start at a multiple of 4. For a "Translation" block at offset 0, the 6-byte header and
  // 12 characters of 2 bytes end at 30, so the value starts at 32.
  b.value_off = Align4(p);
  // Text values (type 1) give their length in 16-bit characters, binary ones in bytes.
  const size_t value_bytes = b.type == 1 ? size_t{b.value_length} * 2 : b.value_length;
  b.children_off = Align4(b.value_off + value_bytes);
  return b;
}

// Steps through the siblings by their own lengths. ReadBlock refuses a length below 6, so each
// step moves forward and the loop ends. A damaged child ends the search, since the start of the
// next one depends on its length.
std::optional<Block> FindChild(std::span<const uint8_t> r, const Block& parent, std::string_view key,
                               bool ignore_case) {
  size_t off = parent.children_off;
  while (off + 6 <= parent.end) {
    auto child = ReadBlock(r, off, parent.end);
    if (!child) return std::nullopt;
    if (ignore_case ? ToLower(child->key) == ToLower(key) : child->key == key) return child;
    off = Align4(child->end);
  }
  return std::nullopt;
}

// Follows a path of keys from the root, like the system query would.
std::optional<Block> Query(std::span<const uint8_t> r, std::initializer_list<std::string_view> path, bool ignore_case) {
  // The root's own key is not compared; the path begins with its children.
  auto node = ReadBlock(r, 0, r.size());
  if (!node) return std::nullopt;
  int depth = 0;
  for (std::string_view key : path) {
    if (++depth > kMaxBlockDepth) return std::nullopt;
    node = FindChild(r, *node, key, ignore_case);
    if (!node) return std::nullopt;
  }
  return node;
}

}  // namespace

namespace {

// Linux programs carry their product version in an ELF note: name "Orvanta",
// type 1, the version text (NUL-padded) as its description, in the section
// ".note.orvanta.version".
constexpr std::string_view kElfVersionSection = ".note.orvanta.version";
constexpr std::string_view kElfNoteOwner = "Orvanta";
constexpr size_t kMaxElfSections = 4096;

bool IsElf(const Image& img) {
  uint8_t magic[4];
  return img.Read(0, magic, 4) && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

bool U64(const Image& img, size_t off, uint64_t& v) {
  uint32_t lo = 0, hi = 0;
  if (!img.U32(off, lo) || !img.U32(off + 4, hi)) return false;
  v = (uint64_t{hi} << 32) | lo;
  return true;
}

std::optional<std::string> ElfProductVersion(const Image& img) {
  uint8_t ident[6];
  if (!img.Read(0, ident, sizeof ident) || ident[5] != 1) return std::nullopt;  // little-endian only
  const bool is64 = ident[4] == 2;
  if (!is64 && ident[4] != 1) return std::nullopt;
  uint64_t shoff = 0;
  uint16_t shentsize = 0, shnum = 0, shstrndx = 0;
  if (is64) {
    if (!U64(img, 0x28, shoff) || !img.U16(0x3a, shentsize) || !img.U16(0x3c, shnum) || !img.U16(0x3e, shstrndx)) {
      return std::nullopt;
    }
  } else {
    uint32_t off32 = 0;
    if (!img.U32(0x20, off32) || !img.U16(0x2e, shentsize) || !img.U16(0x30, shnum) || !img.U16(0x32, shstrndx)) {
      return std::nullopt;
    }
    shoff = off32;
  }
  // Entries may be larger than the format's 64 or 40 bytes, and shentsize is then the stride, but
  // smaller ones could not hold the fields read below. The name table's index must itself be a
  // section.
  if (shentsize < (is64 ? 64 : 40) || shnum > kMaxElfSections || shstrndx >= shnum || shoff > img.size()) {
    return std::nullopt;
  }
  struct Sec {
    uint32_t name = 0;
    uint64_t offset = 0, size = 0;
  };
  auto section = [&](size_t i) -> std::optional<Sec> {
    const size_t at = static_cast<size_t>(shoff) + i * shentsize;
    Sec s;
    if (is64) {
      if (!img.U32(at, s.name) || !U64(img, at + 24, s.offset) || !U64(img, at + 32, s.size)) return std::nullopt;
    } else {
      uint32_t o = 0, z = 0;
      if (!img.U32(at, s.name) || !img.U32(at + 16, o) || !img.U32(at + 20, z)) return std::nullopt;
      s.offset = o;
      s.size = z;
    }
    if (s.offset > img.size() || s.size > img.size() - s.offset) return std::nullopt;
    return s;
  };
  const auto names = section(shstrndx);
  if (!names) return std::nullopt;
  for (size_t i = 0; i < shnum; ++i) {
    const auto s = section(i);
    // Skipped rather than treated as failure: a section such as .bss has a size but no bytes in
    // the file, so its range may run past the end in a sound program.
    if (!s || s->name >= names->size) continue;
    // One byte longer than the name, so that the closing zero is compared too and a section whose
    // name merely begins with the wanted one does not match.
    char wanted[kElfVersionSection.size() + 1];
    const size_t avail = static_cast<size_t>(names->size - s->name);
    if (avail < sizeof wanted ||
        !img.Read(static_cast<size_t>(names->offset + s->name), reinterpret_cast<uint8_t*>(wanted), sizeof wanted)) {
      continue;
    }
    if (std::string_view(wanted, kElfVersionSection.size()) != kElfVersionSection ||
        wanted[kElfVersionSection.size()] != '\0') {
      continue;
    }
    // The note: name size, description size, type, then both, each padded to 4 bytes.
    const size_t at = static_cast<size_t>(s->offset);
    uint32_t namesz = 0, descsz = 0, type = 0;
    if (s->size < 12 || !img.U32(at, namesz) || !img.U32(at + 4, descsz) || !img.U32(at + 8, type)) return std::nullopt;
    const uint64_t desc_at = uint64_t{at} + 12 + Align4(namesz);
    // The owner with its zero takes 8 bytes, so the description starts 20 bytes into the section.
    // Holding descsz against the section, which lies within the file, also bounds the string
    // allocated below.
    if (type != 1 || namesz != kElfNoteOwner.size() + 1 || desc_at + descsz > s->offset + s->size) return std::nullopt;
    char owner[8];
    if (!img.Read(at + 12, reinterpret_cast<uint8_t*>(owner), sizeof owner) ||
        std::string_view(owner, kElfNoteOwner.size()) != kElfNoteOwner) {
      return std::nullopt;
    }
    std::string text(descsz, '\0');
    if (!img.Read(static_cast<size_t>(desc_at), reinterpret_cast<uint8_t*>(text.data()), descsz)) return std::nullopt;
    // Drops the padding: "1.2.3" stored in 8 bytes comes back as 5 characters.
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
  }
  return std::nullopt;
}

Result<std::string> ProductVersionOf(const Image& img) {
  if (IsElf(img)) {
    auto version = ElfProductVersion(img);
    if (!version) return Fail(fmt::format("GetFileVersionInfoSizeW failed: {}", kNoResource));
    return *version;
  }
  const auto pe = ParseHeaders(img);
  if (!pe) return Fail(fmt::format("GetFileVersionInfoSizeW failed: {}", kBadFormat));
  const auto resource = FindVersionResource(*pe, img);
  if (!resource || resource->empty()) return Fail(fmt::format("GetFileVersionInfoSizeW failed: {}", kNoResource));
  const std::span<const uint8_t> r(*resource);

  const auto translation = Query(r, {"VarFileInfo", "Translation"}, true);
  if (!translation) return Fail(fmt::format("VerQueryValueW (translation) failed: {}", kNoResource));
  // Alignment can put value_off past end, and the unsigned difference would then wrap; the inner
  // minimum makes it 0 instead. A length of 4 or more therefore means that both reads below stay
  // inside the block.
  const size_t tlen = std::min<size_t>(translation->value_length,
                                       translation->end - std::min(translation->end, translation->value_off));
  if (tlen < 4) return Fail(fmt::format("invalid translation length: {}", tlen));
  uint16_t language = 0, codepage = 0;
  const Image rimg(r);
  rimg.U16(translation->value_off, language);
  rimg.U16(translation->value_off + 2, codepage);
  // The bytes 09 04 b0 04 give language 0x0409 and code page 0x04b0, hence "040904b0". Files may
  // spell this key in capitals, so the query below ignores case.
  const std::string table = fmt::format("{:04x}{:04x}", language, codepage);

  const auto value = Query(r, {"StringFileInfo", table, "ProductVersion"}, true);
  if (!value) return Fail(fmt::format("VerQueryValueW (ProductVersion) failed: {}", kNoResource));
  if (value->value_length == 0) return std::string();
  // The length counts 16-bit characters with the closing zero; never read past the block.
  const size_t available = value->end > value->value_off ? (value->end - value->value_off) / 2 : 0;
  // A stored length of 6 for "1.2.0" gives 5 characters. The zero length was answered above, so
  // the subtraction cannot wrap.
  const size_t units = std::min<size_t>(value->value_length - 1U, available);
  std::string text = Utf16ToUtf8(r.data() + value->value_off, units);
  if (const size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}
}  // namespace

Result<std::string> ProductVersionFromImage(std::span<const uint8_t> image) { return ProductVersionOf(Image(image)); }

// Opens the file and reads it through the descriptor, which stays open until the parse is done.
// Directories, devices and empty files are reported as a bad format before any parsing.
Result<std::string> GetProductVersion(const std::string& path) {
  auto fd = OpenFile(path, O_RDONLY);
  if (!fd) {
    if (fd.error().Is(ErrNotExist)) return Fail(fmt::format("GetFileVersionInfoSizeW failed: {}", kFileNotFound));
    return Fail(Errorf("GetFileVersionInfoSizeW failed: {}", fd.error()));
  }
  auto st = StatFile(fd->Get(), path);
  if (!st) return Fail(Errorf("GetFileVersionInfoSizeW failed: {}", st.error()));
  if (!st->is_regular || st->size == 0) return Fail(fmt::format("GetFileVersionInfoSizeW failed: {}", kBadFormat));
  return ProductVersionOf(Image(fd->Get(), static_cast<size_t>(st->size)));
}

}  // namespace orv
