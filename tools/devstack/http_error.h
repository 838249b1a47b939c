// A refusal of a request: the status and the text of the body's "error" member.
#pragma once

#include <string>

namespace orv::devstack {

struct HttpError {
  int status = 500;
  std::string message;
};

}  // namespace orv::devstack
