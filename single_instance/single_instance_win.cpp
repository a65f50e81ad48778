#include <sorvela/forms/application.h>
#include <sorvela/platform.h>

#include "instance_channel.h"
#include "instance_names_win.h"
#include "instance_user_win.h"
#include "forms/system_error_win.h"

#include <mutex>
#include <vector>

namespace sorvela::forms {
namespace {

std::string ErrorText(const std::string &what) {
  const DWORD error = GetLastError();
  return what + ": " + SystemErrorText(error);
}

// The names for key; says once, should they be the guessable ones, why.
InstanceNames Names(const std::string &key) {
  std::string note;
  InstanceNames names = InstanceNamesFor(key, &note);
  if (!note.empty()) {
    static std::once_flag said;
    std::call_once(said, [&] { InstanceDebugLine("using names anyone can work out: " + note); });
  }
  return names;
}

// A security descriptor whose only entry grants this user full access.
class UserOnlySecurity {
 public:
  bool Build() {
    if (MyUser().empty()) return false;
    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + static_cast<DWORD>(MyUser().size());
    acl_.resize(aclSize);
    PACL acl = reinterpret_cast<PACL>(acl_.data());
    if (!InitializeAcl(acl, aclSize, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, const_cast<BYTE *>(MyUser().data())) ||
        !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE))
      return false;
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
    return true;
  }
  SECURITY_ATTRIBUTES *Attributes() { return &attributes_; }

 private:
  std::vector<BYTE> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// Overlapped I/O on one pipe end, each operation bounded in time and cancellable.
class PipeStream final : public InstanceStream {
 public:
  PipeStream(HANDLE pipe, bool serverEnd)
      : pipe_(pipe),
        serverEnd_(serverEnd),
        event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        cancelled_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  ~PipeStream() override {
    if (serverEnd_) {
      // Let the client take the last bytes and go before the connection is cut.
      uint8_t byte;
      Read(&byte, 1, 1000);
      DisconnectNamedPipe(pipe_);
    }
    CloseHandle(pipe_);
    CloseHandle(cancelled_);
    CloseHandle(event_);
  }

  long Read(uint8_t *buffer, size_t size, unsigned timeoutMs) override {
    DWORD done = 0;
    if (!Transfer(false, buffer, size, timeoutMs, &done)) {
      const DWORD error = GetLastError();
      return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED ? 0 : -1;
    }
    return done == 0 ? 0 : static_cast<long>(done);
  }

  bool Write(const uint8_t *data, size_t size, unsigned timeoutMs) override {
    while (size > 0) {
      DWORD done = 0;
      if (!Transfer(true, const_cast<uint8_t *>(data), size, timeoutMs, &done) || done == 0) return false;
      data += done;
      size -= done;
    }
    return true;
  }

  void Cancel() override { SetEvent(cancelled_); }
  // A pipe has no half close: a reply written in the moment between the last look and the
  // close is lost with the close, and the line is then delivered though not reported so.
  void EndReading() override {}

 private:
  bool Transfer(bool write, uint8_t *buffer, size_t size, unsigned timeoutMs, DWORD *done) {
    if (WaitForSingleObject(cancelled_, 0) == WAIT_OBJECT_0) {
      SetLastError(ERROR_OPERATION_ABORTED);
      return false;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_;
    ResetEvent(event_);
    const DWORD length = static_cast<DWORD>(size > 65536 ? 65536 : size);
    const BOOL started = write ? WriteFile(pipe_, buffer, length, nullptr, &overlapped)
                               : ReadFile(pipe_, buffer, length, nullptr, &overlapped);
    if (!started && GetLastError() != ERROR_IO_PENDING) return false;
    const HANDLE waits[2] = {event_, cancelled_};
    if (WaitForMultipleObjects(2, waits, FALSE, timeoutMs) != WAIT_OBJECT_0) {
      CancelIo(pipe_);
      GetOverlappedResult(pipe_, &overlapped, done, TRUE);
      SetLastError(WAIT_TIMEOUT);
      return false;
    }
    return GetOverlappedResult(pipe_, &overlapped, done, FALSE) != 0;
  }

  HANDLE pipe_;
  bool serverEnd_;
  HANDLE event_;
  HANDLE cancelled_;
};

// A new instance of the pipe, for the next client. The first one of the name is made with
// FILE_FLAG_FIRST_PIPE_INSTANCE, so nobody can have put a pipe of theirs in its place; the
// others join it, which only this user may do.
HANDLE CreatePipeInstance(const std::wstring &name, bool first, SECURITY_ATTRIBUTES *security) {
  return CreateNamedPipeW(name.c_str(),
                          PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                          PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, security);
}

class PipeServer final : public InstanceServer {
 public:
  PipeServer(HANDLE mutex, HANDLE pipe, std::wstring name)
      : mutex_(mutex),
        pipe_(pipe),
        name_(std::move(name)),
        wake_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        connected_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  ~PipeServer() override {
    CloseEndpoint();
    CloseHandle(connected_);
    CloseHandle(wake_);
    ReleaseMutex(mutex_);  // gives up the role
    CloseHandle(mutex_);
  }

