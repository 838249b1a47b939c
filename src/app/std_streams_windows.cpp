// The C runtime keeps its descriptors 0..2 and the system its standard
// handles side by side; printf and std::cout write to the first, WriteFile on
// GetStdHandle (and whatever a library does that way) to the second. Each
// change below is made to both, so that both kinds of writer land in the same
// place. Every descriptor is binary: the logs and the console get the bytes
// the program wrote, as on Linux.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>

#include "app/std_streams.h"

namespace orv::std_streams {
namespace {

// The C runtime marks a standard descriptor without a stream (no console)
// with -2 rather than an invalid handle.
HANDLE HandleOf(int fd) {
  const intptr_t h = ::_get_osfhandle(fd);
  if (h == -1 || h == -2) return nullptr;
  return reinterpret_cast<HANDLE>(h);
}

DWORD StandardHandleOf(int fd) {
  if (fd == 0) return STD_INPUT_HANDLE;
  return fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
}

int OpenNull(int fd) { return ::_open("NUL", (fd == 0 ? _O_RDONLY : _O_WRONLY) | _O_BINARY | _O_NOINHERIT); }

}  // namespace

void Prepare() {
  // Writing to a pipe nobody reads fails with an error here; no signal to ignore.
  for (int fd = 0; fd <= 2; ++fd) {
    if (HandleOf(fd) != nullptr) continue;
    const int null = OpenNull(fd);
    if (null < 0) continue;
    if (null != fd) {
      (void)Replace(fd, null);
      ::_close(null);
    } else {
      ::SetStdHandle(StandardHandleOf(fd), HandleOf(fd));
    }
  }
}

UniqueFd Duplicate(int fd) {
  HANDLE source = HandleOf(fd);
  HANDLE copy = nullptr;
  if (source == nullptr || !::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), &copy, 0, FALSE,
                                              DUPLICATE_SAME_ACCESS)) {
    return {};
  }
  const int dup = ::_open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_BINARY | _O_NOINHERIT);
  if (dup < 0) ::CloseHandle(copy);
  return UniqueFd(dup);
}

Result<std::pair<UniqueFd, UniqueFd>> NewPipe() {
  int fds[2];
  if (::_pipe(fds, 64 * 1024, _O_BINARY | _O_NOINHERIT) != 0) return Fail(SysError(errno, "pipe"));
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Status Replace(int target, int fd) {
  if (::_dup2(fd, target) != 0) return Fail(SysError(errno, "dup2"));
  HANDLE h = HandleOf(target);
  // The C runtime's copy is inheritable; children get their streams given
  // explicitly, and one that kept a log pipe open would hold the copier.
  if (h != nullptr) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  ::SetStdHandle(StandardHandleOf(target), h);
  return {};
}

void Detach(int target) {
  const int null = OpenNull(target);
  if (null >= 0 && Replace(target, null)) {
    ::_close(null);
    return;
  }
  if (null >= 0) ::_close(null);
  ::_close(target);
  ::SetStdHandle(StandardHandleOf(target), nullptr);
}

bool IsTerminal(int fd) {
  // _isatty also says yes for NUL; only a console can answer a question.
  HANDLE h = HandleOf(fd);
  DWORD mode = 0;
  return h != nullptr && ::GetConsoleMode(h, &mode) != FALSE;
}

// The folder lies in the user's profile, whose access list already keeps
// other users out; Windows has no permission bits to narrow.
Status MakePrivateFolder(const std::string& /*path*/) { return {}; }

Result<UniqueFd> OpenPrivateLog(const std::string& path) { return OpenFile(path, O_WRONLY | O_CREAT | O_APPEND, 0600); }

}  // namespace orv::std_streams
