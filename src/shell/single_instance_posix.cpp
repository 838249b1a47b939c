// The single instance on POSIX: a Unix socket in the runtime folder, a lock
// file making concurrent starts take turns, the peer's user checked.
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
#include <mutex>
#include <thread>

#include "base/fs.h"
#include "base/log.h"
#include "shell/single_instance.h"
#include "shell/single_instance_internal.h"

namespace orv::shell {

using namespace single_instance;

// Lives on the heap at a fixed address, because the serving thread keeps a reference to it while
// the lock object is handed to the caller.
struct SingleInstanceLock::Impl {
  Outcome outcome = Outcome::kFirst;
  std::string path;
  // Valid only in the first instance; a start that was handed over never listens.
  UniqueFd listen_fd;
  // A pipe that wakes Serve from its endless poll when Close writes a byte to it.
  UniqueFd wake_read, wake_write;
  // Identifies the socket file this process made; 0 means there is none for Close to remove.
  uint64_t inode = 0;
  Handler handler;
  // Makes concurrent Close calls take turns; the later one finds the thread joined and inode 0,
  // and has nothing left to do.
  std::mutex close_mu;
  std::jthread thread;

  void Serve(std::stop_token stop);
};

namespace {

// Writes all of `data`; a peer that went away is an error, not a signal.
bool Send(int fd, std::string_view data) {
  while (!data.empty()) {
    // May send only a part, so the loop goes on with the rest. On failure errno is left as it is
    // for HandOver to read.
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
  // Keeps one byte for the closing zero, which the zeroed struct supplies. With Linux's 108-byte
  // sun_path, a path of 107 bytes fits and one of 108 is refused.
  if (path.size() >= sizeof addr.sun_path) return Fail(Errorf("socket path too long: {}", path));
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

// Reads until the peer shuts its side or `limit` bytes; false on time-out.
bool ReadAll(int fd, std::string& out, size_t limit, std::chrono::milliseconds timeout) {
  // One deadline for the whole message, so a peer that sends a byte now and then cannot stretch
  // the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[8192];
  // A message of exactly `limit` bytes still passes, since one more round is needed to see its
  // end; one byte more leaves the loop and fails.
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

// The message has no length in front: shutting down the write side marks its end, while the read
// side stays open for the answer. A launcher that closes without a word gives an empty reply,
// which Verdict counts as refused; silence until the time-out is NoAnswer instead.
Status HandOver(int fd, const SecondStart& start, std::chrono::milliseconds timeout) {
  auto text = Encode(start);
  if (!text) return Fail(text.error());
  // A launcher that closes its socket while we write refuses as surely as
  // one that answers "busy".
  if (!Send(fd, *text))
    return Fail(errno == EPIPE || errno == ECONNRESET ? ErrRefused
                                                      : SysError(errno, "write", "single-instance socket"));
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  if (!ReadAll(fd, reply, 64, timeout)) return Fail(NoAnswer());
  return Verdict(reply);
}

}  // namespace

std::string HandOverAddress(const std::string& id, const std::string& runtime_dir) {
  return JoinPath(runtime_dir, id + ".sock");
}

Result<std::string> DefaultRuntimeDir() {
  // An empty or relative value is passed over.
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && xdg[0] == '/') return std::string(xdg);
  const std::string dir = SystemTempDir() + "/orvanta-" + std::to_string(::getuid());
  // An existing folder is fine at this point, because its type, owner and mode are checked below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Fail(SysError(errno, "mkdir", dir));
  auto info = Lstat(dir);
  if (!info) return Fail(info.error());
  struct stat st {};
  // Looks at the entry itself, not at what a link points to. Any group or other permission bit
  // then fails the check: 0700 passes, 0750 does not.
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
  std::unique_ptr<SingleInstanceLock> lock(new SingleInstanceLock(std::make_unique<Impl>()));
  Impl& self = *lock->impl_;
  self.path = HandOverAddress(id, runtime_dir);
  auto addr = SocketAddress(self.path);
  if (!addr) return Fail(addr.error());

  // Two starts at the same moment: the lock file makes one of them first.
  const std::string lock_path = JoinPath(runtime_dir, id + ".lock");
  auto lock_fd = OpenFile(lock_path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (!lock_fd) return Fail(lock_fd.error());
  // Held until Acquire returns, so the connect attempt, the removal of a stale socket and the new
  // bind and listen happen as one step as far as other starts can tell.
  while (::flock(lock_fd->Get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Fail(SysError(errno, "flock", lock_path));
  }

  const auto give_up = std::chrono::steady_clock::now() + timing.refused_retry_for;
  while (true) {
    // Each attempt needs a new socket, as HandOver has shut down the previous one for writing.
    UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!client.Valid()) return Fail(SysError(errno, "socket"));
    // A failed connect is taken to mean that no launcher listens, and this process goes on to
    // become the first.
    if (::connect(client.Get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) break;
    auto handed = HandOver(client.Get(), start, timing.answer);
    if (handed) {
      // No thread runs and inode stays 0, so closing this lock leaves the running launcher's
      // socket file alone.
      self.outcome = Outcome::kHandedOver;
      return lock;
    }
    // Only a refusal is tried again. After NoAnswer the running launcher may already have the
    // start, and sending it again could deliver it twice.
    if (!handed.error().Is(ErrRefused) || std::chrono::steady_clock::now() >= give_up) return Fail(handed.error());
    std::this_thread::sleep_for(timing.refused_retry_every);
  }
  // Nobody listens: a socket file left by a process that died is removed.
  ::unlink(self.path.c_str());
  self.listen_fd = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!self.listen_fd.Valid()) return Fail(SysError(errno, "socket"));
  // bind creates the socket file with the umask applied, so 077 leaves it to this user alone. The
  // umask belongs to the whole process and is put back right after.
  const mode_t old_mask = ::umask(077);
  const int bound = ::bind(self.listen_fd.Get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  ::umask(old_mask);
  if (bound != 0) return Fail(SysError(errno, "bind", self.path));
  if (::listen(self.listen_fd.Get(), 8) != 0) return Fail(SysError(errno, "listen", self.path));
  // Remembered so that Close can tell this file from one that a later first instance puts at the
  // same path.
  if (auto info = Lstat(self.path); info) self.inode = info->inode;
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return Fail(SysError(errno, "pipe"));
  self.wake_read = UniqueFd(wake[0]);
  self.wake_write = UniqueFd(wake[1]);
  self.handler = std::move(handler);
  // Started last, because Serve reads the sockets, the pipe and the handler without a lock. Starts
  // that connect earlier wait in the listen queue.
  self.thread = std::jthread([&self](std::stop_token stop) { self.Serve(stop); });
  return lock;
}

SingleInstanceLock::SingleInstanceLock(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SingleInstanceLock::~SingleInstanceLock() { Close(); }

SingleInstanceLock::Outcome SingleInstanceLock::GetOutcome() const { return impl_->outcome; }

const std::string& SingleInstanceLock::Address() const { return impl_->path; }

// The order matters: Serve is woken and joined before listen_fd is closed, as it uses that
// descriptor until it returns.
void SingleInstanceLock::Close() {
  Impl& self = *impl_;
  std::lock_guard lock(self.close_mu);
  if (self.thread.joinable()) {
    self.thread.request_stop();
    // The value is of no interest; Serve only looks at whether the pipe has become readable.
    const char b = 1;
    (void)::write(self.wake_write.Get(), &b, 1);
    self.thread.join();
  }
  // Starts still waiting in the queue are refused by the close itself.
  self.listen_fd = UniqueFd();
  if (self.outcome == Outcome::kFirst && self.inode != 0) {
    // Only our own socket file: a newer first instance may have replaced it.
    if (auto info = Lstat(self.path); info && info->inode == self.inode) ::unlink(self.path.c_str());
    // Keeps a second Close from looking at the path again.
    self.inode = 0;
  }
}

// Takes one connection at a time on a single thread, so two handler calls never overlap.
void SingleInstanceLock::Impl::Serve(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{listen_fd.Get(), POLLIN, 0}, {wake_read.Get(), POLLIN, 0}};
    const int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      Logf("[shell] single instance: poll: {}", std::strerror(errno));
      return;
    }
    // Looked at before accepting, so a close wins over a start that arrives at the same moment.
    if (fds[1].revents != 0) return;
    UniqueFd conn(::accept4(listen_fd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn.Valid()) continue;
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel supplies the peer's user id, so it does not depend on anything the peer sends.
    if (::getsockopt(conn.Get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      Logf("[shell] single instance: refused a start from another user");
      continue;
    }
    std::string message;
    // Dropping the connection without an answer reads as a refusal on the other side, which then
    // asks again until its retry time is over.
    if (!ReadAll(conn.Get(), message, kMaxMessage, kReadTimeout)) {
      Logf("[shell] single instance: unreadable second start");
      continue;
    }
    // No answer comes back for a message that does not decode; the connection then simply closes.
    if (auto answer = Answer(handler, message)) (void)Send(conn.Get(), *answer);
  }
}

}  // namespace orv::shell