  std::unique_ptr<InstanceStream> Accept() override {
    for (;;) {
      if (pipe_ == INVALID_HANDLE_VALUE || !WaitForConnection()) return nullptr;
      ULONG client = 0;
      if (!GetNamedPipeClientProcessId(pipe_, &client) || !ProcessIsMine(client)) {
        InstanceDebugLine("refused a connection from another user");
        DisconnectNamedPipe(pipe_);
        continue;
      }
      // The connected instance goes to its reader; a fresh one waits for the next client.
      HANDLE connected = pipe_;
      UserOnlySecurity security;
      pipe_ = security.Build() ? CreatePipeInstance(name_, false, security.Attributes()) : INVALID_HANDLE_VALUE;
      if (pipe_ == INVALID_HANDLE_VALUE) InstanceDebugLine(ErrorText("CreateNamedPipeW"));
      return std::make_unique<PipeStream>(connected, true);
    }
  }

  void Wake() override { SetEvent(wake_); }

  void CloseEndpoint() override {
    if (pipe_ == INVALID_HANDLE_VALUE) return;
    CloseHandle(pipe_);  // the only listening instance, so nobody can connect any more
    pipe_ = INVALID_HANDLE_VALUE;
  }

 private:
  bool WaitForConnection() {
    if (WaitForSingleObject(wake_, 0) == WAIT_OBJECT_0) return false;
    OVERLAPPED overlapped{};
    overlapped.hEvent = connected_;
    ResetEvent(connected_);
    if (ConnectNamedPipe(pipe_, &overlapped)) return true;
    switch (GetLastError()) {
      case ERROR_PIPE_CONNECTED:
        return true;
      case ERROR_IO_PENDING:
        break;
      default:
        InstanceDebugLine(ErrorText("waiting for later processes"));
        return false;
    }
    const HANDLE waits[2] = {connected_, wake_};
    DWORD ignored = 0;
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIo(pipe_);
      GetOverlappedResult(pipe_, &overlapped, &ignored, TRUE);
      return false;
    }
    return GetOverlappedResult(pipe_, &overlapped, &ignored, FALSE) != 0;
  }

  HANDLE mutex_;
  HANDLE pipe_;
  std::wstring name_;
  HANDLE wake_;
  HANDLE connected_;
};

InstanceClaim Outcome(InstanceClaim::Outcome outcome, std::string reason = {}) {
  InstanceClaim claim;
  claim.outcome = outcome;
  claim.reason = std::move(reason);
  return claim;
}

}  // namespace

std::string InstanceKey() { return InstanceKeyFor(Application::ExecutablePath()); }

InstanceClaim ClaimInstance(const std::string &key) {
  UserOnlySecurity security;
  if (!security.Build()) return Outcome(InstanceClaim::Outcome::Unavailable, "the current user cannot be told");
  const InstanceNames names = Names(key);
  HANDLE mutex = CreateMutexW(security.Attributes(), FALSE, names.mutex.c_str());
  if (mutex == nullptr) return Outcome(InstanceClaim::Outcome::Unavailable, ErrorText("CreateMutexW"));
  // An abandoned mutex is a crashed instance's: the role passes on.
  const DWORD wait = WaitForSingleObject(mutex, 0);
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
    CloseHandle(mutex);
    return Outcome(InstanceClaim::Outcome::Taken);
  }
  HANDLE pipe = CreatePipeInstance(names.pipe, true, security.Attributes());
  if (pipe == INVALID_HANDLE_VALUE) {
    const std::string reason = ErrorText("CreateNamedPipeW");
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return Outcome(InstanceClaim::Outcome::Unavailable, reason);
  }
  InstanceClaim claim = Outcome(InstanceClaim::Outcome::First);
  claim.server = std::make_unique<PipeServer>(mutex, pipe, names.pipe);
  return claim;
}

std::unique_ptr<InstanceStream> ConnectToInstance(const std::string &key) {
  const std::wstring name = Names(key).pipe;
  HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    // Busy with another later process: wait a little for our turn, the caller tries again.
    if (GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeW(name.c_str(), 1000);
    return nullptr;
  }
  ULONG server = 0;
  if (!GetNamedPipeServerProcessId(pipe, &server) || !ProcessIsMine(server)) {
    InstanceDebugLine("the process serving the pipe belongs to another user");
    CloseHandle(pipe);
    return nullptr;
  }
  return std::make_unique<PipeStream>(pipe, false);
}

}  // namespace sorvela::forms
