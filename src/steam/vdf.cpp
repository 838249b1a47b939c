/*
 * Turns the binary key-value tree into Records and back. When reading, one cursor moves through
 * the bytes while readRecord and readObject call each other until an object's end marker; the
 * first failure is passed up and the partly built tree is dropped. When writing, AppendBytes walks
 * the tree and closes each object itself, and WriteFile first searches it for zero bytes, then
 * adds a final marker.
 */
#include "steam/vdf.h"

#include <fmt/format.h>

#include "base/fs.h"

namespace orv::steam::vdf {

namespace {

// A forward-only cursor over borrowed bytes, which must outlive it; the records it returns hold
// their own copies of the text.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  Result<Record> readRecord(int depth) {
    auto type = readType();
    if (!type) return Fail(type.error());
    Record r;
    r.Type = *type;
    // An end marker has no key, so it must return before one is read. readObject stops on it; at
    // the top level it comes back as a kTypeEnd record.
    if (r.Type == kTypeEnd) return r;
    auto key = readString();
    if (!key) return Fail(key.error());
    r.Key = std::move(*key);
    switch (r.Type) {
      case kTypeObject: {
        // The root is read at depth 0, so objects at depths 0 to 255 pass and one at depth 256
        // fails before recursing.
        if (depth >= kMaxDepth) return Fail(fmt::format("objects nested deeper than {} levels", kMaxDepth));
        if (auto s = readObject(r.Object, depth + 1); !s) return Fail(s.error());
        break;
      }
      case kTypeString: {
        auto value = readString();
        if (!value) return Fail(value.error());
        r.String = std::move(*value);
        break;
      }
      default: {
        auto value = readInt();
        if (!value) return Fail(value.error());
        r.Int = *value;
        break;
      }
    }
    return r;
  }

 private:
  Result<uint8_t> readType() {
    if (pos_ >= data_.size()) return Fail(ErrEOF);
    const auto t = static_cast<uint8_t>(data_[pos_++]);
    if (t != kTypeObject && t != kTypeString && t != kTypeInt && t != kTypeEnd) {
      return Fail(fmt::format("invalid data type of 0x{:02x}", t));
    }
    return t;
  }

  // Bytes up to the next zero byte, which is consumed. Data that ends before
  // a zero byte is the end of the file, however much of the string was there.
  Result<std::string> readString() {
    const size_t end = data_.find('\0', pos_);
    if (end == std::string_view::npos) {
      pos_ = data_.size();
      return Fail(ErrEOF);
    }
    std::string s(data_.substr(pos_, end - pos_));
    pos_ = end + 1;
    return s;
  }

  Result<uint32_t> readInt() {
    const size_t left = data_.size() - pos_;
    if (left == 0) return Fail(ErrEOF);
    if (left < 4) {
      pos_ = data_.size();
      return Fail(ErrUnexpectedEOF);
    }
    uint32_t v = 0;
    // Least significant byte first: 01 02 00 00 gives 513. The cast stops bytes from 0x80 up from
    // sign-extending where char is signed.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(data_[pos_ + static_cast<size_t>(i)]);
    pos_ += 4;
    return v;
  }

  // The end marker closes the object and is not kept. The read that would
  // append the 50000th child fails instead, end marker following or not.
  Status readObject(std::vector<Record>& children, int depth) {
    for (;;) {
      auto r = readRecord(depth);
      if (!r) return Fail(r.error());
      if (r->Type == kTypeEnd) return {};
      children.push_back(std::move(*r));
      if (children.size() >= kMaxReadsPerObject) return Fail("cycle exceeded");
    }
  }

  std::string_view data_;
  size_t pos_ = 0;
};

void AppendBytes(const Record& r, std::string& out) {
  // Other types write nothing, not even their key, so a kTypeEnd record among the children cannot
  // close its parent early.
  if (r.Type != kTypeObject && r.Type != kTypeString && r.Type != kTypeInt) return;
  out += static_cast<char>(r.Type);
  out += r.Key;
  out += '\0';
  switch (r.Type) {
    case kTypeObject:
      for (const Record& child : r.Object) AppendBytes(child, out);
      out += static_cast<char>(kTypeEnd);
      break;
    case kTypeString:
      out += r.String;
      out += '\0';
      break;
    default:
      for (int i = 0; i < 4; ++i) out += static_cast<char>((r.Int >> (8 * i)) & 0xff);
      break;
  }
}

// A zero byte inside text would end it early on reading, and the rest would be taken for a value
// or further records.
bool HoldsZeroByte(const Record& r) {
  if (r.Key.find('\0') != std::string::npos) return true;
  if (r.Type == kTypeString && r.String.find('\0') != std::string::npos) return true;
  if (r.Type == kTypeObject) {
    for (const Record& child : r.Object) {
      if (HoldsZeroByte(child)) return true;
    }
  }
  return false;
}

}  // namespace

std::string Record::Bytes() const {
  std::string out;
  AppendBytes(*this, out);
  return out;
}

Record Record::NewObject(std::string key, std::vector<Record> children) {
  Record r;
  r.Type = kTypeObject;
  r.Key = std::move(key);
  r.Object = std::move(children);
  return r;
}

Record Record::NewString(std::string key, std::string value) {
  Record r;
  r.Type = kTypeString;
  r.Key = std::move(key);
  r.String = std::move(value);
  return r;
}

Record Record::NewInt(std::string key, uint32_t value) {
  Record r;
  r.Type = kTypeInt;
  r.Key = std::move(key);
  r.Int = value;
  return r;
}

Result<Record> Parse(std::string_view data) { return Reader(data).readRecord(0); }

Result<Record> ReadFile(const std::string& path) {
  // The qualifier is needed: unqualified, the name would find this function instead.
  auto data = orv::ReadFile(path);
  if (!data) return Fail(data.error());
  return Parse(*data);
}

Status WriteFile(const std::string& path, const Record* record) {
  if (record == nullptr) return Fail("record is nil");
  if (HoldsZeroByte(*record)) return Fail("a key or string holds a zero byte");
  std::string bytes = record->Bytes();
  // AppendBytes has already closed a root object; this marker follows it, so an empty root with
  // key "a" gives 00 61 00 08 08.
  bytes += static_cast<char>(kTypeEnd);
  return orv::WriteFile(path, bytes, 0666);
}

}  // namespace orv::steam::vdf
