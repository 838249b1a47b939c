// The single instance on Windows: a named mutex makes concurrent starts take
// turns, and the first instance serves a named pipe that only this user may
// open and no other machine may reach. Each side sends one message (the pipe
// keeps message boundaries, so no side needs to close half of it first).
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "base/digest.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/windows_text.h"
#include "shell/single_instance.h"
#include "shell/single_instance_internal.h"

namespace orv::shell {

using namespace single_instance;
using Clock = std::chrono::steady_clock;

struct SingleInstanceLock::Impl {
  Outcome outcome = Outcome::kFirst;
  std::string address;
  UniqueHandle pipe;
  UniqueHandle stop;  // set by Close: the serving thread ends
  Handler handler;
  std::mutex close_mu;
  std::jthread thread;

  void Serve();
  void ServeOne(HANDLE event);
};

namespace {

constexpr DWORD kPipeBuffer = 64 * 1024;
// A later start reads its answer at once and closes; one that does not is
// not waited for longer than this.
constexpr auto kAnswerReadBy = std::chrono::seconds(2);
constexpr auto kBusyRetryEvery = std::chrono::milliseconds(10);

DWORD Millis(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return INFINITE;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
}

struct IoResult {
  DWORD error = ERROR_SUCCESS;
  DWORD bytes = 0;
};

// Completes an overlapped operation that returned `started` (with `error`
// when it did not): waits until it is done, the deadline passes or `stop`
// (when set) is signalled. One that did not finish in time is cancelled and
// reported as ERROR_TIMEOUT or ERROR_OPERATION_ABORTED.
IoResult Complete(HANDLE h, OVERLAPPED& ov, BOOL started, DWORD error, Clock::time_point deadline, HANDLE stop) {
  IoResult r;
  if (!started && error != ERROR_IO_PENDING && error != ERROR_MORE_DATA) return {error, 0};
  if (!started && error == ERROR_IO_PENDING) {
    const HANDLE waits[2] = {ov.hEvent, stop};
    const DWORD woke = ::WaitForMultipleObjects(stop != nullptr ? 2 : 1, waits, FALSE, Millis(deadline));
    if (woke != WAIT_OBJECT_0) {
      ::CancelIoEx(h, &ov);
      // The buffers must outlive the operation: it is over only once its
      // result is in, cancelled or not.
      ::GetOverlappedResult(h, &ov, &r.bytes, TRUE);
      return {woke == WAIT_TIMEOUT ? static_cast<DWORD>(ERROR_TIMEOUT) : static_cast<DWORD>(ERROR_OPERATION_ABORTED),
              r.bytes};
    }
  }
  if (!::GetOverlappedResult(h, &ov, &r.bytes, FALSE)) r.error = ::GetLastError();
  return r;
}

OVERLAPPED Overlapped(HANDLE event) {
  ::ResetEvent(event);
  OVERLAPPED ov{};
  ov.hEvent = event;
  return ov;
}

// One whole message of at most `limit` bytes into `out`; the Windows error
// code otherwise (ERROR_MORE_DATA: longer than `limit`).
DWORD ReadMessage(HANDLE pipe, HANDLE event, std::string& out, size_t limit, Clock::time_point deadline, HANDLE stop) {
  char buf[8192];
  while (true) {
    OVERLAPPED ov = Overlapped(event);
    const BOOL ok = ::ReadFile(pipe, buf, sizeof buf, nullptr, &ov);
    const IoResult r = Complete(pipe, ov, ok, ok ? ERROR_SUCCESS : ::GetLastError(), deadline, stop);
    out.append(buf, r.bytes);
    if (out.size() > limit) return ERROR_MORE_DATA;
    if (r.error != ERROR_MORE_DATA) return r.error;
  }
}

DWORD WriteMessage(HANDLE pipe, HANDLE event, std::string_view data, Clock::time_point deadline) {
  OVERLAPPED ov = Overlapped(event);
  const BOOL ok = ::WriteFile(pipe, data.data(), static_cast<DWORD>(data.size()), nullptr, &ov);
  const IoResult r = Complete(pipe, ov, ok, ok ? ERROR_SUCCESS : ::GetLastError(), deadline, nullptr);
  if (r.error == ERROR_SUCCESS && r.bytes != data.size()) return ERROR_WRITE_FAULT;
  return r.error;
}

// The far end closed the pipe, or is closing it.
bool Gone(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED;
}

// The user a process runs as (a TOKEN_USER).
Result<std::vector<BYTE>> UserOf(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return Fail(LastWindowsError("OpenProcessToken"));
  const UniqueHandle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
    return Fail(LastWindowsError("GetTokenInformation"));
  }
  return user;
}

PSID Sid(std::vector<BYTE>& user) { return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid; }

// Pipe names are global: a process of another user may have made one of
// this name first, to be handed our starts. The server must run as us.
Status CheckServerIsThisUser(HANDLE pipe, const std::string& address) {
  ULONG pid = 0;
  if (!::GetNamedPipeServerProcessId(pipe, &pid)) return Fail(LastWindowsError("GetNamedPipeServerProcessId", address));
  const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  auto server = process.Valid() ? UserOf(process.Get()) : Result<std::vector<BYTE>>(Fail("no access"));
  auto self = UserOf(::GetCurrentProcess());
  if (!self) return Fail(self.error());
  if (!server || !::EqualSid(Sid(*server), Sid(*self))) {
    return Fail(Errorf("the launcher at {} runs as another user", address));
  }
  return {};
}

// A connection to the first instance; none when nobody serves `address`.
Result<UniqueHandle> Connect(const std::string& address, Clock::time_point deadline) {
  const std::wstring name = Utf8ToWide(address);
  while (true) {
    // Identification only: a server of another user cannot act as us.
    UniqueHandle pipe(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe.Valid()) {
      DWORD mode = PIPE_READMODE_MESSAGE;
      if (!::SetNamedPipeHandleState(pipe.Get(), &mode, nullptr, nullptr)) {
        return Fail(LastWindowsError("SetNamedPipeHandleState", address));
      }
      if (auto s = CheckServerIsThisUser(pipe.Get(), address); !s) return Fail(s.error());
      return pipe;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return UniqueHandle();
    // Busy: the first instance is serving another start; it takes one at a time.
    if (error != ERROR_PIPE_BUSY) return Fail(WindowsError(error, "open", address));
    if (Clock::now() >= deadline) return Fail(NoAnswer());
    std::this_thread::sleep_for(kBusyRetryEvery);
  }
}

Status HandOver(HANDLE pipe, const std::string& address, const SecondStart& start, std::chrono::milliseconds timeout) {
  auto text = Encode(start);
  if (!text) return Fail(text.error());
  const UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.Valid()) return Fail(LastWindowsError("CreateEvent"));
  const auto deadline = Clock::now() + timeout;
  // A launcher that closes its pipe while we write refuses as surely as one
  // that answers "busy".
  if (const DWORD error = WriteMessage(pipe, event.Get(), *text, deadline); error != ERROR_SUCCESS) {
    if (Gone(error)) return Fail(ErrRefused);
    if (error == ERROR_TIMEOUT) return Fail(NoAnswer());
    return Fail(WindowsError(error, "write", address));
  }
  std::string answer;
  const DWORD error = ReadMessage(pipe, event.Get(), answer, 64, deadline, nullptr);
  if (error != ERROR_SUCCESS && !Gone(error)) return Fail(NoAnswer());
  return Verdict(answer);
}

// The first instance's end of the pipe, open to this user only.
Result<UniqueHandle> Listen(const std::string& address) {
  auto user = UserOf(::GetCurrentProcess());
  if (!user) return Fail(user.error());
  const PSID sid = Sid(*user);
  const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(sid);
  std::vector<BYTE> acl_bytes(acl_size);
  auto* acl = reinterpret_cast<ACL*>(acl_bytes.data());
  SECURITY_DESCRIPTOR sd{};
  if (!::InitializeAcl(acl, acl_size, ACL_REVISION) || !::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) ||
      !::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE)) {
    return Fail(LastWindowsError("security descriptor", address));
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
  // The first instance of the name, or none: a pipe someone else made
  // before us is not ours to serve on.
  UniqueHandle pipe(::CreateNamedPipeW(
      Utf8ToWide(address).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kPipeBuffer, kPipeBuffer,
      0, &sa));
  if (!pipe.Valid()) return Fail(LastWindowsError("CreateNamedPipe", address));
  return pipe;
}

