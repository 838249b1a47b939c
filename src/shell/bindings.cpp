/*
 * Dispatches a page's call by service and method name to the stored invoker, which reads the
 * arguments and writes the result as JSON. Instances are kept apart from the declarations, at the
 * same index, so they can change while calls run.
 */
#include "shell/bindings.h"

#include <fmt/format.h>

#include <mutex>

namespace orv::shell {
namespace detail {

Error ArgumentCountError(std::string_view where, size_t want, size_t got) {
  return Error::New(fmt::format("{} takes {} argument{}, got {}", where, want, want == 1 ? "" : "s", got));
}

Error ArgumentError(std::string_view where, size_t index, const Error& cause) {
  // The index counts from 0 but the message from 1.
  return Errorf("{}: argument {}: {}", where, index + 1, cause);
}

}  // namespace detail

void BindingRegistry::ProvideRaw(std::type_index type, void* instance) {
  WriterLock lock(mu_);
  // Fills every service declared with this type; a null instance makes them unavailable again.
  for (size_t i = 0; i < services_.size(); ++i) {
    if (services_[i].type == type) instances_[i] = instance;
  }
}

Result<std::string> BindingRegistry::Call(std::string_view service, std::string_view method,
                                          std::string_view args_json) const {
  // Empty text counts as a call without arguments.
  auto doc = JsonDocument::Parse(args_json.empty() ? std::string_view("[]") : args_json);
  if (!doc) return Fail(doc.error());
  return Call(service, method, doc->Root());
}

Result<std::string> BindingRegistry::Call(std::string_view service, std::string_view method,
                                          const JsonValue& args) const {
  for (size_t i = 0; i < services_.size(); ++i) {
    const ServiceBinding& s = services_[i];
    if (s.name != service) continue;
    for (const MethodBinding& m : s.methods) {
      if (m.name != method) continue;
      void* instance = nullptr;
      {
        // Held only to read the pointer, so a long call does not block Provide. The instance must
        // therefore outlive calls already running on it.
        ReaderLock lock(mu_);
        instance = instances_[i];
      }
      if (instance == nullptr) return Fail(fmt::format("service {} is not available", s.name));
      return m.invoke(instance, args);
    }
    return Fail(fmt::format("unknown method {}.{}", service, method));
  }
  return Fail(fmt::format("unknown method {}.{}", service, method));
}

}  // namespace orv::shell
