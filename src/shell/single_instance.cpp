#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/json.h"
#include "base/log.h"

namespace orv::shell {
namespace {

constexpr size_t kMaxMessage = 1 << 20;
constexpr auto kReadTimeout = std::chrono::seconds(5);
constexpr std::string_view kTaken = "ok\n";
constexpr std::string_view kRefused = "busy\n";

// The running launcher refused the start, or went away while it was sent.
const Error ErrRefused = Error::Kind("the running launcher is shutting down");

// Writes all of `data`; a peer that went away is an error, not a signal.
bool Send(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Result<sockaddr_un> SocketAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return Fail(Errorf("socket path too long: {}", path));
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

// Reads until the peer shuts its side or `limit` bytes; false on time-out.
bool ReadAll(int fd, std::string& out, size_t limit, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[8192];
  while (out.size() <= limit) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == ECONNRESET;  // the peer went away: all it said is in
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
  return false;
}

Status HandOver(int fd, const SecondStart& start, std::chrono::milliseconds timeout) {
  auto text = EncodeJson(start);
  if (!text) return Fail(text.error());
  // A launcher that closes its socket while we write refuses as surely as
  // one that answers "busy".
  if (!Send(fd, *text))
    return Fail(errno == EPIPE || errno == ECONNRESET ? ErrRefused
                                                      : SysError(errno, "write", "single-instance socket"));
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  if (!ReadAll(fd, reply, 64, timeout)) return Fail("the running launcher did not take the start");
  if (reply == kTaken) return {};
  return Fail(ErrRefused);
}

}  // namespace

Result<std::string> DefaultRuntimeDir() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && xdg[0] == '/') return std::string(xdg);
  const std::string dir = SystemTempDir() + "/orvanta-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Fail(SysError(errno, "mkdir", dir));
  auto info = Lstat(dir);
  if (!info) return Fail(info.error());
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return Fail(SysError(errno, "lstat", dir));
  // Someone else's folder (or a link) in a shared place is not ours to trust.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return Fail(Errorf("runtime folder {} is not private to this user", dir));
  }
  return dir;
}

Result<std::unique_ptr<SingleInstanceLock>> SingleInstanceLock::Acquire(const std::string& id,
                                                                        const std::string& runtime_dir,
                                                                        const SecondStart& start, Handler handler,
                                                                        const HandOverTiming& timing) {
  std::unique_ptr<SingleInstanceLock> lock(new SingleInstanceLock());
  lock->path_ = JoinPath(runtime_dir, id + ".sock");
  auto addr = SocketAddress(lock->path_);
  if (!addr) return Fail(addr.error());

  // Two starts at the same moment: the lock file makes one of them first.
  const std::string lock_path = JoinPath(runtime_dir, id + ".lock");
  auto lock_fd = OpenFile(lock_path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (!lock_fd) return Fail(lock_fd.error());
  while (::flock(lock_fd->Get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Fail(SysError(errno, "flock", lock_path));
  }

  const auto give_up = std::chrono::steady_clock::now() + timing.refused_retry_for;
  while (true) {
    UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!client.Valid()) return Fail(SysError(errno, "socket"));
    if (::connect(client.Get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) break;
    auto handed = HandOver(client.Get(), start, timing.answer);
    if (handed) {
      lock->outcome_ = Outcome::kHandedOver;
      return lock;
    }
    if (!handed.error().Is(ErrRefused) || std::chrono::steady_clock::now() >= give_up) return Fail(handed.error());
    std::this_thread::sleep_for(timing.refused_retry_every);
  }
  // Nobody listens: a socket file left by a process that died is removed.
  ::unlink(lock->path_.c_str());
  lock->listen_fd_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!lock->listen_fd_.Valid()) return Fail(SysError(errno, "socket"));
  const mode_t old_mask = ::umask(077);
  const int bound = ::bind(lock->listen_fd_.Get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  ::umask(old_mask);
  if (bound != 0) return Fail(SysError(errno, "bind", lock->path_));
  if (::listen(lock->listen_fd_.Get(), 8) != 0) return Fail(SysError(errno, "listen", lock->path_));
  if (auto info = Lstat(lock->path_); info) lock->inode_ = info->inode;
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return Fail(SysError(errno, "pipe"));
  lock->wake_read_ = UniqueFd(wake[0]);
  lock->wake_write_ = UniqueFd(wake[1]);
  lock->handler_ = std::move(handler);
  SingleInstanceLock* self = lock.get();
  lock->thread_ = std::jthread([self](std::stop_token stop) { self->Serve(stop); });
  return lock;
}

SingleInstanceLock::~SingleInstanceLock() { Close(); }

void SingleInstanceLock::Close() {
  std::lock_guard lock(close_mu_);
  if (thread_.joinable()) {
    thread_.request_stop();
    const char b = 1;
    (void)::write(wake_write_.Get(), &b, 1);
    thread_.join();
  }
  // Starts still waiting in the queue are refused by the close itself.
  listen_fd_ = UniqueFd();
  if (outcome_ == Outcome::kFirst && inode_ != 0) {
    // Only our own socket file: a newer first instance may have replaced it.
    if (auto info = Lstat(path_); info && info->inode == inode_) ::unlink(path_.c_str());
    inode_ = 0;
  }
}

void SingleInstanceLock::Serve(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{listen_fd_.Get(), POLLIN, 0}, {wake_read_.Get(), POLLIN, 0}};
    const int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      Logf("[shell] single instance: poll: {}", std::strerror(errno));
      return;
    }
    if (fds[1].revents != 0) return;
    UniqueFd conn(::accept4(listen_fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn.Valid()) continue;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(conn.Get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      Logf("[shell] single instance: refused a start from another user");
      continue;
    }
    std::string message;
    if (!ReadAll(conn.Get(), message, kMaxMessage, kReadTimeout)) {
      Logf("[shell] single instance: unreadable second start");
      continue;
    }
    auto start = DecodeJsonAs<SecondStart>(message);
    if (!start) {
      Logf("[shell] single instance: bad second start: {}", start.error().Message());
      continue;
    }
    // Answered only once the start is taken: "ok" for a start that is then
    // dropped would lose its deep link.
    const bool taken = handler_ && handler_(std::move(*start));
    (void)Send(conn.Get(), taken ? kTaken : kRefused);
  }
}

}  // namespace orv::shell
