#include "net/OSCServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "diagnostics/Diagnostics.h"
#include "net/DatagramBatch.h"
#include "net/UDPServer.h"
#include "net/WakePipe.h"
#include "osc/OSCDecoder.h"
#include "osc/TimetagClock.h"

namespace vantora {
namespace {

// SO_RCVBUF asked for each server socket (4 MiB): room for a burst while the reader waits for
// the CPU. The default holds only some 10 ms at 20,000 messages per second.
constexpr int kReceiveSocketBuffer = 4 * 1024 * 1024;
// Datagrams taken per receive call, and per main-thread turn in batches: enough to empty a burst
// in a few calls, few enough that timers and the other socket get their turn.
constexpr std::size_t kBatchSize = 32;
constexpr int kBatchesPerTurn = 4;

constexpr std::string_view kOversizedLine = "OSCServer: a datagram longer than 9216 bytes was dropped";
constexpr std::string_view kBundleDroppedLine =
    "OSCServer: too many bundles waiting for their time tag; bundle dropped";

// Roughly what a decoded element keeps alive: the objects, the address, the argument slots and
// the text and blob bytes. A datagram of 9,216 bytes can decode to far more than its own size.
std::size_t footprint(const OSCElement& element) {
  if (const auto* message = dynamic_cast<const OSCMessage*>(&element)) {
    std::size_t bytes = sizeof(OSCMessage) + message->address().string().capacity() +
                        message->arguments().capacity() * sizeof(OSCArgument);
    for (const OSCArgument& slot : message->arguments()) {
      if (!slot) continue;
      if (const auto* text = std::get_if<std::string>(&*slot)) bytes += text->capacity();
      if (const auto* blob = std::get_if<Blob>(&*slot)) bytes += blob->bytes.capacity();
    }
    return bytes;
  }
  if (const auto* bundle = dynamic_cast<const OSCBundle*>(&element)) {
    std::size_t bytes = sizeof(OSCBundle) + bundle->elements().capacity() * sizeof(OSCElementPtr);
    for (const OSCElementPtr& inner : bundle->elements())
      if (inner) bytes += footprint(*inner);
    return bytes;
  }
  return sizeof(OSCElement);
}

// One datagram on its way to the delegate.
struct Arrival {
  std::shared_ptr<const Bytes> data;  // only when the delegate asked for raw bytes
  OSCElementPtr element;              // none when the bytes do not decode
  std::size_t cost = 0;
};

}  // namespace

// Shared between the server object, its receive thread and every closure it queues on the main
// queue, so a closure that runs after the server is gone finds `alive` false instead of freed
// memory.
struct OSCServer::Impl : std::enable_shared_from_this<OSCServer::Impl> {
  explicit Impl(MainQueue& q) : queue(q), onMainThread(q.watchesDescriptors()) {}

  MainQueue& queue;
  const bool onMainThread;  // the main thread reads the socket; no receive thread
  std::string address;      // main thread
  std::int64_t port = 0;
  std::atomic<OSCServerDelegate*> delegate{nullptr};
  std::atomic<bool> wantsData{false};
  std::atomic<bool> running{false};
  std::atomic<bool> alive{true};
  std::atomic<bool> stopping{false};
  std::atomic<std::uint64_t> received{0};

  // Hand-over items posted to the main queue and not yet run, with their approximate bytes.
  // While either is at its cap the receive thread stops taking datagrams, so a main thread that
  // falls behind makes the kernel drop the excess instead of this process holding it.
  std::atomic<int> queuedItems{0};
  std::atomic<std::size_t> queuedBytes{0};

  // Bundles dated in the future, soonest first, and the one timer armed for the soonest (main thread).
  std::multimap<Timetag, OSCBundlePtr> held;
  std::unique_ptr<RepeatingTimer> bundleTimer;
  Timetag armedFor = 0;

  // The current socket and the one the receive thread is using in its pass. The lock is held
  // only to exchange them, never across a receive.
  mutable std::mutex socketMutex;
  std::condition_variable socketReleased;
  std::shared_ptr<UDPServer> socket;
  const UDPServer* inUse = nullptr;

  WakePipe wakePipe;  // wakes the receive thread out of poll() on a socket change or shutdown
  std::thread loop;
  std::unique_ptr<ReadableWatch> watch;                 // main-thread reading
  DatagramBatch batch{kBatchSize, kReceiveBufferSize};  // used by one reader only

  static std::shared_ptr<UDPServer> openSocket(const std::string& address, std::int64_t port) {
    auto server = std::make_shared<UDPServer>(address, port);
    if (auto fd = server->fd()) {
      // Non-blocking, so that a readiness report that turns out empty never leaves the reader
      // stuck in a receive where it cannot be woken.
      fcntl(*fd, F_SETFL, fcntl(*fd, F_GETFL) | O_NONBLOCK);
      setsockopt(*fd, SOL_SOCKET, SO_RCVBUF, &kReceiveSocketBuffer, sizeof kReceiveSocketBuffer);
    }
    return server;
  }

