/*
 * Implements waitSocket with one WSAPoll() call, casting libpq's int back to a SOCKET: a positive
 * count means ready, SOCKET_ERROR a failure, zero a time-out.
 */
#include <winsock2.h>

#include "store/socket_wait.h"

namespace kordel::store {

SocketWait waitSocket(int socket, bool forWrite, int timeoutMs) {
  WSAPOLLFD p{};
  p.fd = static_cast<SOCKET>(socket);
  p.events = forWrite ? POLLWRNORM : POLLRDNORM;
  const int rc = ::WSAPoll(&p, 1, timeoutMs);
  if (rc > 0) return SocketWait::kReady;
  if (rc == SOCKET_ERROR) return SocketWait::kFailed;
  return SocketWait::kTimeOut;
}

}  // namespace kordel::store
