#include "net/OSCServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "diagnostics/Diagnostics.h"
#include "net/UDPServer.h"
#include "osc/OSCDecoder.h"
#include "osc/TimetagClock.h"

namespace vantora {

// SO_RCVBUF asked for each server socket (4 MiB).
constexpr int kReceiveSocketBuffer = 4 * 1024 * 1024;

// Shared between the server object, its receive thread and every closure it
// queues on the main queue, so a closure that runs after the server is gone
// finds `alive` false instead of freed memory.
struct OSCServer::Impl : std::enable_shared_from_this<OSCServer::Impl> {
  explicit Impl(MainQueue& q) : queue(q) {}

  MainQueue& queue;
  std::string address;  // main thread
  std::int64_t port = 0;
  std::atomic<OSCServerDelegate*> delegate{nullptr};
  std::atomic<bool> running{false};
  std::atomic<bool> alive{true};
  std::atomic<bool> stopping{false};
  std::atomic<std::uint64_t> received{0};
  int pendingBundles = 0;  // main thread
  // Hand-over items posted to the main queue and not yet run. While it is at the cap the loop
  // stops taking datagrams, so a main thread that falls behind makes the kernel drop the excess
  // instead of this process holding it.
  std::atomic<int> queuedItems{0};

  // The current socket and the one the loop is using in its pass. The lock is
  // held only to exchange them, never across a receive.
  std::mutex socketMutex;
  std::condition_variable socketReleased;
  std::shared_ptr<UDPServer> socket;
  const UDPServer* inUse = nullptr;

  // Self-pipe that wakes the loop out of poll() on a socket change or shutdown.
  int wakeRead = -1;
  int wakeWrite = -1;
  std::thread loop;

  void openWakePipe() {
    int fds[2];
    if (pipe(fds) != 0) return;  // without it the loop falls back to polling with a timeout
    for (int fd : fds) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    wakeRead = fds[0];
    wakeWrite = fds[1];
  }

  void wake() const {
    if (wakeWrite < 0) return;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(wakeWrite, &byte, 1);  // a full pipe already wakes the loop
  }

  void drainWake() const {
    char sink[64];
    while (read(wakeRead, sink, sizeof sink) > 0) {
    }
  }

  static std::shared_ptr<UDPServer> openSocket(const std::string& address, std::int64_t port) {
    auto server = std::make_shared<UDPServer>(address, port);
    // Non-blocking so that a readiness report that turns out empty never
    // leaves the loop stuck in recvfrom where it cannot be woken.
    if (auto fd = server->fd()) fcntl(*fd, F_SETFL, fcntl(*fd, F_GETFL) | O_NONBLOCK);
    // Room for a burst while the loop waits for the CPU: the default buffer holds only some 10 ms
    // at 20,000 messages per second. The kernel caps the request at its own maximum.
    if (auto fd = server->fd())
      setsockopt(*fd, SOL_SOCKET, SO_RCVBUF, &kReceiveSocketBuffer, sizeof kReceiveSocketBuffer);
    return server;
  }

  // Takes the current socket away from the loop and waits until its pass is
  // over, so the descriptor is never closed (and its number never reused)
  // under a poll or receive.
  std::shared_ptr<UDPServer> retireSocket() {
    std::unique_lock lock(socketMutex);
    std::shared_ptr<UDPServer> old = std::exchange(socket, nullptr);
    wake();
    socketReleased.wait(lock, [&] { return old == nullptr || inUse != old.get(); });
    return old;
  }

  void replaceSocket() {
    if (auto old = retireSocket()) old->close();
    auto fresh = openSocket(address, port);
    {
      std::lock_guard lock(socketMutex);
      socket = std::move(fresh);
    }
    wake();
  }

  void receiveLoop() {
    while (!stopping.load()) {
      std::shared_ptr<UDPServer> current;
      {
        std::lock_guard lock(socketMutex);
        current = socket;
        inUse = current.get();
      }
      try {
        pass(current);
      } catch (...) {
        // Out of memory while handing over a packet: drop it and keep serving.
      }
      {
        std::lock_guard lock(socketMutex);
        inUse = nullptr;
      }
      socketReleased.notify_all();
    }
  }

  void pass(const std::shared_ptr<UDPServer>& current) {
    if (!current || !current->isOpen()) {
      // Never receive on a closed socket; wait for a replacement or shutdown.
      if (wakeRead >= 0) {
        pollfd p{wakeRead, POLLIN, 0};
        if (poll(&p, 1, -1) > 0) drainWake();
      } else {
        usleep(100 * 1000);
      }
      return;
    }
    if (queuedItems.load() >= kMaxQueuedItems) {
      waitForMainQueue();
      return;
    }
    pollfd fds[2] = {{*current->fd(), POLLIN, 0}, {wakeRead, POLLIN, 0}};
    const bool haveWake = wakeRead >= 0;
    if (poll(fds, haveWake ? 2 : 1, haveWake ? -1 : 100) <= 0) return;
    if (haveWake && fds[1].revents != 0) {
      drainWake();
      return;  // a new socket or shutdown: look again before receiving
    }
    if (fds[0].revents == 0) return;
    ReceiveResult result = current->receive(kReceiveBufferSize);
    if (!result.bytes) return;
    if (running.load()) processPacket(std::move(*result.bytes));
    received.fetch_add(1);  // after the hand-over, so a reader sees its callbacks already queued
  }

