/*
 * Builds errors as trees of shared, immutable nodes and searches those trees. Copies of an Error
 * point at the same node, so the node's address is its identity and the message text plays no part
 * in comparisons. Both searches go depth first, looking at a node before its causes. The system
 * error functions attach the errno as a payload and the matching kinds as causes, so a caller can
 * test a failure by kind or by number.
 */
#include "base/error.h"

#include <cerrno>
#include <cstring>

namespace orv {

// A payload comes with its type: the search reads payload_type without a null test whenever
// payload is set.
struct Error::Node {
  std::string message;
  std::vector<Error> causes;
  std::shared_ptr<const void> payload;
  const std::type_info* payload_type = nullptr;
};

Error::Error() = default;

Error::Error(std::string message, std::vector<Error> causes, std::shared_ptr<const void> payload,
             const std::type_info* payload_type)
    : node_(
          std::make_shared<const Node>(Node{std::move(message), std::move(causes), std::move(payload), payload_type})) {
}

Error Error::Kind(std::string message) { return Error(std::move(message), {}, nullptr, nullptr); }
Error Error::New(std::string message) { return Error(std::move(message), {}, nullptr, nullptr); }

Error Error::Wrap(std::string message, std::vector<Error> causes) {
  return Error(std::move(message), std::move(causes), nullptr, nullptr);
}

Error Error::Join(const Error& kind, const Error& detail) {
  // Joining ErrNotExist with ErrEOF reads "file does not exist: EOF". The kind comes first among
  // the causes, so a payload in it is found before one in the detail.
  return Error(kind.Message() + ": " + detail.Message(), {kind, detail}, nullptr, nullptr);
}

const std::string& Error::Message() const {
  // Message() returns a reference, so an Error without a node needs a string that outlives the
  // call.
  static const std::string empty;
  return node_ ? node_->message : empty;
}

const std::vector<Error>& Error::Causes() const {
  static const std::vector<Error> none;
  return node_ ? node_->causes : none;
}

bool Error::Is(const Error& target) const {
  // An empty Error matches nothing here, not even another empty one, although operator== calls
  // those two equal.
  if (!node_ || !target.node_) return false;
  if (node_ == target.node_) return true;
  for (const Error& c : node_->causes) {
    if (c.Is(target)) return true;
  }
  return false;
}

const void* Error::FindPayload(const std::type_info& type) const {
  if (!node_) return nullptr;
  // The type must match exactly, because As<T>() casts the untyped pointer straight back to T. An
  // outer payload hides one of the same type deeper down.
  if (node_->payload && *node_->payload_type == type) return node_->payload.get();
  for (const Error& c : node_->causes) {
    if (const void* p = c.FindPayload(type)) return p;
  }
  return nullptr;
}

const Error ErrNotExist = Error::Kind("file does not exist");
const Error ErrPermission = Error::Kind("permission denied");
const Error ErrExist = Error::Kind("file already exists");
const Error ErrEOF = Error::Kind("EOF");
const Error ErrUnexpectedEOF = Error::Kind("unexpected EOF");
const Error ErrTimeout = Error::Kind("i/o timeout");
const Error ErrCrossDevice = Error::Kind("invalid cross-device link");

int SystemError::PortableCode() const {
  switch (code) {
    case EACCES:
    case EPERM:
    case EROFS:
      return kPortableAccessDenied;
    case ENOENT:
    case ENOTDIR:
      return kPortableFileNotFound;
    case ECANCELED:
      return kPortableCancelled;
    // EEXIST, which is 17 on Linux, comes out as -17.
    default:
      // Negative so that an unmapped errno never reads as one of the codes above.
      return -code;
  }
}

Error SysError(int errno_value, std::string_view op, std::string_view path) {
  std::string msg(op);
  // Operation and path are both optional. With "open", "a.txt" and ENOENT the text is "open a.txt:
  // " and the system's description; with neither, only the description is left.
  if (!path.empty()) {
    if (!msg.empty()) msg += ' ';
    msg += path;
  }
  if (!msg.empty()) msg += ": ";
  msg += std::strerror(errno_value);
  std::vector<Error> causes;
  SystemError se{errno_value};
  // Going through the portable code groups related errnos: EROFS also tests as ErrPermission, and
  // ENOTDIR as ErrNotExist.
  switch (se.PortableCode()) {
    case kPortableAccessDenied:
      causes.push_back(ErrPermission);
      break;
    case kPortableFileNotFound:
      causes.push_back(ErrNotExist);
      break;
    default:
      break;
  }
  // These errnos have no portable code of their own, so they are matched by their raw value.
  if (errno_value == EEXIST) causes.push_back(ErrExist);
  if (errno_value == ETIMEDOUT) causes.push_back(ErrTimeout);
  if (errno_value == EXDEV) causes.push_back(ErrCrossDevice);
  return Error::WithPayload(std::move(msg), se, std::move(causes));
}

Error PortableError(int portable_code, std::string message) {
  // The payload stores an errno, so known codes are turned back into one that PortableCode() maps
  // to the same number: 1223 becomes ECANCELED and reads as 1223 again. Other codes are stored
  // unchanged.
  int errno_value = portable_code;
  switch (portable_code) {
    case kPortableAccessDenied:
      errno_value = EACCES;
      break;
    case kPortableFileNotFound:
      errno_value = ENOENT;
      break;
    case kPortableCancelled:
      errno_value = ECANCELED;
      break;
    default:
      break;
  }
  std::vector<Error> causes;
  // A cancellation gets no kind; callers recognise it through the payload.
  if (portable_code == kPortableAccessDenied) causes.push_back(ErrPermission);
  if (portable_code == kPortableFileNotFound) causes.push_back(ErrNotExist);
  return Error::WithPayload(std::move(message), SystemError{errno_value}, std::move(causes));
}

}  // namespace orv