// What the pipe's and the mutex's names are made of: the id, and a digest
// of the folder (Windows folders are named without regard to case).
std::string NameOf(const std::string& id, const std::string& runtime_dir) {
  std::string dir = runtime_dir;
  for (char& c : dir) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string name = "orvanta-" + id + "-" + Sha256Hex(dir).substr(0, 16);
  for (char& c : name) {
    if (c == '\\' || c == '/') c = '_';
  }
  return name;
}

}  // namespace

std::string HandOverAddress(const std::string& id, const std::string& runtime_dir) {
  return "\\\\.\\pipe\\" + NameOf(id, runtime_dir);
}

Result<std::string> DefaultRuntimeDir() {
  std::string base;
  if (const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA"); local != nullptr && *local != L'\0') {
    base = WideToUtf8(local);
  } else {
    base = SystemTempDir();
  }
  // Both are the user's own; only the names of the pipe and mutex come from
  // this folder, nothing is written into it.
  const std::string dir = JoinPath(base, "Orvanta/runtime");
  if (auto s = MkdirAll(dir, 0700); !s) return Fail(s.error());
  return dir;
}

Result<std::unique_ptr<SingleInstanceLock>> SingleInstanceLock::Acquire(const std::string& id,
                                                                        const std::string& runtime_dir,
                                                                        const SecondStart& start, Handler handler,
                                                                        const HandOverTiming& timing) {
  std::unique_ptr<SingleInstanceLock> lock(new SingleInstanceLock(std::make_unique<Impl>()));
  Impl& self = *lock->impl_;
  self.address = HandOverAddress(id, runtime_dir);

  // Two starts at the same moment: the mutex makes one of them first. One
  // left by a process that died while holding it is ours all the same.
  const std::string mutex_name = "Local\\" + NameOf(id, runtime_dir);
  const UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, Utf8ToWide(mutex_name).c_str()));
  if (!mutex.Valid()) return Fail(LastWindowsError("CreateMutex", mutex_name));
  if (const DWORD w = ::WaitForSingleObject(mutex.Get(), INFINITE); w != WAIT_OBJECT_0 && w != WAIT_ABANDONED) {
    return Fail(LastWindowsError("wait for", mutex_name));
  }
  struct Release {
    HANDLE mutex;
    ~Release() { ::ReleaseMutex(mutex); }
  } release{mutex.Get()};

  const auto give_up = Clock::now() + timing.refused_retry_for;
  while (true) {
    auto pipe = Connect(self.address, Clock::now() + timing.answer);
    if (!pipe) return Fail(pipe.error());
    if (!pipe->Valid()) break;
    auto handed = HandOver(pipe->Get(), self.address, start, timing.answer);
    if (handed) {
      self.outcome = Outcome::kHandedOver;
      return lock;
    }
    if (!handed.error().Is(ErrRefused) || Clock::now() >= give_up) return Fail(handed.error());
    pipe->Reset();
    std::this_thread::sleep_for(timing.refused_retry_every);
  }
  auto pipe = Listen(self.address);
  if (!pipe) return Fail(pipe.error());
  self.pipe = std::move(*pipe);
  self.stop = UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!self.stop.Valid()) return Fail(LastWindowsError("CreateEvent"));
  self.handler = std::move(handler);
  self.thread = std::jthread([&self] { self.Serve(); });
  return lock;
}

