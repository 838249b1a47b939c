// The JSON codec: one set of rules for every record, driven by field tables.
//
// Codec<T> knows how to write, read, test for emptiness, print (%v form) and
// name (TypeScript) a value of type T. Records get it from their field table
// (base/fields.h); scalars, texts, lists, maps, optionals and times have it
// here; a type with its own wire form (an id list, an enumeration) specialises
// Codec itself. The JSON library stays inside json.cpp so that this header is
// cheap to include.
#pragma once

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/fields.h"
#include "base/time.h"

namespace orv {

struct JsonStyle {
  int indent = -1;           // spaces per level; negative for compact output
  bool escape_html = false;  // write <, > and & as \u003c, \u003e and \u0026
  bool trailing_newline = false;
};

// Builds one JSON document.
class JsonWriter {
 public:
  JsonWriter();
  ~JsonWriter();
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void BeginObject();
  void Key(std::string_view key);
  void EndObject();
  void BeginArray();
  void EndArray();
  void String(std::string_view s);
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Double(double v);
  void Bool(bool v);
  void Null();
  // Inserts a JSON text as a value; invalid text fails the document.
  void Raw(std::string_view json_text);
  // The first error wins; Finish returns it.
  void SetError(Error e);
  Result<std::string> Finish(const JsonStyle& style);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A read-only view into a parsed document; valid while its JsonDocument lives.
class JsonValue {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  [[nodiscard]] Kind kind() const;
  [[nodiscard]] bool IsNull() const { return kind() == Kind::kNull; }
  // Integers are numbers written without fraction or exponent.
  [[nodiscard]] std::optional<int64_t> AsInt64() const;
  [[nodiscard]] std::optional<uint64_t> AsUint64() const;
  [[nodiscard]] double AsDouble() const;
  [[nodiscard]] bool AsBool() const;
  [[nodiscard]] std::string_view AsString() const;
  [[nodiscard]] size_t Size() const;
  [[nodiscard]] JsonValue At(size_t i) const;
  [[nodiscard]] std::optional<JsonValue> Find(std::string_view key) const;
  [[nodiscard]] std::vector<std::pair<std::string_view, JsonValue>> Members() const;
  [[nodiscard]] std::string Dump() const;
  // How the value is named in error messages: "string", "number 5", "array" ...
  [[nodiscard]] std::string Describe() const;

 private:
  friend class JsonDocument;
  explicit JsonValue(const void* node) : node_(node) {}
  const void* node_;
};

class JsonDocument {
 public:
  static Result<JsonDocument> Parse(std::string_view text);
  JsonDocument(JsonDocument&&) noexcept;
  JsonDocument& operator=(JsonDocument&&) noexcept;
  ~JsonDocument();
  [[nodiscard]] JsonValue Root() const;

