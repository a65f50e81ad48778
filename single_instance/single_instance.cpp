#include "single_instance.h"

#include <sorvela/forms/application.h>
#include <sorvela/platform.h>

#include "forms/contain_exceptions.h"
#include "instance_channel.h"
#include "support/debug_line.h"
#include "instance_frame.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <thread>

namespace sorvela::forms {

void InstanceDebugLine(std::string_view text) { OutputDebugStringA(("single instance: " + std::string(text)).c_str()); }

namespace {

// How long a later process waits for each of the running instance's two replies.
constexpr unsigned kReplyTimeoutMs = 10000;
// A peer that connects and then says nothing gives up its reader after this; it holds up no
// other connection meanwhile.
constexpr unsigned kFrameTimeoutMs = 5000;
// How long a later process keeps trying while the running instance starts or shuts down.
constexpr unsigned kReachTimeoutMs = 30000;
// Connections read at the same time; more wait until a reader is free.
constexpr size_t kMaxReaders = 32;
// A frame's buffer grows with what arrives, not with what its header claims.
constexpr size_t kReadChunkBytes = 64 * 1024;

// A frame that did not come whole: Invalid when the peer ended it early, NeedMore when the
// time ran out first.
DecodedFrame Failed(FrameStatus status, const char *reason) {
  DecodedFrame frame;
  frame.status = status;
  frame.reason = reason;
  return frame;
}

// Reads one frame, bounded in size (by the decoder) and in time. When the time is up the peer
// can send nothing more, and what had arrived by then decides: so a reply is either read here
// or never counted as sent by the peer (its write fails), never lost in between.
DecodedFrame ReadFrame(InstanceStream &stream, unsigned timeoutMs, bool *nothingSent) {
  std::vector<uint8_t> buffer;
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  bool late = false;
  for (;;) {
    DecodedFrame frame = DecodeFrame(buffer);
    if (frame.status != FrameStatus::NeedMore) return frame;
    const ULONGLONG now = GetTickCount64();
    const unsigned left = late || now >= deadline ? 0 : static_cast<unsigned>(deadline - now);
    const size_t have = buffer.size();
    buffer.resize(std::min(frame.needed, have + kReadChunkBytes));
    const long got = stream.Read(buffer.data() + have, buffer.size() - have, left);
    buffer.resize(have + static_cast<size_t>(std::max(got, 0L)));
    if (got > 0) continue;
    if (got < 0 && !late) {
      stream.EndReading();
      late = true;
      continue;
    }
    *nothingSent = !late && have == 0;
    return late ? Failed(FrameStatus::NeedMore, "timed out or failed")
                : Failed(FrameStatus::Invalid, "truncated frame");
  }
}

bool WriteFrame(InstanceStream &stream, const std::vector<uint8_t> &frame) {
  return stream.Write(frame.data(), frame.size(), kFrameTimeoutMs);
}

bool IsReply(const DecodedFrame &frame, FrameType type) {
  return frame.status == FrameStatus::Complete && frame.type == type;
}

enum class ForwardResult {
  Delivered,
  Taken,     // queued by the running instance, which delivers it when it is free
  NotTaken,  // the running instance will never deliver it; why says why
  Lost,      // closed without a word: the instance stopped listening meanwhile; try again
};

ForwardResult Forward(InstanceStream &stream, const std::vector<uint8_t> &frame, std::string *why) {
  if (!WriteFrame(stream, frame)) return ForwardResult::Lost;
  bool nothingSent = false;
  const DecodedFrame answer = ReadFrame(stream, kReplyTimeoutMs, &nothingSent);
  if (!IsReply(answer, FrameType::Taken)) {
    if (nothingSent) return ForwardResult::Lost;
    if (answer.status == FrameStatus::Complete)
      *why = std::string("answered with ") + FrameTypeName(answer.type) + " instead of taking the command line";
    else if (answer.status == FrameStatus::Invalid)
      *why = std::string("answered with a frame that is not valid (") + answer.reason + ")";
    else
      *why = "did not take the command line within 10 s";
    return ForwardResult::NotTaken;
  }
  return IsReply(ReadFrame(stream, kReplyTimeoutMs, &nothingSent), FrameType::Delivered) ? ForwardResult::Delivered
                                                                                         : ForwardResult::Taken;
}

enum class Role { First, Alone, Done };

Role ClaimOrForward(const CommandLine &commandLine, std::unique_ptr<InstanceServer> *server) {
  const std::string key = InstanceKey();
  const char *uncarriable = "";
  const auto frame = EncodeCommandLine(commandLine, &uncarriable);
  const ULONGLONG giveUpAt = GetTickCount64() + kReachTimeoutMs;
  DWORD pauseMs = 5;
  for (;;) {
    InstanceClaim claim = ClaimInstance(key);
    if (claim.outcome == InstanceClaim::Outcome::First) {
      *server = std::move(claim.server);
      return Role::First;
    }
    if (claim.outcome == InstanceClaim::Outcome::Unavailable) {
      InstanceDebugLine("running without forwarding: " + claim.reason);
      return Role::Alone;
    }
    if (!frame) {
      InstanceDebugLine(std::string("the command line was not forwarded: ") + uncarriable);
      return Role::Done;
    }
    if (auto stream = ConnectToInstance(key)) {
      std::string why;
      switch (Forward(*stream, *frame, &why)) {
        case ForwardResult::Delivered:
          SAY_DETAIL(DebugCategory::kSingleInstance, "the running instance delivered the command line\n");
          return Role::Done;
        case ForwardResult::Taken:
          // A delay the user should hear of, not detail.
          InstanceDebugLine("the running instance took the command line; it delivers it as soon as it is free");
          return Role::Done;
        case ForwardResult::NotTaken:
          InstanceDebugLine("the running instance " + why + "; it was not delivered");
          return Role::Done;
        case ForwardResult::Lost:
          break;
      }
    }
    if (GetTickCount64() >= giveUpAt) {
      InstanceDebugLine("the running instance could not be reached; the command line was not delivered");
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
  return ContainExceptions(step, [name](const char *text) {
    InstanceDebugLine(std::string(name) + " failed" + (text ? std::string(": ") + text : std::string()));
  });
}

// Waits for handle, meanwhile running calls and sent messages queued to this thread.
// Apart from the core's waits that serve messages: this layer links no core, and posted
// messages stay queued here for the application's loop.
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

// Connections are read at the same time, each on a reader thread of its own, so a silent or
// slow peer holds up nobody else. A command line is taken (queued, and its sender told so)
// only while the listener runs; one delivery thread delivers the queue in order, one at a
// time, and every line taken is delivered before Stop returns.
class WindowsFormsApplicationBase::Listener {
 public:
  Listener(WindowsFormsApplicationBase &app, std::unique_ptr<InstanceServer> server)
      : app_(app), server_(std::move(server)), finished_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    delivery_ = std::thread([this] { DeliverQueue(); });
    accept_ = std::thread([this] { AcceptLoop(); });
  }

  ~Listener() {
    Stop();
    CloseHandle(finished_);
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopping_ = true;
      // Nothing more is taken, so lines still being read are of no use.
      for (Reader &reader : readers_)
        if (reader.stream != nullptr) reader.stream->Cancel();
    }
    changed_.notify_all();
    server_->Wake();
    if (std::this_thread::get_id() == deliveryId_.load()) return;  // from a delivery: the rest follow it
    std::lock_guard<std::recursive_mutex> guard(joinLock_);
    if (!delivery_.joinable()) return;
    WaitServingThisThread(finished_);
    delivery_.join();
    accept_.join();
  }

 private:
  struct Reader {
    std::thread thread;
    InstanceStream *stream = nullptr;  // while it may still be cancelled
    bool done = false;
  };

  struct Taken {
    CommandLine commandLine;
    std::unique_ptr<InstanceStream> stream;  // to say "delivered" on
  };

  void AcceptLoop() {
    while (auto stream = server_->Accept()) {
      std::unique_lock<std::mutex> guard(lock_);
      changed_.wait(guard, [this] { return stopping_ || ActiveReaders() < kMaxReaders; });
      if (stopping_) break;
      JoinFinishedReaders(guard);
      Reader &reader = readers_.emplace_back();
      reader.stream = stream.get();
      reader.thread = std::thread([this, &reader, s = std::move(stream)]() mutable { Read(std::move(s), reader); });
    }
    server_->CloseEndpoint();
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return ActiveReaders() == 0; });
    JoinFinishedReaders(guard);
  }

