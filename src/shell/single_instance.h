// One running launcher per user: the first process listens on a Unix socket
// in the user's runtime folder; a later start hands its arguments, working
// folder and extra data to it and ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/fields.h"
#include "base/fs.h"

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
  // Stops taking later starts and removes the socket, so the next start runs
  // by itself. Any thread but the handler's; idempotent.
  void Close();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
  [[nodiscard]] Outcome GetOutcome() const { return outcome_; }
  [[nodiscard]] const std::string& SocketPath() const { return path_; }

 private:
  SingleInstanceLock() = default;
  void Serve(std::stop_token stop);

  Outcome outcome_ = Outcome::kFirst;
  std::string path_;
  UniqueFd listen_fd_;
  UniqueFd wake_read_, wake_write_;
  uint64_t inode_ = 0;
  Handler handler_;
  std::mutex close_mu_;
  std::jthread thread_;
};

// $XDG_RUNTIME_DIR when it is an absolute path, else a private folder in the
// system's temporary folder.
Result<std::string> DefaultRuntimeDir();

}  // namespace orv::shell
