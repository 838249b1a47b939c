// TypeScript definitions of wire records, read from their field tables, so
// that the pages are checked against the same shapes the codec writes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"

namespace orv::shell {

// Interface definitions by record name, each "export interface Name { ... }".
using TsRecords = std::map<std::string, std::string>;

template <class T>
void CollectTs(TsRecords& out);

namespace detail {

template <class T>
struct TsWalk {
  // Scalars and types with a codec of their own add nothing.
  static void Collect(TsRecords&) {}
};

template <class T>
struct TsWalk<std::vector<T>> {
  static void Collect(TsRecords& out) { CollectTs<T>(out); }
};
template <class T>
struct TsWalk<std::optional<T>> {
  static void Collect(TsRecords& out) { CollectTs<T>(out); }
};
template <class V>
struct TsWalk<std::map<std::string, V>> {
  static void Collect(TsRecords& out) { CollectTs<V>(out); }
};
template <class... T>
struct TsWalk<std::tuple<T...>> {
  static void Collect(TsRecords& out) { (CollectTs<T>(out), ...); }
};
template <class A, class B>
struct TsWalk<std::pair<A, B>> {
  static void Collect(TsRecords& out) { (CollectTs<A>(out), CollectTs<B>(out)); }
};

template <Described T>
struct TsWalk<T> {
  static void Collect(TsRecords& out) {
    constexpr auto table = TableOf<T>();
    const std::string name(table.name);
    if (out.contains(name)) return;
    out[name] = {};  // placeholder first: records that refer to themselves end here
    std::string body = "export interface " + name + " {\n";
    ForEachField<T>([&](const auto& f) {
      using M = typename std::remove_cvref_t<decltype(f)>::Member;
      std::string type = Codec<M>::TsType();
      if constexpr (std::is_same_v<M, int64_t>) {
        if ((f.flags & kIdString) != 0) type = "string";
      }
      const bool optional = (f.flags & kOmitEmpty) != 0 && !IsRecord<M>;
      body += "  " + std::string(f.key) + (optional ? "?: " : ": ") + type + ";\n";
      CollectTs<M>(out);
    });
    body += "}\n";
    out[name] = std::move(body);
  }
};

}  // namespace detail

template <class T>
void CollectTs(TsRecords& out) {
  detail::TsWalk<std::remove_cvref_t<T>>::Collect(out);
}

}  // namespace orv::shell