  bool handOverFull() const {
    return queuedItems.load() >= kMaxQueuedItems || queuedBytes.load() >= kMaxQueuedBytes;
  }
  // Past half the caps the loop takes one datagram at a time, so that it stops within one
  // datagram of a cap: a batch of large decoded messages could otherwise overshoot by MiBs.
  std::size_t receiveLimit() const {
    const bool nearlyFull =
        queuedItems.load() >= kMaxQueuedItems / 2 || queuedBytes.load() >= kMaxQueuedBytes / 2;
    return nearlyFull ? 1 : batch.capacity();
  }

  // ---- reading (the receive thread, or the main thread) ----

  // Decodes one datagram; nothing when there is nothing to hand on.
  std::optional<Arrival> prepare(std::span<const std::uint8_t> bytes) {
    Arrival arrival;
    if (wantsData.load()) {
      auto copy = std::make_shared<const Bytes>(bytes.begin(), bytes.end());
      arrival.cost += copy->capacity();
      arrival.data = std::move(copy);
    }
    arrival.element = decodePacket(bytes.data(), bytes.size());
    if (arrival.element) arrival.cost += footprint(*arrival.element);
    if (!arrival.data && !arrival.element) return std::nullopt;
    return arrival;
  }

  // Takes what the last receive got: each datagram is handed on, or dropped with its reason.
  template <typename HandOn>
  void takeBatch(std::size_t count, HandOn&& handOn) {
    for (std::size_t i = 0; i < count; ++i) {
      if (batch.truncated(i)) {
        // Decoding a cut datagram could turn it into another message; it goes whole or not at all.
        Diagnostics::line(DiagnosticStream::Out, kOversizedLine, kOversizedLine);
      } else if (std::span<const std::uint8_t> bytes = batch.datagram(i); !bytes.empty() && running.load()) {
        if (std::optional<Arrival> arrival = prepare(bytes)) handOn(std::move(*arrival));
      }
      received.fetch_add(1);  // after the hand-over, so a reader sees its callbacks already queued
    }
  }

  // ---- the receive thread ----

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

  void waitForWake(int timeoutMs) {
    if (!wakePipe.valid()) {
      usleep(static_cast<useconds_t>(timeoutMs < 0 ? 100000 : timeoutMs * 1000));
      return;
    }
    pollfd p{wakePipe.readFd(), POLLIN, 0};
    if (poll(&p, 1, timeoutMs) > 0) wakePipe.drain();
  }

