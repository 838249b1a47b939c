// Declarative field tables for wire records.
//
// A record type describes itself once, next to its definition:
//
//   struct Branch { int64_t AppID{}; std::string Name; ... };
//   constexpr auto Describe(std::type_identity<Branch>) {
//     return record("Branch", field("appId", &Branch::AppID, id_string), field("name", &Branch::Name), ...);
//   }
//
// `Describe` is found by argument-dependent lookup, so it lives in the record's
// own namespace. The JSON codec (base/json.h), the natural text form (V()) and
// the generated TypeScript definitions all read this one table.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace orv {

enum FieldFlag : unsigned {
  kPlain = 0,
  // A signed 64-bit integer written as a JSON string of its decimal digits.
  kIdString = 1U << 0,
  // Left out when zero, false, empty text or an empty list or map. A nested
  // record is never left out.
  kOmitEmpty = 1U << 1,
};
inline constexpr unsigned id_string = kIdString;
inline constexpr unsigned omit_empty = kOmitEmpty;

template <class C, class M>
struct Field {
  using Class = C;
  using Member = M;
  std::string_view key;
  M C::*member;
  unsigned flags;
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member, unsigned flags = kPlain) {
  return Field<C, M>{key, member, flags};
}

template <class... F>
struct RecordTable {
  std::string_view name;
  std::tuple<F...> fields;
};

template <class... F>
constexpr RecordTable<F...> record(std::string_view name, F... f) {
  return RecordTable<F...>{name, std::tuple<F...>{f...}};
}

template <class T>
concept Described = requires {
  Describe(std::type_identity<T>{});
};

template <Described T>
constexpr auto TableOf() {
  return Describe(std::type_identity<T>{});
}

// Calls fn(field) for every field of T, in declared order.
template <Described T, class Fn>
constexpr void ForEachField(Fn&& fn) {
  constexpr auto table = TableOf<T>();
  // A record without fields (an event without data) has nothing to visit;
  // g++ 12 also warns about reading the empty table.
  if constexpr (std::tuple_size_v < decltype(table.fields) >> 0) {
    std::apply([&](const auto&... f) { (fn(f), ...); }, table.fields);
  }
}

// A JSON value of any kind, kept as its compact JSON text ("any" on the wire).
// An empty text stands for null.
struct RawJson {
  std::string text;
  friend bool operator==(const RawJson&, const RawJson&) = default;
};

}  // namespace orv
