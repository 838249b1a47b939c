// The binary key-value reader and writer at the byte level.
#include "steam/vdf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/fs.h"
#include "test_util/temp_dir.h"

namespace orv::steam::vdf {
namespace {

using namespace std::string_literals;

// Raw encodings written out independently of the writer.
std::string Obj(const std::string& key) { return "\x00"s + key + "\x00"s; }
// The s suffix on each literal matters: without it the zero byte would end the text and vanish.
// Str("a", "b") gives the five bytes 01 61 00 62 00.
std::string Str(const std::string& key, const std::string& v) { return "\x01"s + key + "\x00"s + v + "\x00"s; }
// The value is four bytes, lowest first, so 1 is written as 01 00 00 00.
std::string Int1(const std::string& key) { return "\x02"s + key + "\x00"s + "\x01\x00\x00\x00"s; }
const std::string kEnd = "\x08";

// The children share one key, and the cases below expect the full number back, so repeated keys
// have to stay separate children.
std::string Children(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += Int1("k");
  return out;
}

// Each case feeds raw bytes to Parse and checks either the exact error text or the root's type and
// number of children.
TEST(VdfTest, ByteLevelCases) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;    // empty: reads
    size_t children = 0;  // of the root, when it reads
  };
  // The two cases around 50000 pin the limit, which counts the end marker too: 49999 children plus
  // the marker make 50000 records and read, while 50000 children leave no room for it. An integer
  // with no bytes left gives "EOF", one cut after two of its four bytes "unexpected EOF".
  const std::vector<Case> cases = {
      {"empty shortcuts file", Obj("shortcuts") + kEnd + kEnd, "", 0},
      {"string and integer children", Obj("0") + Str("AppName", "Krelon") + Int1("IsHidden") + kEnd, "", 2},
      {"bytes after the root are not read", Obj("shortcuts") + kEnd + "\x07garbage", "", 0},
      {"unsupported type 0x07", Obj("shortcuts") + "\x07" + "x", "invalid data type of 0x07"},
      {"type byte above 0x08 as two lowercase digits", "\xab", "invalid data type of 0xab"},
      {"49999 children then the end marker", Obj("o") + Children(49999) + kEnd, "", 49999},
      {"50000 children then the end marker", Obj("o") + Children(50000) + kEnd, "cycle exceeded"},
      {"50000 children without an end marker", Obj("o") + Children(50000), "cycle exceeded"},
      {"empty data", "", "EOF"},
      {"ends where a type byte is expected", Obj("shortcuts") + Obj("0"), "EOF"},
      {"ends inside a key", "\x00short"s, "EOF"},
      {"ends inside a string value", Obj("s") + "\x01" + "AppName\x00Kre"s, "EOF"},
      {"ends where an integer starts", Obj("s") + "\x02" + "appid\x00"s, "EOF"},
      {"ends inside an integer", Obj("s") + "\x02" + "appid\x00\x01\x02"s, "unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Parse(c.bytes);
    // The ASSERT_TRUE comes first because a failed result holds no record to look into.
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->Type, kTypeObject);
      EXPECT_EQ(r->Object.size(), c.children);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.error);
    }
  }
  // The end-of-file failures are the system's kinds, so callers can tell them.
  EXPECT_TRUE(Parse("").error().Is(ErrEOF));
  // One byte of the four is there, so the integer was begun and the kind differs from that of
  // empty data.
  EXPECT_TRUE(Parse(Obj("s") + "\x02" + "appid\x00\x01"s).error().Is(ErrUnexpectedEOF));
}

