// One running launcher per user: the first process listens for later starts
// (a Unix socket in the user's runtime folder on POSIX, a named pipe on
// Windows); a later start hands its arguments, working folder and extra data
// to it and ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/fields.h"

namespace orv::shell {

struct SecondStart {
  std::vector<std::string> Args;
  std::string WorkingDirectory;
  std::string AdditionalData;
};
constexpr auto Describe(std::type_identity<SecondStart>) {
  return record("SecondStart", field("args", &SecondStart::Args),
                field("workingDirectory", &SecondStart::WorkingDirectory),
                field("additionalData", &SecondStart::AdditionalData));
}

// How long a later start waits for the running one.
struct HandOverTiming {
  // For the answer to one hand-over; a launcher that does not answer in
  // time makes the later start fail.
  std::chrono::milliseconds answer = std::chrono::seconds(5);
  // A launcher that is shutting down refuses hand-overs and soon stops
  // listening; the later start asks again this long, then takes over.
  std::chrono::milliseconds refused_retry_for = std::chrono::seconds(10);
  std::chrono::milliseconds refused_retry_every = std::chrono::milliseconds(50);
};

class SingleInstanceLock {
 public:
  enum class Outcome { kFirst, kHandedOver };
  // Takes a later start, or refuses it (false) when this process is going
  // away; the later start then runs by itself.
  using Handler = std::function<bool(SecondStart)>;
  // Becomes the first instance, or hands `start` to the running one. The
  // handler runs on the lock's own thread for every later start.
  static Result<std::unique_ptr<SingleInstanceLock>> Acquire(const std::string& id, const std::string& runtime_dir,
                                                             const SecondStart& start, Handler handler,
                                                             const HandOverTiming& timing = {});
  ~SingleInstanceLock();
  // Stops taking later starts and removes the socket or pipe, so the next
  // start runs by itself. Any thread but the handler's; idempotent.
  void Close();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
  [[nodiscard]] Outcome GetOutcome() const;
  // Where later starts reach this one: HandOverAddress of its id and folder.
  [[nodiscard]] const std::string& Address() const;

 private:
  struct Impl;
  explicit SingleInstanceLock(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Where the first launcher with `id` takes later starts: the socket file in
// `runtime_dir` on POSIX; on Windows a pipe named after the id and the
// folder, so that launchers with different folders never meet.
std::string HandOverAddress(const std::string& id, const std::string& runtime_dir);

// POSIX: $XDG_RUNTIME_DIR when it is an absolute path, else a private folder
// in the system's temporary folder. Windows: a folder in the user's local
// application data (or, without one, the user's temporary folder).
Result<std::string> DefaultRuntimeDir();

}  // namespace orv::shell
