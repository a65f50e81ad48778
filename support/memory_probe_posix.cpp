#include "support/memory_probe.h"

#include <cerrno>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Fallback where process_vm_readv is not permitted: write() checks the source address and
// fails with EFAULT instead of faulting.
bool CopyThroughPipe(void *target, const void *source, size_t size) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const bool copied = write(fds[1], source, size) == ssize_t(size) && read(fds[0], target, size) == ssize_t(size);
  close(fds[0]);
  close(fds[1]);
  return copied;
}

}  // namespace

bool CopyFromProbedMemory(void *target, const void *source, size_t size) {
  // Reading our own memory through the kernel: an unreadable address is EFAULT, not SIGSEGV.
  iovec local{target, size};
  iovec remote{const_cast<void *>(source), size};
  const ssize_t copied = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  if (copied == ssize_t(size)) return true;
  if (copied < 0 && (errno == ENOSYS || errno == EPERM)) return CopyThroughPipe(target, source, size);
  return false;
}
