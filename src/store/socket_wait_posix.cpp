/*
 * Implements waitSocket with a single poll() on one descriptor: a positive count means ready, zero
 * or EINTR a time-out, any other error a failure.
 */
#include <poll.h>

#include <cerrno>

#include "store/socket_wait.h"

namespace kordel::store {

SocketWait waitSocket(int socket, bool forWrite, int timeoutMs) {
  pollfd p{socket, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
  const int rc = ::poll(&p, 1, timeoutMs);
  if (rc > 0) return SocketWait::kReady;
  if (rc < 0 && errno != EINTR) return SocketWait::kFailed;
  return SocketWait::kTimeOut;
}

}  // namespace kordel::store
