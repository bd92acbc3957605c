#include "net/OSCServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/Diagnostics.h"
#include "net/DatagramBatch.h"
#include "net/SenderQueues.h"
#include "net/UDPServer.h"
#include "osc/OSCDecoder.h"
#include "osc/OSCReader.h"
#include "osc/TimetagClock.h"

namespace vantora {
namespace {

// SO_RCVBUF asked for each server socket (4 MiB): room for a burst while the main thread waits
// for the CPU. The default holds only some 10 ms at 20,000 messages per second.
constexpr int kReceiveSocketBuffer = 4 * 1024 * 1024;

constexpr std::string_view kOversizedLine = "OSCServer: a datagram longer than 9216 bytes was dropped";
constexpr std::string_view kBundleDroppedLine =
    "OSCServer: too many bundles waiting for their time tag; bundle dropped";

// A sender with at most this many datagrams in a backlog turn (of up to 2,048) is light: a
// controller sends a few dozen a second, a flood thousands.
constexpr std::size_t kLightPerTurn = 16;

constexpr std::string_view kOwnQueueLine = "OSCServer: a sender has a queue of its own";
constexpr std::string_view kOwnQueueClosedLine = "OSCServer: a sender's own queue was closed";

// One line at most per second tells how many datagrams were dropped over a sender's share.
constexpr auto kOverShareLineInterval = std::chrono::seconds(1);

// A datagram of a backlog turn, kept until the turn's shares are known.
struct Waiting {
  std::uint32_t source;
  std::uint16_t sourcePort;
  std::uint32_t offset;  // into the turn's arena
  std::uint32_t size;
};

// The most datagrams any one sender may have handled in this turn: the max-min fair split of
// `budget` among the senders (a sender that asks for less than an equal split keeps all of its
// datagrams, and what it leaves goes to the others). Every sender gets at least one.
std::size_t fairCap(std::vector<std::size_t> counts, std::size_t budget) {
  std::sort(counts.begin(), counts.end());
  std::size_t left = budget;
  std::size_t senders = counts.size();
  for (std::size_t count : counts) {
    const std::size_t equal = std::max<std::size_t>(1, left / senders);
    if (count > equal) return equal;
    left -= std::min(left, count);
    --senders;
  }
  return counts.empty() ? budget : counts.back();
}

std::string dotted(std::uint32_t address) {
  in_addr in{};
  in.s_addr = address;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &in, text, sizeof text);
  return text;
}

}  // namespace

// Shared between the server object and the closures it gives the main queue, so a closure that
// runs after the server is gone finds `alive` false instead of freed memory. Main thread only.
struct OSCServer::Impl : std::enable_shared_from_this<OSCServer::Impl> {
  explicit Impl(MainQueue& q) : queue(q) {}

  MainQueue& queue;
  std::string address;
  std::int64_t port = 0;
  OSCServerDelegate* delegate = nullptr;
  bool running = false;
  bool alive = true;
  std::uint64_t received = 0;
  std::uint64_t overShare = 0;

  std::unique_ptr<UDPServer> socket;
  std::unique_ptr<ReadableWatch> watch;
  // Queues of their own for senders that kept within their share while datagrams waited.
  std::unique_ptr<SenderQueues> queues;
  std::chrono::steady_clock::time_point lastIdleCheck{};
  DatagramBatch batch{kBatchSize, kReceiveBufferSize};
  Bytes rawBytes;  // the delegate's copy of the current datagram, reused

  // A backlog turn: the datagrams read, their bytes, and scratch for the shares.
  std::vector<Waiting> waiting;
  std::vector<std::uint8_t> arena;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> bySource;  // (source, index)
  std::vector<std::size_t> counts;
  std::vector<std::uint32_t> senderOf;  // index of each datagram's sender in `counts`
  std::vector<std::size_t> handled;
  std::vector<std::size_t> dropsOf;  // datagrams of each sender dropped over its share
  std::vector<std::chrono::steady_clock::duration> timeUsed;

  // Drops over share not yet told, the sender that sent most of them, and when we last told.
  std::uint64_t overShareUntold = 0;
  std::uint32_t greediest = 0;
  std::chrono::steady_clock::time_point lastOverShareLine{};

  // Bundles dated in the future, soonest first, and the one timer armed for the soonest.
  std::multimap<Timetag, OSCBundlePtr> held;
  std::unique_ptr<RepeatingTimer> bundleTimer;
  Timetag armedFor = 0;

