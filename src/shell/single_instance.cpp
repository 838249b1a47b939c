#include "base/json.h"
#include "base/log.h"
#include "shell/single_instance_internal.h"

namespace orv::shell::single_instance {

const Error ErrRefused = Error::Kind("the running launcher is shutting down");

Error NoAnswer() { return Error::New("the running launcher did not take the start"); }

Result<std::string> Encode(const SecondStart& start) { return EncodeJson(start); }

std::optional<std::string_view> Answer(const SingleInstanceLock::Handler& handler, std::string_view message) {
  auto start = DecodeJsonAs<SecondStart>(message);
  if (!start) {
    Logf("[shell] single instance: bad second start: {}", start.error().Message());
    return std::nullopt;
  }
  // Answered only once the start is taken: "ok" for a start that is then
  // dropped would lose its deep link.
  const bool taken = handler && handler(std::move(*start));
  return taken ? kTaken : kRefused;
}

Status Verdict(std::string_view answer) {
  if (answer == kTaken) return {};
  return Fail(ErrRefused);
}

}  // namespace orv::shell::single_instance
