// The binding registry: "Service.Method" names mapped onto typed member
// functions, declared once without instances.
//
// The same declaration serves the running launcher (which supplies each
// service's instance with Provide) and the build-time generator of the pages'
// TypeScript definitions (which never has instances). Arguments arrive as a
// JSON array and each is read with its Codec; the result is written with its
// Codec. A failed Result<T>/Status becomes the call's error text, and a pair
// or tuple travels as a JSON array.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <typeindex>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/sync.h"
#include "shell/ts_types.h"

namespace orv::shell {

struct MethodBinding {
  std::string name;
  std::vector<std::string> param_names;
  std::vector<std::string> param_types;  // TypeScript
  std::string result_type;               // TypeScript; "void" for none
  // Reads the arguments, calls the method on `instance` and writes the result.
  std::function<Result<std::string>(void* instance, const JsonValue& args)> invoke;
};

struct ServiceBinding {
  std::string name;
  std::type_index type{typeid(void)};
  std::vector<MethodBinding> methods;
};

namespace detail {

template <class R>
struct ResultWriter {
  static Status Write(JsonWriter& w, const R& r) {
    Codec<R>::Write(w, r);
    return {};
  }
  static std::string Ts() { return Codec<R>::TsType(); }
  static void Collect(TsRecords& out) { CollectTs<R>(out); }
};

template <class T>
struct ResultWriter<Result<T>> {
  static Status Write(JsonWriter& w, const Result<T>& r) {
    if (!r) return Fail(r.error());
    return ResultWriter<T>::Write(w, *r);
  }
  static std::string Ts() { return ResultWriter<T>::Ts(); }
  static void Collect(TsRecords& out) { ResultWriter<T>::Collect(out); }
};

template <>
struct ResultWriter<Status> {
  static Status Write(JsonWriter& w, const Status& r) {
    if (!r) return Fail(r.error());
    w.Null();
    return {};
  }
  static std::string Ts() { return "void"; }
  static void Collect(TsRecords&) {}
};

template <class... T>
struct ResultWriter<std::tuple<T...>> {
  static Status Write(JsonWriter& w, const std::tuple<T...>& r) {
    w.BeginArray();
    Status s;
    std::apply(
        [&](const auto&... v) { ((s = s ? ResultWriter<std::remove_cvref_t<decltype(v)>>::Write(w, v) : s), ...); }, r);
    w.EndArray();
    return s;
  }
  static std::string Ts() {
    std::string out = "[";
    bool first = true;
    ((out += (first ? "" : ", ") + ResultWriter<T>::Ts(), first = false), ...);
    return out + "]";
  }
  static void Collect(TsRecords& out) { (ResultWriter<T>::Collect(out), ...); }
};

template <class A, class B>
struct ResultWriter<std::pair<A, B>> : ResultWriter<std::tuple<A, B>> {
  static Status Write(JsonWriter& w, const std::pair<A, B>& r) {
    return ResultWriter<std::tuple<A, B>>::Write(w, std::tuple<A, B>(r.first, r.second));
  }
};

template <auto M>
struct MethodTraits;

template <class S, class R, class... A, R (S::*M)(A...)>
struct MethodTraits<M> {
  using Service = S;
  using Ret = R;
  using Args = std::tuple<std::remove_cvref_t<A>...>;
  static R Call(S& s, Args& args) {
    return std::apply([&](auto&... a) -> R { return (s.*M)(a...); }, args);
  }
};

template <class S, class R, class... A, R (S::*M)(A...) const>
struct MethodTraits<M> {
  using Service = S;
  using Ret = R;
  using Args = std::tuple<std::remove_cvref_t<A>...>;
  static R Call(S& s, Args& args) {
    return std::apply([&](auto&... a) -> R { return (s.*M)(a...); }, args);
  }
};

template <class... A>
void DescribeParams(std::type_identity<std::tuple<A...>>, MethodBinding& b, TsRecords& records) {
  (b.param_types.push_back(Codec<A>::TsType()), ...);
  (CollectTs<A>(records), ...);
}

Error ArgumentCountError(std::string_view where, size_t want, size_t got);
Error ArgumentError(std::string_view where, size_t index, const Error& cause);

template <auto M>
MethodBinding MakeMethod(std::string service, std::string name, std::vector<std::string> param_names,
                         TsRecords& records) {
  using T = MethodTraits<M>;
  using Args = typename T::Args;
  using R = typename T::Ret;
  MethodBinding b;
  b.name = name;
  DescribeParams(std::type_identity<Args>{}, b, records);
  for (size_t i = 0; i < b.param_types.size(); ++i) {
    if (i >= param_names.size()) param_names.push_back("arg" + std::to_string(i + 1));
  }
  param_names.resize(b.param_types.size());
  b.param_names = std::move(param_names);
  if constexpr (std::is_void_v<R>) {
    b.result_type = "void";
  } else {
    b.result_type = ResultWriter<R>::Ts();
    ResultWriter<R>::Collect(records);
  }
  const std::string where = service + "." + name;
  b.invoke = [where](void* instance, const JsonValue& in) -> Result<std::string> {
    constexpr size_t kCount = std::tuple_size_v<Args>;
    const size_t got = in.kind() == JsonValue::Kind::kArray ? in.Size() : 0;
    if (in.kind() != JsonValue::Kind::kArray && !in.IsNull()) return Fail(ArgumentCountError(where, kCount, 1));
    if (got != kCount) return Fail(ArgumentCountError(where, kCount, got));
    Args args{};
    Status read;
    size_t index = 0;
    std::apply(
        [&](auto&... a) {
          ((read = read ? Codec<std::remove_cvref_t<decltype(a)>>::Read(in.At(index), a, JsonPlace{}) : read,
            read ? (void)++index : (void)0),
           ...);
        },
        args);
    if (!read) return Fail(ArgumentError(where, index, read.error()));
    auto& target = *static_cast<typename T::Service*>(instance);
    JsonWriter w;
    if constexpr (std::is_void_v<R>) {
      T::Call(target, args);
      w.Null();
    } else {
      R r = T::Call(target, args);
      if (auto s = ResultWriter<R>::Write(w, r); !s) return Fail(s.error());
    }
    return w.Finish({});
  };
  return b;
}

}  // namespace detail

class BindingRegistry;

// Collects the methods of one service: Method<&S::Name>("Name", {"param", ...}).
template <class S>
class ServiceBuilder {
 public:
  ServiceBuilder(BindingRegistry& registry, size_t index) : registry_(registry), index_(index) {}
  template <auto M>
  ServiceBuilder& Method(std::string name, std::vector<std::string> param_names = {});