  void open() {
    socket = std::make_unique<UDPServer>(address, port);
    const std::optional<int> fd = socket->fd();
    if (!fd) return;
    // Non-blocking, so that a readiness report that turns out empty never stalls the main thread.
    fcntl(*fd, F_SETFL, fcntl(*fd, F_GETFL) | O_NONBLOCK);
    setsockopt(*fd, SOL_SOCKET, SO_RCVBUF, &kReceiveSocketBuffer, sizeof kReceiveSocketBuffer);
    std::weak_ptr<Impl> weak = shared_from_this();
    const int descriptor = *fd;
    watch = queue.watchReadable(descriptor, [weak, descriptor] {
      if (auto self = weak.lock()) self->readReady(descriptor);
    });
    queues = std::make_unique<SenderQueues>(queue, descriptor, [weak](int queueFd) {
      if (auto self = weak.lock()) self->readQueue(queueFd);
    });
  }

  // ---- reading ----

  // Whether a datagram of the last receive goes on to the delegate; says why not when it does not.
  bool admit(std::size_t i) {
    if (queues->isMarker(batch.sender(i), batch.datagram(i))) {
      // Everything that waited in the shared socket when the newest queue was made is read.
      queues->sharedReadPast();
      return false;
    }
    ++received;
    if (batch.truncated(i)) {
      // Decoding a cut datagram could turn it into another message; it goes whole or not at all.
      Diagnostics::line(DiagnosticStream::Out, kOversizedLine, kOversizedLine);
      if (OSCServerDelegate* d = delegate; d != nullptr && running)
        d->didDropDatagram(batch.sentLength(i), OSCServerDelegate::DropReason::TooLong);
      return false;
    }
    return running && !batch.datagram(i).empty();
  }

  void readReady(int fd) {
    if (!alive) return;
    auto self = shared_from_this();  // a delegate may drop the server while it is called
    if (queues->count() > 0) {
      serveQueues();
      if (!alive) return;
    }
    const std::size_t got = batch.receive(fd);
    if (got < batch.capacity()) {
      // Nothing more waits: every datagram is handed on; the watch calls again when more comes.
      for (std::size_t i = 0; i < got && alive; ++i)
        if (admit(i)) deliver(batch.datagram(i));
      if (!alive) return;
      // Found empty: nothing of a new queue's sender still waits in the shared socket.
      queues->sharedReadPast();
      if (overShareUntold > 0) tellOverShare();
      return;
    }
    const bool drained = readBacklog(fd, got);
    // Just read, the shared socket has room: the marker of a pending queue gets in now, where
    // after the handling it would likely find the buffer full again.
    queues->remindIfPending();
    handleBacklog();
    if (alive && drained) queues->sharedReadPast();
  }

