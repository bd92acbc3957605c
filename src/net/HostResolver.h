#pragma once
// Host names to dotted IPv4 text without the main thread ever waiting on a name server:
// numeric text is answered at once, a name is looked up on a worker thread and the answer
// comes back on the main queue.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/MainQueue.h"

namespace vantora {

class HostResolver {
 public:
  // Runs on the main queue with the answer to the latest request, when that was a name.
  using Done = std::function<void(const std::string& host, const std::optional<std::string>& dotted)>;

  HostResolver(MainQueue& queue, Done done);
  // Main thread. Answers still on their way are dropped. A lookup in progress is not waited
  // for: its worker holds nothing of ours but the shared hand-over state.
  ~HostResolver();
  HostResolver(const HostResolver&) = delete;
  HostResolver& operator=(const HostResolver&) = delete;

  // Main thread. Numeric IPv4 text: its dotted form, now. A name: std::nullopt, and Done
  // follows unless a later request comes first. Either way earlier requests are superseded.
  std::optional<std::string> resolve(const std::string& host);
  // Main thread: a name lookup is awaited.
  bool pending() const;

  // Dotted text for numeric IPv4 text (never asks a name server); std::nullopt for a name.
  static std::optional<std::string> numeric(const std::string& host);

  struct Shared;  // what the resolver and its worker share (defined with the worker)

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace vantora
