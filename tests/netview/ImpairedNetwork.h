#pragma once
// A private network namespace for the test process and all it starts, in which the kernel
// hands every UDP datagram sent to port 9003 to nfq_impair, which delays or drops it on a
// schedule. Nothing here reaches the machine's own network, and the fixed ports are free.

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "LoopbackUdp.h"
#include "PrivateNamespace.h"

namespace vantora::netview {

using e2e::ChildProcess;
using e2e::Clock;
using e2e::deadlineIn;

class ImpairedNetwork {
 public:
  // Enters a new network namespace with loopback up and the NFQUEUE rule in place.
  bool enter(std::string& why) {
    if (!namespace_.enter(why)) return false;
    ChildProcess iptables;
    if (!iptables.start({VANTORA_IPTABLES, "-A", "OUTPUT", "-p", "udp", "--dport", "9003", "-j", "NFQUEUE",
                         "--queue-num", "0"})) {
      why = std::string("cannot start ") + VANTORA_IPTABLES;
      return false;
    }
    auto code = iptables.waitExit(deadlineIn(30));
    if (code.value_or(-1) != 0) {
      why = "iptables could not add the NFQUEUE rule: " + iptables.allStderr();
      return false;
    }
    return true;
  }

  // Starts nfq_impair with the phases and waits until it holds the queue.
  bool startImpairment(const std::vector<std::string>& phases, std::string& why) {
    std::vector<std::string> argv{VANTORA_NFQ_IMPAIR, "--seconds", "240", "--from-first-packet"};
    argv.insert(argv.end(), phases.begin(), phases.end());
    if (!tool_.start(argv)) {
      why = std::string("cannot start ") + VANTORA_NFQ_IMPAIR;
      return false;
    }
    auto ready = tool_.nextLine(deadlineIn(30));
    if (ready.value_or("") != "ready") {
      why = "nfq_impair did not bind the queue: " + tool_.stderrSoFar();
      return false;
    }
    return true;
  }

  // Stops the tool and returns its summary lines.
  std::string stopImpairment() {
    tool_.sendSignal(SIGTERM);
    tool_.waitExit(deadlineIn(30));
    tool_.stop();
    return tool_.allStdout() + tool_.allStderr();
  }

  ~ImpairedNetwork() { tool_.stop(); }

 private:
  test::PrivateNamespace namespace_{test::PrivateNamespace::Scope::Network};
  ChildProcess tool_;
};

using test::Udp;

}  // namespace vantora::netview