  void pass(const std::shared_ptr<UDPServer>& current) {
    if (!current || !current->isOpen()) {
      waitForWake(-1);  // never receive on a closed socket; wait for a replacement or shutdown
      return;
    }
    if (handOverFull()) {
      waitForWake(1);  // the main queue is behind: look again shortly
      return;
    }
    const int fd = *current->fd();
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakePipe.readFd(), POLLIN, 0}};
    const bool haveWake = wakePipe.valid();
    if (poll(fds, haveWake ? 2 : 1, haveWake ? -1 : 100) <= 0) return;
    if (haveWake && fds[1].revents != 0) {
      wakePipe.drain();
      return;  // a new socket or shutdown: look again before receiving
    }
    if (fds[0].revents == 0) return;
    // Everything that is ready, before sleeping again.
    std::size_t got;
    std::size_t asked;
    do {
      asked = receiveLimit();
      got = batch.receive(fd, asked);
      takeBatch(got, [this](Arrival arrival) { post(std::move(arrival)); });
    } while (got == asked && !handOverFull() && !stopping.load());
  }

  void post(Arrival arrival) {
    queuedItems.fetch_add(1);
    queuedBytes.fetch_add(arrival.cost);
    queue.post([self = shared_from_this(), arrival = std::move(arrival)] {
      self->queuedItems.fetch_sub(1);
      self->queuedBytes.fetch_sub(arrival.cost);
      self->deliver(arrival);
    });
  }

  // ---- main-thread reading ----

  void watchSocket() {
    watch.reset();
    std::shared_ptr<UDPServer> current;
    {
      std::lock_guard lock(socketMutex);
      current = socket;
    }
    if (!current || !current->isOpen()) return;
    std::weak_ptr<Impl> weak = shared_from_this();
    const int fd = *current->fd();
    watch = queue.watchReadable(fd, [weak, fd] {
      if (auto self = weak.lock()) self->readReady(fd);
    });
  }

  void readReady(int fd) {
    if (!alive.load()) return;
    auto self = shared_from_this();  // a delegate may drop the server while it is called
    for (int i = 0; i < kBatchesPerTurn && alive.load(); ++i) {
      const std::size_t got = batch.receive(fd);
      takeBatch(got, [this](Arrival arrival) { deliver(arrival); });
      if (got < batch.capacity()) break;  // drained; the watch calls again when more comes
    }
  }

  // ---- the main thread ----

  void deliver(const Arrival& arrival) {
    if (!alive.load()) return;
    OSCServerDelegate* d = delegate.load();
    if (d != nullptr && arrival.data && d->wantsData()) d->didReceiveData(*arrival.data);
    if (arrival.element) dispatchElement(arrival.element);
  }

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
    const double delay = secondsUntil(tag);
    if (tag != 0 && delay < 0) {
      if (d != nullptr) d->didReceiveBundle(bundle);
      return;
    }
    if (!(delay > 0)) {
      // Time tag 0 (or exactly now): on a later turn, after what is already queued.
      queue.post([self = shared_from_this(), bundle] {
        if (!self->alive.load()) return;
        if (OSCServerDelegate* later = self->delegate.load()) later->didReceiveBundle(bundle);
      });
      return;
    }
    hold(tag, bundle);
  }

  void hold(Timetag tag, const OSCBundlePtr& bundle) {
    if (held.size() >= static_cast<std::size_t>(kMaxPendingBundles)) {
      auto latest = std::prev(held.end());
      Diagnostics::line(DiagnosticStream::Out, kBundleDroppedLine, kBundleDroppedLine);
      if (tag >= latest->first) return;  // the newcomer is the latest-due
      held.erase(latest);
    }
    held.emplace(tag, bundle);
    armBundleTimer();
  }

  // One timer, armed for the soonest bundle: re-armed only when that changes.
  void armBundleTimer() {
    if (held.empty()) {
      bundleTimer.reset();
      armedFor = 0;
      return;
    }
    const Timetag soonest = held.begin()->first;
    if (bundleTimer && armedFor == soonest) return;
    bundleTimer.reset();
    armedFor = soonest;
    const double delay = secondsUntil(soonest);
    std::weak_ptr<Impl> weak = shared_from_this();
    bundleTimer = queue.startRepeating(delay > 0 ? delay : 0.0, [weak] {
      if (auto self = weak.lock()) self->releaseDue();
    });
  }

  // The timer armed for `armedFor` has come: every bundle due by then goes out, soonest first.
  void releaseDue() {
    if (!alive.load()) return;
    const Timetag due = armedFor;
    bundleTimer.reset();
    armedFor = 0;
    while (!held.empty() && held.begin()->first <= due) {
      OSCBundlePtr bundle = held.begin()->second;
      held.erase(held.begin());
      if (OSCServerDelegate* d = delegate.load()) d->didReceiveBundle(bundle);
      if (!alive.load()) return;
    }
    armBundleTimer();
  }

  // ---- sockets ----

  // Takes the current socket away from the receive thread and waits until its pass is over, so
  // the descriptor is never closed (and its number never reused) under a poll or receive.
  std::shared_ptr<UDPServer> retireSocket() {
    watch.reset();
    std::unique_lock lock(socketMutex);
    std::shared_ptr<UDPServer> old = std::exchange(socket, nullptr);
    wakePipe.wake();
    socketReleased.wait(lock, [&] { return onMainThread || old == nullptr || inUse != old.get(); });
    return old;
  }

  void replaceSocket() {
    if (auto old = retireSocket()) old->close();
    auto fresh = openSocket(address, port);
    {
      std::lock_guard lock(socketMutex);
      socket = std::move(fresh);
    }
    if (onMainThread) {
      watchSocket();
    } else {
      wakePipe.wake();
    }
  }

  void shutdown() {
    alive.store(false);
    stopping.store(true);
    watch.reset();
    wakePipe.wake();
    if (loop.joinable()) loop.join();
    bundleTimer.reset();
    held.clear();
    std::shared_ptr<UDPServer> last;
    {
      std::lock_guard lock(socketMutex);
      last = std::exchange(socket, nullptr);
    }
    if (last) last->close();
  }
};

OSCServer::OSCServer(MainQueue& queue, std::string address, std::int64_t port)
    : impl_(std::make_shared<Impl>(queue)) {
  impl_->address = std::move(address);
  impl_->port = port;
  impl_->socket = Impl::openSocket(impl_->address, impl_->port);
  if (impl_->onMainThread) {
    impl_->watchSocket();
    return;
  }
  try {
    impl_->loop = std::thread([self = impl_] { self->receiveLoop(); });
  } catch (const std::exception&) {
    printLine("OSCServer: cannot start the receive thread; nothing will be received");
  }
}

OSCServer::~OSCServer() { impl_->shutdown(); }

void OSCServer::setDelegate(OSCServerDelegate* delegate) {
  impl_->wantsData.store(delegate != nullptr && delegate->wantsData());
  impl_->delegate.store(delegate);
}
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
bool OSCServer::readsOnMainThread() const { return impl_->onMainThread; }
std::size_t OSCServer::bundlesWaiting() const { return impl_->held.size(); }

}  // namespace vantora
