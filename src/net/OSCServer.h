#pragma once
// Receives OSC packets on one UDP port and hands them to its delegate on the main thread, in
// arrival order per sender; bundles dated in the future wait for their time tag.
//
// The main thread reads the socket itself when the main queue reports it readable: every ready
// datagram per wake-up, each decoded and handed on at once. When datagrams wait faster than they
// are handled, each sender address gets a fair share of the turn, and the surplus of a sender
// over its share is dropped before it is decoded, and a sender that sent little meanwhile gets a
// queue of its own in the kernel (SenderQueues), served first, which a flood cannot fill.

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
  // Datagrams taken per receive call. A full batch means more were waiting: a backlog.
  static constexpr std::size_t kBatchSize = 64;
  // In a backlog, datagrams read per turn (reading is cheap next to handling), how many of them
  // are handled, shared fairly among their senders, and the main thread's time for handling
  // them, in equal parts per sender (an init costs far more than a relayed message). A sender
  // alone is never cut.
  static constexpr std::size_t kBacklogReadPerTurn = 2048;
  static constexpr std::size_t kBacklogHandledPerTurn = 256;
  static constexpr double kBacklogSecondsPerTurn = 0.002;

  // Binds at once and watches the socket; packets are dropped until start(). Main thread.
  OSCServer(MainQueue& queue, std::string address, std::int64_t port);
  // Stops the watch and closes the socket; callbacks still queued become no-ops. Main thread.
  ~OSCServer();
  OSCServer(const OSCServer&) = delete;
  OSCServer& operator=(const OSCServer&) = delete;

  void setDelegate(OSCServerDelegate* delegate);  // non-owning; main thread
  OSCServerDelegate* delegate() const;
  void start();
  void stop();
  bool running() const;
  bool isOpen() const;  // whether the socket is bound

  const std::string& address() const;
  std::int64_t port() const;

  // Datagrams taken off the socket so far, handed on or dropped.
  std::uint64_t datagramsReceived() const;
  // Datagrams dropped undecoded because their sender was over its share in a backlog.
  std::uint64_t datagramsOverShare() const;
  // Senders that have a kernel queue of their own (at most SenderQueues::kMaxQueues).
  std::size_t sendersWithOwnQueue() const;
  // Bundles waiting for their time tag.
  std::size_t bundlesWaiting() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vantora
