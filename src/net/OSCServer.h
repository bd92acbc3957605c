#pragma once
// Receives OSC packets on one UDP port on a background thread and hands them to
// its delegate on the main queue; bundles wait for their time tag.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "net/MainQueue.h"
#include "net/OSCServerDelegate.h"

namespace vantora {

class OSCServer {
 public:
  static constexpr std::size_t kReceiveBufferSize = 9216;
  // Bundles dated in the future that may wait at once; later ones are dropped
  // with one line, so that a sender cannot make the server hold unbounded memory.
  static constexpr int kMaxPendingBundles = 256;
  // Hand-over items that may wait on the main queue at once (two per message). At the cap the
  // receive loop pauses and the socket's own buffer takes the burst, so a flood cannot grow
  // this process's memory without bound.
  static constexpr int kMaxQueuedItems = 8192;

  // Binds at once and starts the receive loop; packets are dropped until start().
  OSCServer(MainQueue& queue, std::string address, std::int64_t port);
  // Wakes the blocked receive, joins the loop, closes the socket; callbacks still queued become no-ops.
  ~OSCServer();
  OSCServer(const OSCServer&) = delete;
  OSCServer& operator=(const OSCServer&) = delete;

  void setDelegate(OSCServerDelegate* delegate);  // non-owning; main thread
  OSCServerDelegate* delegate() const;
  void start();
  void stop();
  bool running() const;
  bool isOpen() const;  // whether the current socket is bound

  const std::string& address() const;
  std::int64_t port() const;
  void setAddress(std::string address);  // closes the socket; the loop picks up the new one
  void setPort(std::int64_t port);

  // Datagrams taken off the socket so far and handed to the main queue or dropped (any thread).
  std::uint64_t datagramsReceived() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vantora
