#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "app/std_streams.h"

namespace orv::std_streams {

void Prepare() {
  // A console that went away must not kill the process when the copier writes to it.
  std::signal(SIGPIPE, SIG_IGN);
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
}

UniqueFd Duplicate(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 3)); }

Result<std::pair<UniqueFd, UniqueFd>> NewPipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(SysError(errno, "pipe"));
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Status Replace(int target, int fd) {
  if (::dup2(fd, target) < 0) return Fail(SysError(errno, "dup2"));
  return {};
}

void Detach(int target) {
  UniqueFd devnull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (devnull.Valid()) {
    ::dup2(devnull.Get(), target);
  } else {
    ::close(target);
  }
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

Status MakePrivateFolder(const std::string& path) {
  if (::chmod(path.c_str(), 0700) != 0) return Fail(SysError(errno, "chmod", path));
  return {};
}

Result<UniqueFd> OpenPrivateLog(const std::string& path) {
  auto fd = OpenFile(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (!fd) return Fail(fd.error());
  // Also where an older launcher made the file readable to all.
  if (::fchmod(fd->Get(), 0600) != 0) return Fail(SysError(errno, "chmod", path));
  return fd;
}

}  // namespace orv::std_streams