  // Loop thread, while the main queue is behind: sleep briefly (or until woken for a socket
  // change or shutdown) and look again.
  void waitForMainQueue() {
    if (wakeRead >= 0) {
      pollfd p{wakeRead, POLLIN, 0};
      if (poll(&p, 1, 1) > 0) drainWake();
    } else {
      usleep(1000);
    }
  }

  // Loop thread: the raw bytes go to the main queue first, then the decoded element.
  void processPacket(Bytes bytes) {
    auto self = shared_from_this();
    auto packet = std::make_shared<const Bytes>(std::move(bytes));
    queuedItems.fetch_add(1);
    queue.post([self, packet] {
      self->queuedItems.fetch_sub(1);
      if (!self->alive.load()) return;
      if (OSCServerDelegate* d = self->delegate.load()) d->didReceiveData(*packet);
    });
    OSCElementPtr element = decodePacket(*packet);
    if (!element) return;
    queuedItems.fetch_add(1);
    queue.post([self, element = std::move(element)] {
      self->queuedItems.fetch_sub(1);
      self->dispatchElement(element);
    });
  }

  // Main thread.
  void dispatchElement(const OSCElementPtr& element) {
    if (!alive.load()) return;
    if (auto message = std::dynamic_pointer_cast<OSCMessage>(element)) {
      if (OSCServerDelegate* d = delegate.load()) d->didReceiveMessage(message);
      return;
    }
    auto bundle = std::dynamic_pointer_cast<OSCBundle>(element);
    if (!bundle) return;
    OSCServerDelegate* d = delegate.load();
    if (d != nullptr && !d->wantsBundles()) return;  // nothing is held for a delegate that drops bundles

    const Timetag tag = bundle->timetag();
    if (tag != 0 && secondsUntil(tag) < 0) {
      if (d != nullptr) d->didReceiveBundle(bundle);
      return;
    }
    const double delay = secondsUntil(tag);
    const bool held = delay > 0;
    if (held) {
      if (pendingBundles >= kMaxPendingBundles) {
        printLine("OSCServer: too many bundles waiting for their time tag; bundle dropped");
        return;
      }
      ++pendingBundles;
    }
    auto self = shared_from_this();
    queue.postAfter(delay, [self, bundle, held] {
      if (held) --self->pendingBundles;
      if (!self->alive.load()) return;
      if (OSCServerDelegate* later = self->delegate.load()) later->didReceiveBundle(bundle);
    });
  }

  void shutdown() {
    alive.store(false);
    stopping.store(true);
    wake();
    if (loop.joinable()) loop.join();
    std::shared_ptr<UDPServer> last;
    {
      std::lock_guard lock(socketMutex);
      last = std::exchange(socket, nullptr);
    }
    if (last) last->close();
    if (wakeRead >= 0) close(wakeRead);
    if (wakeWrite >= 0) close(wakeWrite);
    wakeRead = wakeWrite = -1;
  }
};

OSCServer::OSCServer(MainQueue& queue, std::string address, std::int64_t port)
    : impl_(std::make_shared<Impl>(queue)) {
  impl_->address = std::move(address);
  impl_->port = port;
  impl_->socket = Impl::openSocket(impl_->address, impl_->port);
  impl_->openWakePipe();
  try {
    impl_->loop = std::thread([self = impl_] { self->receiveLoop(); });
  } catch (const std::exception&) {
    printLine("OSCServer: cannot start the receive thread; nothing will be received");
  }
}

OSCServer::~OSCServer() { impl_->shutdown(); }

void OSCServer::setDelegate(OSCServerDelegate* delegate) { impl_->delegate.store(delegate); }
OSCServerDelegate* OSCServer::delegate() const { return impl_->delegate.load(); }
void OSCServer::start() { impl_->running.store(true); }
void OSCServer::stop() { impl_->running.store(false); }
bool OSCServer::running() const { return impl_->running.load(); }

bool OSCServer::isOpen() const {
  std::lock_guard lock(impl_->socketMutex);
  return impl_->socket && impl_->socket->isOpen();
}

const std::string& OSCServer::address() const { return impl_->address; }
std::int64_t OSCServer::port() const { return impl_->port; }

void OSCServer::setAddress(std::string address) {
  impl_->address = std::move(address);
  impl_->replaceSocket();
}

void OSCServer::setPort(std::int64_t port) {
  impl_->port = port;
  impl_->replaceSocket();
}

std::uint64_t OSCServer::datagramsReceived() const { return impl_->received.load(); }

}  // namespace vantora
