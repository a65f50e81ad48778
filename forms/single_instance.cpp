#include "single_instance.h"

#include <sorvela/forms/application.h>
#include <sorvela/forms/platform_names.h>

#include "instance_channel.h"
#include "instance_frame.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace sorvela::forms {
namespace {

constexpr unsigned kAcknowledgeTimeoutMs = 10000;
// A peer that connects and then says nothing must not hold up the ones behind it for long.
constexpr unsigned kFrameTimeoutMs = 5000;
// How long a later process keeps trying while the running instance starts or shuts down.
constexpr unsigned kReachTimeoutMs = 30000;

void DebugLine(const std::string &text) { OutputDebugStringA(("single instance: " + text).c_str()); }

DecodedFrame Failed(const char *reason) {
  DecodedFrame frame;
  frame.reason = reason;
  return frame;
}

// Reads one frame, bounded in size (by the decoder) and in time.
DecodedFrame ReadFrame(InstanceStream &stream, unsigned timeoutMs, bool *nothingSent) {
  std::vector<uint8_t> buffer;
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    DecodedFrame frame = DecodeFrame(buffer);
    if (frame.status != FrameStatus::NeedMore) return frame;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return Failed("timed out");
    const size_t have = buffer.size();
    buffer.resize(frame.needed);
    const long got = stream.Read(buffer.data() + have, frame.needed - have, static_cast<unsigned>(deadline - now));
    if (got <= 0) {
      *nothingSent = have == 0 && got == 0;
      return Failed(got == 0 ? "truncated frame" : "timed out or failed");
    }
    buffer.resize(have + static_cast<size_t>(got));
  }
}

bool WriteFrame(InstanceStream &stream, const std::vector<uint8_t> &frame) {
  return stream.Write(frame.data(), frame.size(), kFrameTimeoutMs);
}

enum class ForwardResult { Acknowledged, NotAcknowledged, Lost };

ForwardResult Forward(InstanceStream &stream, const std::vector<uint8_t> &frame) {
  if (!WriteFrame(stream, frame)) return ForwardResult::Lost;
  bool nothingSent = false;
  const DecodedFrame reply = ReadFrame(stream, kAcknowledgeTimeoutMs, &nothingSent);
  if (reply.status == FrameStatus::Complete && reply.type == FrameType::Acknowledgement)
    return ForwardResult::Acknowledged;
  // Closed without an answer: the instance stopped listening (or died) meanwhile; try again.
  if (nothingSent) return ForwardResult::Lost;
  return ForwardResult::NotAcknowledged;
}

enum class Role { First, Alone, Done };

Role ClaimOrForward(const CommandLine &commandLine, std::unique_ptr<InstanceServer> *server) {
  const std::string key = InstanceKey();
  const char *unencodable = "";
  const auto frame = EncodeCommandLine(commandLine, &unencodable);
  const ULONGLONG giveUpAt = GetTickCount64() + kReachTimeoutMs;
  DWORD pauseMs = 5;
  for (;;) {
    InstanceClaim claim = ClaimInstance(key);
    if (claim.outcome == InstanceClaim::Outcome::First) {
      *server = std::move(claim.server);
      return Role::First;
    }
    if (claim.outcome == InstanceClaim::Outcome::Unavailable) {
      DebugLine("running without forwarding: " + claim.reason);
      return Role::Alone;
    }
    if (!frame) {
      DebugLine(std::string("the command line was not forwarded: ") + unencodable);
      return Role::Done;
    }
    if (auto stream = ConnectToInstance(key)) {
      switch (Forward(*stream, *frame)) {
        case ForwardResult::Acknowledged:
          return Role::Done;
        case ForwardResult::NotAcknowledged:
          DebugLine("the running instance did not acknowledge the command line within 10 s");
          return Role::Done;
        case ForwardResult::Lost:
          break;
      }
    }
    if (GetTickCount64() >= giveUpAt) {
      DebugLine("the running instance could not be reached; the command line was not forwarded");
      return Role::Done;
    }
    Sleep(pauseMs);
    pauseMs = std::min<DWORD>(pauseMs * 2, 100);
  }
}

