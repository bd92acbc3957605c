#include "net/HostResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "diagnostics/SignalsHeld.h"

namespace vantora {

// One worker at most: a flood of names cannot pile up threads. Requests that arrive while it
// looks up keep only the newest name for its next round.
struct HostResolver::Shared {
  std::mutex mutex;
  MainQueue* queue = nullptr;  // null once the resolver is gone
  std::uint64_t latest = 0;    // the request whose answer counts
  std::optional<std::pair<std::uint64_t, std::string>> next;
  bool workerRunning = false;
  std::uint64_t awaited = 0;  // main thread only: the name request not answered yet (0: none)
  Done done;                  // main thread only
};

namespace {

std::optional<std::string> lookUp(const std::string& host, int flags) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = flags;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
  char text[INET_ADDRSTRLEN] = {};
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  const bool ok = ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
  ::freeaddrinfo(found);
  if (!ok) return std::nullopt;
  return std::string(text);
}

// Main thread: hands the answer over if it is still the one wanted.
void deliver(const std::shared_ptr<HostResolver::Shared>& shared, std::uint64_t id, const std::string& host,
             const std::optional<std::string>& dotted) {
  HostResolver::Done done;
  {
    std::lock_guard lock(shared->mutex);
    if (shared->queue == nullptr || id != shared->latest) return;
    done = shared->done;
  }
  shared->awaited = 0;
  if (done) done(host, dotted);
}

void work(std::shared_ptr<HostResolver::Shared> shared) {
  for (;;) {
    std::uint64_t id;
    std::string host;
    {
      std::lock_guard lock(shared->mutex);
      if (!shared->next || shared->queue == nullptr) {
        shared->workerRunning = false;
        return;
      }
      id = shared->next->first;
      host = std::move(shared->next->second);
      shared->next.reset();
    }
    std::optional<std::string> dotted = lookUp(host, 0);
    std::lock_guard lock(shared->mutex);
    // Posting under the lock: the resolver cannot be destroyed (and the queue with it) meanwhile.
    if (shared->queue != nullptr && id == shared->latest) {
      shared->queue->post([shared, id, host, dotted] { deliver(shared, id, host, dotted); });
    }
  }
}

}  // namespace

HostResolver::HostResolver(MainQueue& queue, Done done) : shared_(std::make_shared<Shared>()) {
  shared_->queue = &queue;
  shared_->done = std::move(done);
}

HostResolver::~HostResolver() {
  std::lock_guard lock(shared_->mutex);
  shared_->queue = nullptr;
  shared_->next.reset();
  shared_->done = nullptr;
}

std::optional<std::string> HostResolver::numeric(const std::string& host) {
  return lookUp(host, AI_NUMERICHOST);
}

bool HostResolver::pending() const { return shared_->awaited != 0; }

std::optional<std::string> HostResolver::resolve(const std::string& host) {
  std::optional<std::string> dotted = numeric(host);
  std::lock_guard lock(shared_->mutex);
  const std::uint64_t id = ++shared_->latest;
  if (dotted) {
    shared_->next.reset();
    shared_->awaited = 0;
    return dotted;
  }
  shared_->next.emplace(id, host);
  shared_->awaited = id;
  if (shared_->workerRunning) return std::nullopt;
  // The worker takes no signals: they stay with the thread that runs the event loop.
  SignalsHeld held;
  try {
    std::thread(work, shared_).detach();
    shared_->workerRunning = true;
  } catch (const std::system_error&) {
    // No thread to be had: the name counts as unresolvable, as it would after a failed lookup.
    shared_->next.reset();
    shared_->queue->post([shared = shared_, id, host] { deliver(shared, id, host, std::nullopt); });
  }
  return std::nullopt;
}

}  // namespace vantora