 private:
  struct Impl;
  JsonDocument();
  std::unique_ptr<Impl> impl_;
};

// Where a decoding error happened, for its message.
struct JsonPlace {
  std::string_view record;
  std::string_view key;
};

// "json: cannot unmarshal string into field User.steamId of type number"
Error JsonTypeError(const JsonValue& v, std::string_view wanted, const JsonPlace& place);
Error JsonUnsupportedValue(std::string_view what);
double ShortestFloatAsDouble(float v);

template <class T, class Enable = void>
struct Codec;  // no codec: a compile error names the type

// --- scalars -----------------------------------------------------------------

template <>
struct Codec<bool> {
  static void Write(JsonWriter& w, bool v) { w.Bool(v); }
  static Status Read(const JsonValue& in, bool& out, const JsonPlace& p) {
    if (in.IsNull()) return {};
    if (in.kind() != JsonValue::Kind::kBool) return Fail(JsonTypeError(in, "boolean", p));
    out = in.AsBool();
    return {};
  }
  static bool Empty(bool v) { return !v; }
  static void Text(std::string& out, bool v) { out += v ? "true" : "false"; }
  static std::string TsType() { return "boolean"; }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static void Write(JsonWriter& w, T v) {
    if constexpr (std::is_signed_v<T>) {
      w.Int(static_cast<int64_t>(v));
    } else {
      w.Uint(static_cast<uint64_t>(v));
    }
  }
  static Status Read(const JsonValue& in, T& out, const JsonPlace& p) {
    if (in.IsNull()) return {};
    if (in.kind() != JsonValue::Kind::kNumber) return Fail(JsonTypeError(in, "number", p));
    if constexpr (std::is_signed_v<T>) {
      auto v = in.AsInt64();
      if (!v || *v < std::numeric_limits<T>::min() || *v > std::numeric_limits<T>::max()) {
        return Fail(JsonTypeError(in, "integer", p));
      }
      out = static_cast<T>(*v);
    } else {
      auto v = in.AsUint64();
      if (!v || *v > std::numeric_limits<T>::max()) return Fail(JsonTypeError(in, "unsigned integer", p));
      out = static_cast<T>(*v);
    }
    return {};
  }
  static bool Empty(T v) { return v == 0; }
  static void Text(std::string& out, T v) { out += fmt::format("{}", v); }
  static std::string TsType() { return "number"; }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static void Write(JsonWriter& w, T v) {
    if (!std::isfinite(v)) {
      w.SetError(JsonUnsupportedValue(fmt::format("{}", v)));
      return;
    }
    if constexpr (std::is_same_v<T, float>) {
      // Written with the shortest digits that read back as the same float,
      // not the float's exact double expansion (0.1, not 0.10000000149...).
      w.Double(ShortestFloatAsDouble(v));
    } else {
      w.Double(static_cast<double>(v));
    }
  }
  static Status Read(const JsonValue& in, T& out, const JsonPlace& p) {
    if (in.IsNull()) return {};
    if (in.kind() != JsonValue::Kind::kNumber) return Fail(JsonTypeError(in, "number", p));
    out = static_cast<T>(in.AsDouble());
    return {};
  }
  static bool Empty(T v) { return v == 0; }
  static void Text(std::string& out, T v) { out += fmt::format("{}", v); }
  static std::string TsType() { return "number"; }
};

template <>
struct Codec<std::string> {
  static void Write(JsonWriter& w, const std::string& v) { w.String(v); }
  static Status Read(const JsonValue& in, std::string& out, const JsonPlace& p) {
    if (in.IsNull()) return {};
    if (in.kind() != JsonValue::Kind::kString) return Fail(JsonTypeError(in, "string", p));
    out = std::string(in.AsString());
    return {};
  }
  static bool Empty(const std::string& v) { return v.empty(); }
  static void Text(std::string& out, const std::string& v) { out += v; }
  static std::string TsType() { return "string"; }
};

template <>
struct Codec<Timestamp> {
  static void Write(JsonWriter& w, const Timestamp& v) { w.String(v.FormatRFC3339()); }
  static Status Read(const JsonValue& in, Timestamp& out, const JsonPlace& p) {
    if (in.IsNull()) return {};
    if (in.kind() != JsonValue::Kind::kString) return Fail(JsonTypeError(in, "RFC 3339 time text", p));
    auto t = Timestamp::ParseRFC3339(in.AsString());
    if (!t) return Fail(t.error());
    out = *t;
    return {};
  }
  static bool Empty(const Timestamp& /*v*/) { return false; }
  static void Text(std::string& out, const Timestamp& v) { out += v.FormatText(); }
  static std::string TsType() { return "string"; }
};

template <>
struct Codec<RawJson> {
  static void Write(JsonWriter& w, const RawJson& v) {
    if (v.text.empty()) {
      w.Null();
    } else {
      w.Raw(v.text);
    }
  }
  static Status Read(const JsonValue& in, RawJson& out, const JsonPlace& /*p*/) {
    out.text = in.IsNull() ? std::string() : in.Dump();
    return {};
  }
  static bool Empty(const RawJson& v) { return v.text.empty() || v.text == "null"; }
  static void Text(std::string& out, const RawJson& v) { out += v.text.empty() ? "<nil>" : v.text; }
  static std::string TsType() { return "any"; }
};

// --- containers ----------------------------------------------------------------

template <class T>
struct Codec<std::vector<T>> {
  static void Write(JsonWriter& w, const std::vector<T>& v) {
    w.BeginArray();
    for (const T& e : v) Codec<T>::Write(w, e);
    w.EndArray();
  }
  static Status Read(const JsonValue& in, std::vector<T>& out, const JsonPlace& p) {
    if (in.IsNull()) {
      out.clear();
      return {};
    }
    if (in.kind() != JsonValue::Kind::kArray) return Fail(JsonTypeError(in, "array", p));
    std::vector<T> items(in.Size());
    for (size_t i = 0; i < items.size(); ++i) {
      if (auto s = Codec<T>::Read(in.At(i), items[i], p); !s) return s;
    }
    out = std::move(items);
    return {};
  }
  static bool Empty(const std::vector<T>& v) { return v.empty(); }
  static void Text(std::string& out, const std::vector<T>& v) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ' ';
      Codec<T>::Text(out, v[i]);
    }
    out += ']';
  }
  static std::string TsType() { return "(" + Codec<T>::TsType() + ")[]"; }
};

template <class V>
struct Codec<std::map<std::string, V>> {
  using Map = std::map<std::string, V>;
  static void Write(JsonWriter& w, const Map& m) {
    w.BeginObject();
    for (const auto& [k, v] : m) {
      w.Key(k);
      Codec<V>::Write(w, v);
    }
    w.EndObject();
  }
  static Status Read(const JsonValue& in, Map& out, const JsonPlace& p) {
    if (in.IsNull()) {
      out.clear();
      return {};
    }
    if (in.kind() != JsonValue::Kind::kObject) return Fail(JsonTypeError(in, "object", p));
    Map m;
    for (const auto& [k, v] : in.Members()) {
      if (auto s = Codec<V>::Read(v, m[std::string(k)], p); !s) return s;
    }
    out = std::move(m);
    return {};
  }
  static bool Empty(const Map& m) { return m.empty(); }
  static void Text(std::string& out, const Map& m) {
    out += "map[";
    bool first = true;
    for (const auto& [k, v] : m) {
      if (!first) out += ' ';
      first = false;
      out += k;
      out += ':';
      Codec<V>::Text(out, v);
    }
    out += ']';
  }
  static std::string TsType() { return "Record<string, " + Codec<V>::TsType() + ">"; }
};