  // The senders' own queues go first in every turn of the shared socket: what waits there is
  // never behind a flood. A queue idle for a while is read once more and closed.
  void serveQueues() {
    for (std::size_t i = 0; i < queues->active().size() && alive; ++i) readQueue(queues->active()[i]);
    if (!alive) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastIdleCheck < std::chrono::seconds(1)) return;
    lastIdleCheck = now;
    for (int idleFd : queues->idle(now)) {
      readQueue(idleFd);
      if (!alive) return;
      queues->close(idleFd);
    }
  }

  // Reads one batch from a sender's own queue and hands it on; the queue's watch calls again
  // while more waits.
  void readQueue(int queueFd) {
    if (!alive) return;
    auto self = shared_from_this();
    const std::size_t got = batch.receive(queueFd);
    const bool heavy =
        queues->read(queueFd, got, batch.capacity(),
                     got > 0 ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{});
    for (std::size_t i = 0; i < got && alive; ++i)
      if (admit(i)) deliver(batch.datagram(i));
    if (!alive || !heavy) return;
    // Its sender floods its own queue: it goes back to the shared socket and its share there.
    // What still waits in the queue is that flood's, and goes with it.
    const std::optional<std::pair<std::uint32_t, std::uint16_t>> sender = queues->senderOf(queueFd);
    queues->closeHeavy(queueFd);
    if (sender) {
      const std::string text = senderLine(sender->first, sender->second) +
                               " sent too much for a queue of its own and is back in the shared one";
      Diagnostics::line(DiagnosticStream::Out, kOwnQueueClosedLine, text);
    }
  }

  // More waited than one batch: read on (cheap) before handling anything (dear), so the turn
  // sees who is sending and the socket buffer empties faster than a flood can fill it. True when
  // the socket was found empty.
  bool readBacklog(int fd, std::size_t got) {
    waiting.clear();
    arena.clear();
    std::size_t asked = batch.capacity();
    for (;;) {
      for (std::size_t i = 0; i < got; ++i) {
        if (!admit(i)) continue;
        const std::span<const std::uint8_t> bytes = batch.datagram(i);
        waiting.push_back({batch.source(i), batch.sourcePort(i), static_cast<std::uint32_t>(arena.size()),
                           static_cast<std::uint32_t>(bytes.size())});
        arena.insert(arena.end(), bytes.begin(), bytes.end());
      }
      if (got < asked) return true;
      const std::size_t read = waiting.size();
      if (read >= kBacklogReadPerTurn) return false;
      asked = std::min(batch.capacity(), kBacklogReadPerTurn - read);
      got = batch.receive(fd, asked);
    }
  }

  void handleBacklog() {
    using Clock = std::chrono::steady_clock;
    const std::size_t n = waiting.size();
    bySource.clear();
    for (std::size_t i = 0; i < n; ++i)
      bySource.emplace_back(waiting[i].source, static_cast<std::uint32_t>(i));
    std::sort(bySource.begin(), bySource.end());
    counts.clear();
    senderOf.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      if (i == 0 || bySource[i].first != bySource[i - 1].first) counts.push_back(0);
      ++counts.back();
      senderOf[bySource[i].second] = static_cast<std::uint32_t>(counts.size() - 1);
    }
    // A sender alone takes the whole turn: there is no one to be fair to.
    const bool alone = counts.size() <= 1;
    const std::size_t cap = alone ? n : fairCap(counts, kBacklogHandledPerTurn);
    const Clock::duration timeShare = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(kBacklogSecondsPerTurn / static_cast<double>(counts.size())));

    const std::size_t guaranteed = std::max<std::size_t>(1, kBatchSize / counts.size());
    handled.assign(counts.size(), 0);
    timeUsed.assign(counts.size(), Clock::duration::zero());
    dropsOf.assign(counts.size(), 0);
    std::size_t dropped = 0;
    for (std::size_t i = 0; i < n && alive; ++i) {
      const std::uint32_t s = senderOf[i];
      // Time is only held against a sender past its guaranteed few, so that one preemption
      // of the main thread while it handles a light sender cannot cut that sender off.
      const bool overTime = handled[s] >= guaranteed && timeUsed[s] >= timeShare;
      if (!alone && (handled[s] >= cap || overTime)) {
        ++dropsOf[s];  // over its share: never decoded
        ++dropped;
        if (OSCServerDelegate* d = delegate)
          d->didDropDatagram(waiting[i].size, OSCServerDelegate::DropReason::OverShare);
        continue;
      }
      ++handled[s];
      const Clock::time_point start = alone ? Clock::time_point{} : Clock::now();
      deliver({arena.data() + waiting[i].offset, waiting[i].size});
      if (!alone) timeUsed[s] += Clock::now() - start;
    }
    if (!alive) return;
    if (dropped > 0) {
      const auto most = std::max_element(dropsOf.begin(), dropsOf.end()) - dropsOf.begin();
      std::size_t first = 0;  // the sender's first entry in the sorted list gives its address
      for (std::size_t i = 0, group = 0; i < n; ++i) {
        if (i > 0 && bySource[i].first != bySource[i - 1].first) ++group;
        if (group == static_cast<std::size_t>(most)) {
          first = i;
          break;
        }
      }
      greediest = bySource[first].first;
    }
    if (!alone) giveQueues();
    overShare += dropped;
    overShareUntold += dropped;
    if (overShareUntold > 0) tellOverShare();
  }

  // "OSCServer: port 9003: A.B.C.D:P", the start of a line about one sender's queue.
  std::string senderLine(std::uint32_t address, std::uint16_t portInNetworkOrder) const {
    return "OSCServer: port " + std::to_string(port) + ": " + dotted(address) + ":" +
           std::to_string(ntohs(portInNetworkOrder));
  }

  // Each light sender of this backlog turn (a few datagrams, none over its share) gets a queue of
  // its own (for the port of its latest datagram), so the next flood can neither fill its buffer
  // nor wait ahead of it. Chosen by how it behaved, never by what an init says.
  void giveQueues() {
    const std::size_t n = bySource.size();
    for (std::size_t i = 0, group = 0; i < n; ++i) {
      const bool last = i + 1 == n || bySource[i + 1].first != bySource[i].first;
      if (!last) continue;
      const Waiting& latest = waiting[bySource[i].second];
      const bool light = dropsOf[group] == 0 && counts[group] <= kLightPerTurn;
      ++group;
      if (light && queues->open(latest.source, latest.sourcePort)) {
        const std::string text = senderLine(latest.source, latest.sourcePort) +
                                 " sent little while datagrams waited and has a queue of its own";
        Diagnostics::line(DiagnosticStream::Out, kOwnQueueLine, text);
      }
    }
  }

  // One line per second at most, counting every drop since the last one; what is left when a
  // flood ends is told on the first turn a second later.
  void tellOverShare() {
    const auto now = std::chrono::steady_clock::now();
    const bool first = lastOverShareLine == std::chrono::steady_clock::time_point{};
    if (!first && now - lastOverShareLine < kOverShareLineInterval) return;
    const std::string text =
        "OSCServer: port " + std::to_string(port) + ": " + std::to_string(overShareUntold) +
        " datagrams dropped while datagrams waited, from senders over their share (most from " +
        dotted(greediest) + ")";
    Diagnostics::write(DiagnosticStream::Out, text);
    overShareUntold = 0;
    lastOverShareLine = now;
  }

  // ---- the delegate ----

  void deliver(std::span<const std::uint8_t> bytes) {
    if (OSCServerDelegate* d = delegate) {
      rawBytes.assign(bytes.begin(), bytes.end());
      d->didReceiveData(rawBytes);
      if (!alive) return;
    }
    // Checked in place: a message goes on as a view over these bytes, so the common road builds
    // no object at all. Bad packets print their lines here, delegate or not.
    const std::optional<OSCPacketView> packet = readPacket(bytes.data(), bytes.size());
    if (!packet) return;
    if (const auto* message = std::get_if<OSCMessageView>(&*packet)) {
      if (OSCServerDelegate* d = delegate) d->didReadMessage(*message);
      return;
    }
    OSCServerDelegate* d = delegate;
    if (d != nullptr && !d->wantsBundles())
      return;  // nothing is built or held for a delegate that drops bundles
    if (OSCBundlePtr bundle = decodeBundle(std::get<OSCBundleView>(*packet))) dispatchBundle(bundle);
  }

  void dispatchBundle(const OSCBundlePtr& bundle) {
    OSCServerDelegate* d = delegate;
    const Timetag tag = bundle->timetag();
    const double delay = secondsUntil(tag);
    if (tag != 0 && delay < 0) {
      if (d != nullptr) d->didReceiveBundle(bundle);
      return;
    }
    if (!(delay > 0)) {
      // Time tag 0 (or exactly now): on a later turn, after what is already queued.
      std::weak_ptr<Impl> weak = shared_from_this();
      queue.post([weak, bundle] {
        auto self = weak.lock();
        if (!self || !self->alive) return;
        if (OSCServerDelegate* later = self->delegate) later->didReceiveBundle(bundle);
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
    if (!alive) return;
    auto self = shared_from_this();
    const Timetag due = armedFor;
    bundleTimer.reset();
    armedFor = 0;
    while (!held.empty() && held.begin()->first <= due) {
      OSCBundlePtr bundle = held.begin()->second;
      held.erase(held.begin());
      if (OSCServerDelegate* d = delegate) d->didReceiveBundle(bundle);
      if (!alive) return;
    }
    armBundleTimer();
  }

  void shutdown() {
    alive = false;
    watch.reset();
    if (queues) queues->closeAll();
    bundleTimer.reset();
    held.clear();
    if (socket) socket->close();
  }
};

OSCServer::OSCServer(MainQueue& queue, std::string address, std::int64_t port)
    : impl_(std::make_shared<Impl>(queue)) {
  impl_->address = std::move(address);
  impl_->port = port;
  impl_->open();
}

OSCServer::~OSCServer() { impl_->shutdown(); }

void OSCServer::setDelegate(OSCServerDelegate* delegate) { impl_->delegate = delegate; }
OSCServerDelegate* OSCServer::delegate() const { return impl_->delegate; }
void OSCServer::start() { impl_->running = true; }
void OSCServer::stop() { impl_->running = false; }
bool OSCServer::running() const { return impl_->running; }
bool OSCServer::isOpen() const { return impl_->socket && impl_->socket->isOpen(); }

const std::string& OSCServer::address() const { return impl_->address; }
std::int64_t OSCServer::port() const { return impl_->port; }

std::uint64_t OSCServer::datagramsReceived() const { return impl_->received; }
std::uint64_t OSCServer::datagramsOverShare() const { return impl_->overShare; }
std::size_t OSCServer::sendersWithOwnQueue() const { return impl_->queues ? impl_->queues->count() : 0; }
std::size_t OSCServer::bundlesWaiting() const { return impl_->held.size(); }

}  // namespace vantora
