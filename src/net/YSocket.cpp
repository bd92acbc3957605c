/*
 * The destructor's release closes any descriptor not already closed.
 */
#include "net/YSocket.h"

#include "net/SocketPrimitives.h"

namespace vantora {

YSocket::~YSocket() { release(); }

bool YSocket::release() {
  if (!fd_) return false;
  udp_close(*fd_);
  fd_.reset();
  return true;
}

}  // namespace vantora