SingleInstanceLock::SingleInstanceLock(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SingleInstanceLock::~SingleInstanceLock() { Close(); }

SingleInstanceLock::Outcome SingleInstanceLock::GetOutcome() const { return impl_->outcome; }

const std::string& SingleInstanceLock::Address() const { return impl_->address; }

void SingleInstanceLock::Close() {
  Impl& self = *impl_;
  std::lock_guard lock(self.close_mu);
  if (self.thread.joinable()) {
    ::SetEvent(self.stop.Get());
    self.thread.join();
  }
  // The name goes with the last handle: the next start runs by itself.
  self.pipe.Reset();
}

void SingleInstanceLock::Impl::Serve() {
  const UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.Valid()) {
    Logf("[shell] single instance: {}", LastWindowsError("CreateEvent").Message());
    return;
  }
  while (::WaitForSingleObject(stop.Get(), 0) != WAIT_OBJECT_0) {
    OVERLAPPED ov = Overlapped(event.Get());
    const BOOL ok = ::ConnectNamedPipe(pipe.Get(), &ov);
    const IoResult r =
        Complete(pipe.Get(), ov, ok, ok ? ERROR_SUCCESS : ::GetLastError(), Clock::time_point::max(), stop.Get());
    if (r.error == ERROR_OPERATION_ABORTED) return;
    // Connected before we asked: as good as connected now.
    if (r.error == ERROR_SUCCESS || r.error == ERROR_PIPE_CONNECTED) {
      ServeOne(event.Get());
    } else if (r.error != ERROR_NO_DATA) {  // came and went: nothing to serve
      Logf("[shell] single instance: {}", WindowsError(r.error, "ConnectNamedPipe", address).Message());
      return;
    }
    ::DisconnectNamedPipe(pipe.Get());
  }
}

void SingleInstanceLock::Impl::ServeOne(HANDLE event) {
  std::string message;
  if (ReadMessage(pipe.Get(), event, message, kMaxMessage, Clock::now() + kReadTimeout, stop.Get()) != ERROR_SUCCESS) {
    Logf("[shell] single instance: unreadable second start");
    return;
  }
  auto answer = Answer(handler, message);
  if (!answer) return;
  if (WriteMessage(pipe.Get(), event, *answer, Clock::now() + kReadTimeout) != ERROR_SUCCESS) return;
  // Disconnecting drops what the later start has not read yet: its closing
  // end tells that it has the answer.
  std::string rest;
  (void)ReadMessage(pipe.Get(), event, rest, kMaxMessage, Clock::now() + kAnswerReadBy, nullptr);
}

}  // namespace orv::shell