TEST(VdfTest, EncodingOfEachKind) {
  EXPECT_EQ(Record::NewInt("IsHidden", 1).Bytes(), "\x02IsHidden\x00\x01\x00\x00\x00"s);
  // 3617781964 is 0xD7A2F8CC, stored lowest byte first, and lies above the signed 32-bit range.
  // The type byte stands in its own literal because the "a" of "appid" is a hex digit and would be
  // taken into the \x escape.
  EXPECT_EQ(Record::NewInt("appid", 3617781964U).Bytes(),
            "\x02"
            "appid\x00\xcc\xf8\xa2\xd7"s);
  EXPECT_EQ(Record::NewString("AppName", "Krelon").Bytes(),
            "\x01"
            "AppName\x00Krelon\x00"s);
  // An object without children still carries its own end marker.
  EXPECT_EQ(Record::NewObject("shortcuts").Bytes(), "\x00shortcuts\x00\x08"s);
  Record end;
  end.Type = kTypeEnd;
  // A lone end record encodes to nothing; the marker in the line above comes from the object.
  EXPECT_EQ(end.Bytes(), "");
}

TEST(VdfTest, HostileNestingFailsWithoutExhaustingTheStack) {
  std::string deep;
  // The data holds no end marker at all, so the depth limit has to stop the reader long before it
  // reaches the end of the two million bytes.
  for (int i = 0; i < 1'000'000; ++i) deep += Obj("");
  auto r = Parse(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "objects nested deeper than 256 levels");

  // The deepest allowed tree reads and writes back.
  std::string ok;
  for (int i = 0; i < kMaxDepth; ++i) ok += Obj("n");
  for (int i = 0; i < kMaxDepth; ++i) ok += kEnd;
  auto fine = Parse(ok);
  ASSERT_TRUE(fine) << fine.error().Message();
  EXPECT_EQ(fine->Bytes(), ok);
  // Wrapping the deepest good tree in one more object, properly closed, makes the depth the only
  // reason to fail.
  EXPECT_FALSE(Parse(Obj("n") + ok + kEnd)) << "one level more is refused";
}

TEST(VdfTest, RealShapedFileRoundTripsByteForByte) {
  const std::string fixture = std::string(ORV_STEAM_FIXTURES) + "/shortcuts.vdf";
  auto original = ReadFile(fixture);
  ASSERT_TRUE(original) << original.error().Message();
  ASSERT_EQ(original->Object.size(), 3U);
  const Record& race = original->Object[1];
  EXPECT_EQ(race.Key, "1");
  EXPECT_EQ(race.Object[0].Key, "appid");
  // The top bit is set, so the value would turn negative if it passed through a signed 32-bit
  // integer.
  EXPECT_EQ(race.Object[0].Int, 0x80000001U);
  EXPECT_EQ(race.Object[1].String, "Ünïcode Räce — 競争");
  const Record& tags = original->Object[0].Object.back();
  ASSERT_EQ(tags.Key, "tags");
  ASSERT_EQ(tags.Object.size(), 2U);
  EXPECT_EQ(tags.Object[1].String, "Retro");

  TempDir tmp;
  const std::string copy = tmp.Path() + "/shortcuts.vdf";
  ASSERT_TRUE(WriteFile(copy, &*original));
  // The orv:: prefix picks the plain file reader; without it the name would mean this namespace's
  // ReadFile, which parses, and the comparison would no longer be of bytes.
  EXPECT_EQ(*orv::ReadFile(copy), *orv::ReadFile(fixture));
}

TEST(VdfTest, WriteFileRefusals) {
  TempDir tmp;
  const std::string path = tmp.Path() + "/shortcuts.vdf";
  auto nil = WriteFile(path, nullptr);
  ASSERT_FALSE(nil);
  EXPECT_EQ(nil.error().Message(), "record is nil");

  // A zero byte inside a name would cut the file short for its reader: the
  // existing file stays as it was.
  ASSERT_TRUE(orv::WriteFile(path, "before"));
  // The s suffix keeps all seven characters, zero byte included. The bad string sits two levels
  // below the root, so a check of the root alone would not find it.
  Record root = Record::NewObject("shortcuts", {Record::NewObject("0", {Record::NewString("AppName", "Kre\0lon"s)})});
  auto zero = WriteFile(path, &root);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().Message(), "a key or string holds a zero byte");
  EXPECT_EQ(*orv::ReadFile(path), "before");

  auto missing = ReadFile(tmp.Path() + "/nope.vdf");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotExist));
}

}  // namespace
}  // namespace orv::steam::vdf