  void Read(std::unique_ptr<InstanceStream> stream, Reader &reader) {
    bool nothingSent = false;
    const DecodedFrame frame = ReadFrame(*stream, kFrameTimeoutMs, &nothingSent);
    if (frame.status != FrameStatus::Complete) {
      if (!nothingSent) InstanceDebugLine(std::string("dropped a frame: ") + frame.reason);
    } else if (frame.type != FrameType::CommandLine) {
      InstanceDebugLine(std::string("dropped a frame: expected a command line, got ") + FrameTypeName(frame.type));
    } else {
      Take(frame.commandLine, stream, reader);
    }
    {
      std::lock_guard<std::mutex> guard(lock_);
      reader.stream = nullptr;
    }
    stream.reset();
    std::lock_guard<std::mutex> guard(lock_);
    reader.done = true;
    changed_.notify_all();
  }

  // Queues the line once its sender knows it is taken. A sender that is gone by then, or a
  // listener that stops, leaves it untaken, and the sender can tell.
  void Take(const CommandLine &commandLine, std::unique_ptr<InstanceStream> &stream, Reader &reader) {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_ || !WriteFrame(*stream, EncodeReply(FrameType::Taken))) return;
    reader.stream = nullptr;
    queue_.push_back({commandLine, std::move(stream)});
    changed_.notify_all();
  }

  void DeliverQueue() {
    deliveryId_.store(std::this_thread::get_id());
    for (;;) {
      Taken next;
      {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return !queue_.empty() || stopping_; });
        if (queue_.empty()) break;
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      Deliver(next.commandLine);
      WriteFrame(*next.stream, EncodeReply(FrameType::Delivered));
    }
    SetEvent(finished_);
  }

  void Deliver(const CommandLine &commandLine) {
    Contain("OnStartupNextInstance", [&] { app_.OnStartupNextInstance(commandLine); });
  }

  size_t ActiveReaders() const {
    return static_cast<size_t>(
        std::count_if(readers_.begin(), readers_.end(), [](const Reader &r) { return !r.done; }));
  }

  // A reader that said it is done has nothing left to do but return.
  void JoinFinishedReaders(std::unique_lock<std::mutex> &guard) {
    std::list<Reader> finished;
    for (auto it = readers_.begin(); it != readers_.end();) {
      const auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), readers_, it);
      it = next;
    }
    guard.unlock();
    for (Reader &reader : finished) reader.thread.join();
    guard.lock();
  }

  WindowsFormsApplicationBase &app_;
  std::unique_ptr<InstanceServer> server_;  // holds the role until the listener goes
  HANDLE finished_;                         // set when the delivery thread is done
  std::mutex lock_;                         // guards the members below up to the threads
  std::condition_variable changed_;
  bool stopping_ = false;
  std::list<Reader> readers_;
  std::deque<Taken> queue_;
  std::atomic<std::thread::id> deliveryId_{};
  std::recursive_mutex joinLock_;
  std::thread delivery_;
  std::thread accept_;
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