template <class T>
struct Codec<std::optional<T>> {
  static void Write(JsonWriter& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::Write(w, *v);
    } else {
      w.Null();
    }
  }
  static Status Read(const JsonValue& in, std::optional<T>& out, const JsonPlace& p) {
    if (in.IsNull()) {
      out.reset();
      return {};
    }
    T v = out.value_or(T{});
    if (auto s = Codec<T>::Read(in, v, p); !s) return s;
    out = std::move(v);
    return {};
  }
  static bool Empty(const std::optional<T>& v) { return !v.has_value(); }
  static void Text(std::string& out, const std::optional<T>& v) {
    if (v) {
      Codec<T>::Text(out, *v);
    } else {
      out += "<nil>";
    }
  }
  static std::string TsType() { return Codec<T>::TsType() + " | null"; }
};

// --- id strings --------------------------------------------------------------------

struct IdStringCodec {
  static void Write(JsonWriter& w, int64_t v) { w.String(fmt::format("{}", v)); }
  static Status Read(const JsonValue& in, int64_t& out, const JsonPlace& p);
};

// --- records -----------------------------------------------------------------------

template <class M>
constexpr bool IsRecord = Described<M>;

template <Described T>
struct Codec<T> {
  static void Write(JsonWriter& w, const T& v) {
    w.BeginObject();
    ForEachField<T>([&](const auto& f) {
      using M = typename std::remove_cvref_t<decltype(f)>::Member;
      const M& m = v.*(f.member);
      if ((f.flags & kOmitEmpty) != 0 && !IsRecord<M> && Codec<M>::Empty(m)) return;
      w.Key(f.key);
      if constexpr (std::is_same_v<M, int64_t>) {
        if ((f.flags & kIdString) != 0) {
          IdStringCodec::Write(w, m);
          return;
        }
      }
      Codec<M>::Write(w, m);
    });
    w.EndObject();
  }
  static Status Read(const JsonValue& in, T& out, const JsonPlace& p) {
    if (in.IsNull()) return {};
    constexpr auto table = TableOf<T>();
    if (in.kind() != JsonValue::Kind::kObject) {
      return Fail(JsonTypeError(in, table.name, p.record.empty() ? JsonPlace{} : p));
    }
    Status result;
    ForEachField<T>([&](const auto& f) {
      if (!result) return;
      using M = typename std::remove_cvref_t<decltype(f)>::Member;
      auto member = in.Find(f.key);
      if (!member) return;
      const JsonPlace here{table.name, f.key};
      if constexpr (std::is_same_v<M, int64_t>) {
        if ((f.flags & kIdString) != 0) {
          result = IdStringCodec::Read(*member, out.*(f.member), here);
          return;
        }
      }
      result = Codec<M>::Read(*member, out.*(f.member), here);
    });
    return result;
  }
  static bool Empty(const T& /*v*/) { return false; }
  static void Text(std::string& out, const T& v) {
    out += '{';
    bool first = true;
    ForEachField<T>([&](const auto& f) {
      using M = typename std::remove_cvref_t<decltype(f)>::Member;
      if (!first) out += ' ';
      first = false;
      Codec<M>::Text(out, v.*(f.member));
    });
    out += '}';
  }
  static std::string TsType() { return std::string(TableOf<T>().name); }
};

// --- entry points ------------------------------------------------------------------

template <class T>
Result<std::string> EncodeJson(const T& value, const JsonStyle& style = {}) {
  JsonWriter w;
  Codec<T>::Write(w, value);
  return w.Finish(style);
}

// Decodes onto a copy of `out` and keeps it only on success, so a failure
// leaves `out` as it was. Keys missing from the text leave their fields alone.
template <class T>
Status DecodeJson(std::string_view text, T& out) {
  auto doc = JsonDocument::Parse(text);
  if (!doc) return Fail(doc.error());
  T tmp = out;
  if (auto s = Codec<T>::Read(doc->Root(), tmp, JsonPlace{}); !s) return s;
  out = std::move(tmp);
  return {};
}

template <class T>
Result<T> DecodeJsonAs(std::string_view text) {
  T value{};
  if (auto s = DecodeJson(text, value); !s) return Fail(s.error());
  return value;
}

// The natural text form of a value: records as their field values in braces,
// lists in square brackets, maps as map[k:v ...], none as <nil>.
template <class T>
std::string V(const T& value) {
  std::string out;
  Codec<T>::Text(out, value);
  return out;
}

}  // namespace orv
