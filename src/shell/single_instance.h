// One running launcher per user: the first process listens on a Unix socket
// in the user's runtime folder; a later start hands its arguments, working
// folder and extra data to it and ends.
#pragma once

#include <functional>
#include <memory>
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
  return record("SecondStart", field("args", &SecondStart::Args), field("workingDirectory", &SecondStart::WorkingDirectory),
                field("additionalData", &SecondStart::AdditionalData));
}

class SingleInstanceLock {
 public:
  enum class Outcome { kFirst, kHandedOver };
  // Becomes the first instance, or hands `start` to the running one. The
  // handler runs on the lock's own thread for every later start.
  static Result<std::unique_ptr<SingleInstanceLock>> Acquire(const std::string& id, const std::string& runtime_dir,
                                                             const SecondStart& start,
                                                             std::function<void(SecondStart)> handler);
  ~SingleInstanceLock();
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
  std::function<void(SecondStart)> handler_;
  std::jthread thread_;
};

// $XDG_RUNTIME_DIR when it is an absolute path, else a private folder in the
// system's temporary folder.
Result<std::string> DefaultRuntimeDir();

}  // namespace orv::shell