// Runs step; an exception that leaves it is reported on the debug output channel and goes no
// further. False when one did.
template <typename Step>
bool Contain(const char *name, Step step) {
  try {
    step();
    return true;
  } catch (const std::exception &e) {
    DebugLine(std::string(name) + " failed: " + e.what());
  } catch (...) {
    DebugLine(std::string(name) + " failed");
  }
  return false;
}

// Waits for handle, meanwhile running calls and sent messages queued to this thread.
void WaitServingThisThread(HANDLE handle) {
  for (;;) {
    const DWORD result = MsgWaitForMultipleObjectsEx(1, &handle, INFINITE, QS_SENDMESSAGE, MWMO_ALERTABLE);
    if (result == WAIT_OBJECT_0 || result == WAIT_FAILED) return;
    if (result == WAIT_OBJECT_0 + 1) {
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    }
  }
}

}  // namespace

// Accepts later processes one at a time, so deliveries never overlap and keep their order.
class WindowsFormsApplicationBase::Listener {
 public:
  Listener(WindowsFormsApplicationBase &app, std::unique_ptr<InstanceServer> server)
      : app_(app), server_(std::move(server)), finished_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = std::thread([this] { Loop(); });
  }

  ~Listener() {
    Stop();
    CloseHandle(finished_);
  }

  void Stop() {
    stopping_.store(true);
    server_->Wake();
    if (std::this_thread::get_id() == listenerId_.load()) return;  // from a delivery: it ends after it
    std::lock_guard<std::recursive_mutex> guard(joinLock_);
    if (!thread_.joinable()) return;
    WaitServingThisThread(finished_);
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Loop() {
    listenerId_.store(std::this_thread::get_id());
    while (auto stream = server_->Accept()) {
      bool nothingSent = false;
      const DecodedFrame frame = ReadFrame(*stream, kFrameTimeoutMs, &nothingSent);
      if (frame.status != FrameStatus::Complete || frame.type != FrameType::CommandLine) {
        if (!nothingSent) DebugLine(std::string("dropped a frame: ") + frame.reason);
        continue;
      }
      if (stopping_.load()) break;
      Deliver(frame.commandLine);
      WriteFrame(*stream, EncodeAcknowledgement());
    }
    server_->CloseEndpoint();
    SetEvent(finished_);
  }

  void Deliver(const CommandLine &commandLine) {
    Contain("OnStartupNextInstance", [&] { app_.OnStartupNextInstance(commandLine); });
  }

  WindowsFormsApplicationBase &app_;
  std::unique_ptr<InstanceServer> server_;  // holds the role until the listener goes
  HANDLE finished_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::thread::id> listenerId_{};
  std::recursive_mutex joinLock_;
  std::thread thread_;
};

WindowsFormsApplicationBase::WindowsFormsApplicationBase() = default;

WindowsFormsApplicationBase::~WindowsFormsApplicationBase() = default;

void WindowsFormsApplicationBase::Run(const CommandLine &commandLine) {
  if (isSingleInstance_) {
    std::unique_ptr<InstanceServer> server;
    switch (ClaimOrForward(commandLine, &server)) {
      case Role::Done:
        return;
      case Role::First:
        listener_ = std::make_unique<Listener>(*this, std::move(server));
        break;
      case Role::Alone:
        break;
    }
  }
  // OnStartup's verdict is its own: a main form it set runs either way.
  if (Contain("OnStartup", [&] { OnStartup(commandLine); }) && mainForm_ != nullptr)
    Contain("the message loop", [&] { Application::Run(*mainForm_); });
  StopListening();
  // Still holding the role: a later start waits until this process has left Run.
  Contain("OnShutdown", [&] { OnShutdown(); });
  listener_.reset();
}

void WindowsFormsApplicationBase::StopListening() {
  if (listener_) listener_->Stop();
}

bool WindowsFormsApplicationBase::OnStartup(const CommandLine &) { return true; }

void WindowsFormsApplicationBase::OnStartupNextInstance(const CommandLine &) {}

void WindowsFormsApplicationBase::OnShutdown() {}

}  // namespace sorvela::forms
