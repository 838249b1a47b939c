// Errors as values.
//
// An Error is an immutable, cheaply copied node: a message, the causes it wraps
// and an optional typed payload. Kinds (ErrNotFound and friends) are Errors made
// once and compared by identity; Is() walks the whole wrap tree, so a kind stays
// recognisable however deep it is wrapped or joined.
#pragma once

#include <fmt/format.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

namespace orv {

class Error {
 public:
  // A fresh kind: distinct from every other Error, even one with the same text.
  static Error Kind(std::string message);
  // A plain error with a message and nothing wrapped.
  static Error New(std::string message);
  // An error whose message is given in full and which wraps `causes`.
  static Error Wrap(std::string message, std::vector<Error> causes);
  static Error Wrap(std::string message, const Error& cause) { return Wrap(std::move(message), std::vector{cause}); }
  // "kind: detail"; tests positive for both and for whatever they wrap.
  static Error Join(const Error& kind, const Error& detail);
  // An error carrying a typed payload that As<T>() finds.
  template <class T>
  static Error WithPayload(std::string message, T payload, std::vector<Error> causes = {}) {
    return Error(std::move(message), std::move(causes), std::make_shared<const T>(std::move(payload)), &typeid(T));
  }

  // An error with an empty message; only exists so Result<T> is default-usable
  // in containers. Never returned by library code.
  Error();

  [[nodiscard]] const std::string& Message() const;
  [[nodiscard]] bool Is(const Error& target) const;
  template <class T>
  [[nodiscard]] const T* As() const {
    return static_cast<const T*>(FindPayload(typeid(T)));
  }
  [[nodiscard]] const std::vector<Error>& Causes() const;

  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node;
  Error(std::string message, std::vector<Error> causes, std::shared_ptr<const void> payload,
        const std::type_info* payload_type);
  [[nodiscard]] const void* FindPayload(const std::type_info& type) const;
  std::shared_ptr<const Node> node_;
};

// A value or the Error that kept it from being made. Dropping one unlooked
// is a compile error: a failure is handled, passed on, or let go on purpose
// with (void) and a comment saying why. Otherwise exactly std::expected.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  // NOLINTNEXTLINE(google-explicit-constructor): a std::expected passes on unchanged.
  Result(Base e) : Base(std::move(e)) {}
};
using Status = Result<void>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error::New(std::move(message)));
}

namespace detail {
inline void CollectCauses(std::vector<Error>& /*out*/) {}
template <class A, class... R>
void CollectCauses(std::vector<Error>& out, const A& a, const R&... rest) {
  if constexpr (std::is_same_v<std::remove_cvref_t<A>, Error>) out.push_back(a);
  CollectCauses(out, rest...);
}
}  // namespace detail

// fmt-style formatting of an error message; every Error among the arguments is
// printed as its message and wrapped, so callers can still test for it.
template <class... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  std::vector<Error> causes;
  detail::CollectCauses(causes, args...);
  std::string msg = fmt::format(f, std::forward<Args>(args)...);
  return Error::Wrap(std::move(msg), std::move(causes));
}

// --- System errors -------------------------------------------------------

// Payload of errors that come from the operating system. `code` is the errno
// value; PortableCode() maps it onto the codes the launcher's callers test for
// (5 = access denied, 2 = not found, 1223 = cancelled by the user); any other
// errno maps to its negative.
struct SystemError {
  int code = 0;
  [[nodiscard]] int PortableCode() const;
};

inline constexpr int kPortableAccessDenied = 5;
inline constexpr int kPortableFileNotFound = 2;
inline constexpr int kPortableCancelled = 1223;

// Kinds that system errors are wrapped under.
extern const Error ErrNotExist;       // "file does not exist"
extern const Error ErrPermission;     // "permission denied"
extern const Error ErrExist;          // "file already exists"
extern const Error ErrEOF;            // "EOF"
extern const Error ErrUnexpectedEOF;  // "unexpected EOF"
extern const Error ErrTimeout;        // "i/o timeout"
extern const Error ErrCrossDevice;    // a rename between two file systems

// "op path: strerror" with the SystemError payload and the matching kind.
Error SysError(int errno_value, std::string_view op, std::string_view path = {});
// An error for a raw portable code, as reported by platform layers.
Error PortableError(int portable_code, std::string message);

}  // namespace orv

template <>
struct fmt::formatter<orv::Error> : fmt::formatter<std::string_view> {
  auto format(const orv::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Message(), ctx);
  }
};
