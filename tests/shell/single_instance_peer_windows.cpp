/*
 * Plays the broken first instance and the raw client over named pipes in message mode. A pipe's
 * name lasts only as long as a handle to it, so a dead instance leaves nothing behind, while a
 * hung one is a pipe kept open and never served.
 */
#include <windows.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/windows_text.h"
#include "shell/single_instance_peer.h"

namespace orv::shell::peer {
namespace {

UniqueHandle MakePipe(const std::string& address) {
  // One instance at most: while a client holds it, the next one gets ERROR_PIPE_BUSY, which Open
  // waits out.
  return UniqueHandle(::CreateNamedPipeW(Utf8ToWide(address).c_str(), PIPE_ACCESS_DUPLEX,
                                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 65536, 65536, 0,
                                         nullptr));
}

// A client end, waiting out a first instance that is busy with another.
UniqueHandle Open(const std::string& address, DWORD access) {
  const std::wstring name = Utf8ToWide(address);
  // 500 tries 10 ms apart give about five seconds. An error other than busy is returned at once as
  // an invalid handle.
  for (int i = 0; i < 500; ++i) {
    UniqueHandle h(::CreateFileW(name.c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (h.Valid() || ::GetLastError() != ERROR_PIPE_BUSY) return h;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

class PipeListener : public HungListener {
 public:
  explicit PipeListener(UniqueHandle pipe) : pipe_(std::move(pipe)) {}

 private:
  UniqueHandle pipe_;
};

}  // namespace

// The temporary handle closes at the end of this statement, and the name goes with it.
bool LeaveDeadListener(const std::string& address) { return MakePipe(address).Valid(); }

std::unique_ptr<HungListener> ListenAndHang(const std::string& address) {
  auto pipe = MakePipe(address);
  if (!pipe.Valid()) return nullptr;
  return std::make_unique<PipeListener>(std::move(pipe));
}

std::optional<std::string> SendRaw(const std::string& address, std::string_view bytes) {
  const UniqueHandle pipe = Open(address, GENERIC_READ | GENERIC_WRITE);
  if (!pipe.Valid()) return std::nullopt;
  // A client end starts in byte mode; message mode is what makes ReadFile report ERROR_MORE_DATA
  // for a message longer than the buffer.
  DWORD mode = PIPE_READMODE_MESSAGE;
  DWORD n = 0;
  if (!::SetNamedPipeHandleState(pipe.Get(), &mode, nullptr, nullptr) ||
      !::WriteFile(pipe.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr)) {
    return std::nullopt;
  }
  std::string reply;
  char buf[256];
  while (true) {
    const BOOL ok = ::ReadFile(pipe.Get(), buf, sizeof buf, &n, nullptr);
    // A part of a long message counts as a failed read but still fills buf, so it is appended
    // before the error is looked at: 600 bytes arrive as 256, 256 and 88.
    reply.append(buf, n);
    if (!ok && ::GetLastError() != ERROR_MORE_DATA) return reply;
  }
}

bool AddressGone(const std::string& address) {
  const UniqueHandle pipe(
      ::CreateFileW(Utf8ToWide(address).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  // A busy pipe also fails to open but still exists, so only "not found" counts as gone.
  return !pipe.Valid() && ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

Result<bool> OnlyThisUserMayConnect(const std::string& address) {
  const UniqueHandle pipe = Open(address, READ_CONTROL);
  if (!pipe.Valid()) return Fail(LastWindowsError("open", address));
  // The first call has no buffer and only reports the size needed; the second fills sd.
  DWORD size = 0;
  ::GetKernelObjectSecurity(pipe.Get(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::vector<BYTE> sd(size);
  if (size == 0 || !::GetKernelObjectSecurity(pipe.Get(), DACL_SECURITY_INFORMATION, sd.data(), size, &size)) {
    return Fail(LastWindowsError("GetKernelObjectSecurity", address));
  }
  BOOL present = FALSE, defaulted = FALSE;
  ACL* dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted)) {
    return Fail(LastWindowsError("GetSecurityDescriptorDacl", address));
  }
  if (!present || dacl == nullptr) return false;  // no list: everyone may

  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return Fail(LastWindowsError("token"));
  const UniqueHandle owned(token);
  std::vector<BYTE> user(256);
  DWORD user_size = 0;
  if (!::GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &user_size)) {
    return Fail(LastWindowsError("GetTokenInformation"));
  }
  // The SID lies inside user, so that buffer has to outlive the loop.
  const PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) return Fail(LastWindowsError("GetAce", address));
    const auto* header = static_cast<ACE_HEADER*>(ace);
    // A deny entry only takes rights away, so it cannot let another user in.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // The SID is stored inline in the entry, beginning at SidStart. One allow entry for another
    // account settles the answer.
    if (!::EqualSid(const_cast<DWORD*>(&allowed->SidStart), me)) return false;
  }
  return true;
}

}  // namespace orv::shell::peer