 private:
  BindingRegistry& registry_;
  size_t index_;
};

class BindingRegistry {
 public:
  template <class S>
  ServiceBuilder<S> Service(std::string name) {
    services_.push_back(ServiceBinding{std::move(name), std::type_index(typeid(S)), {}});
    {
      WriterLock lock(mu_);
      instances_.push_back(nullptr);
    }
    return ServiceBuilder<S>(*this, services_.size() - 1);
  }

  // Supplies the instance of every service declared with type S.
  template <class S>
  void Provide(S* instance) {
    ProvideRaw(std::type_index(typeid(S)), instance);
  }

  // Calls "service.method" with the JSON array `args_json`; the result is the
  // JSON text of the method's result ("null" for none). Unknown names, a
  // service without instance, unreadable arguments and the method's own
  // failure all come back as errors whose text the page shows.
  Result<std::string> Call(std::string_view service, std::string_view method, std::string_view args_json) const;
  // The same with the arguments already parsed.
  Result<std::string> Call(std::string_view service, std::string_view method, const JsonValue& args) const;

  // A text enumeration the pages name by its constants: `name` with each
  // constant's name and value, in order.
  struct TextEnum {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;
  };
  void Enumeration(TextEnum e) { enums_.push_back(std::move(e)); }

  [[nodiscard]] const std::vector<ServiceBinding>& Services() const { return services_; }
  [[nodiscard]] const TsRecords& Records() const { return records_; }
  [[nodiscard]] const std::vector<TextEnum>& Enumerations() const { return enums_; }

 private:
  template <class S>
  friend class ServiceBuilder;
  void ProvideRaw(std::type_index type, void* instance);

  std::vector<ServiceBinding> services_;
  // Services are declared before any call; instances come and go while calls run.
  mutable SharedMutex mu_;
  std::vector<void*> instances_ GUARDED_BY(mu_);
  TsRecords records_;
  std::vector<TextEnum> enums_;
};

template <class S>
template <auto M>
ServiceBuilder<S>& ServiceBuilder<S>::Method(std::string name, std::vector<std::string> param_names) {
  static_assert(std::is_same_v<typename detail::MethodTraits<M>::Service, S>, "method of another service");
  auto& svc = registry_.services_[index_];
  svc.methods.push_back(detail::MakeMethod<M>(svc.name, std::move(name), std::move(param_names), registry_.records_));
  return *this;
}

}  // namespace orv::shell
