// The platform half of the single-instance base: who is first, the listening endpoint of the
// first instance, and the byte streams between a later process and the first. The protocol
// on top (frames, acknowledgement, time limits, retries) is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace sorvela::forms {

class InstanceStream {
 public:
  virtual ~InstanceStream() = default;
  // Reads up to size bytes, waiting at most timeoutMs: the count read, 0 at the end of the
  // stream, -1 on a timeout or an error.
  virtual long Read(uint8_t *buffer, size_t size, unsigned timeoutMs) = 0;
  // Writes all bytes, waiting at most timeoutMs for each part the peer takes.
  virtual bool Write(const uint8_t *data, size_t size, unsigned timeoutMs) = 0;
  // Makes a waiting and every later Read or Write fail at once. Any thread.
  virtual void Cancel() = 0;
  // Makes every later write of the peer fail, where the transport can (not a Windows pipe);
  // what the peer wrote before can still be read.
  virtual void EndReading() = 0;
};

// The first instance's role (held until destroyed) and its listening endpoint.
class InstanceServer {
 public:
  virtual ~InstanceServer() = default;
  // Waits for the next connection of a permitted peer; null once Wake() was called. Peers of
  // another user are refused here, with a line on the debug output channel.
  virtual std::unique_ptr<InstanceStream> Accept() = 0;
  // Makes a waiting or later Accept return null. Any thread.
  virtual void Wake() = 0;
  // Removes the endpoint so that later processes no longer reach this one. Called by the
  // accepting thread when it stops accepting; the role stays held until destruction.
  virtual void CloseEndpoint() = 0;
};

struct InstanceClaim {
  enum class Outcome {
    First,        // server holds the role and listens
    Taken,        // another process holds the role: connect to it
    Unavailable,  // no private place for the role; reason says why
  } outcome = Outcome::Unavailable;
  std::unique_ptr<InstanceServer> server;
  std::string reason;
};

// Writes "single instance: <text>" on the debug output channel, for both halves of the base. A
// view, so that a literal text stays one string in the program (no copy built at the call).
void InstanceDebugLine(std::string_view text);

// The name that one executable of one user shares across its processes.
std::string InstanceKey();

InstanceClaim ClaimInstance(const std::string &key);

// Null when nobody listens (yet, or any more).
std::unique_ptr<InstanceStream> ConnectToInstance(const std::string &key);

}  // namespace sorvela::forms
