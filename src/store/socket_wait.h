// Waiting on a database connection's socket (libpq's PQsocket): poll() on POSIX, WSAPoll() on
// Windows, where the socket is a SOCKET handle that libpq hands over as an int.
#pragma once

namespace kordel::store {

enum class SocketWait { kReady, kTimeOut, kFailed };

// Waits up to `timeoutMs` until `socket` can be read (or written, `forWrite`). An interrupted
// wait (a signal) counts as a time-out, for the caller to wait again.
SocketWait waitSocket(int socket, bool forWrite, int timeoutMs);

}  // namespace kordel::store
