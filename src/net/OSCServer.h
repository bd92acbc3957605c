#pragma once
// Receives OSC packets on one UDP port and hands them to its delegate on the main thread, in
// arrival order; bundles dated in the future wait for their time tag.
//
// Where the main queue's loop can watch descriptors (the program's Qt loop), the main thread
// reads the socket itself when it has data: one wake-up per burst and no hand-over. Otherwise a
// receive thread reads, decodes and posts one main-queue item per datagram.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "net/MainQueue.h"
#include "net/OSCServerDelegate.h"

namespace vantora {

class OSCServer {
 public:
  // A datagram longer than this is dropped whole, never decoded cut.
  static constexpr std::size_t kReceiveBufferSize = 9216;
  // Bundles dated in the future that may wait at once. When more come, the latest-due are
  // dropped with one line, so a sender can neither grow memory nor push out a bundle due soon.
  static constexpr int kMaxPendingBundles = 256;
  // Hand-over items (one per datagram) and their approximate bytes that may wait on the main
  // queue at once. At either cap the receive thread pauses and the socket's own buffer takes the
  // burst, so a flood cannot grow this process's memory by more than a few MiB.
  static constexpr int kMaxQueuedItems = 8192;
  static constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;

  // Binds at once and starts receiving; packets are dropped until start(). Main thread.
  OSCServer(MainQueue& queue, std::string address, std::int64_t port);
  // Stops receiving and closes the socket; callbacks still queued become no-ops. Main thread.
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
  void setAddress(std::string address);  // closes the socket and opens a new one
  void setPort(std::int64_t port);

  // Datagrams taken off the socket so far and handed on or dropped (any thread).
  std::uint64_t datagramsReceived() const;
  // Whether the main thread reads the socket itself (no receive thread).
  bool readsOnMainThread() const;
  // Bundles waiting for their time tag (main thread).
  std::size_t bundlesWaiting() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vantora
