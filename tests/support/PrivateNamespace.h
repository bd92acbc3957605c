#pragma once
// Moves the calling test process, and everything it starts from then on, into a network
// namespace of its own (loopback up and nothing else) and, unless asked for the network alone,
// a mount namespace with a fresh /dev/shm, where JACK and PipeWire keep their shared memory.
// Fixed UDP ports and audio servers of other runs cannot meet those of the test. Needs root;
// leaving returns to the namespaces of before.

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vantora::test {

class PrivateNamespace {
 public:
  enum class Scope { Network, NetworkAndMounts };
  explicit PrivateNamespace(Scope scope = Scope::NetworkAndMounts) : scope_(scope) {}
  PrivateNamespace(const PrivateNamespace&) = delete;
  PrivateNamespace& operator=(const PrivateNamespace&) = delete;
  ~PrivateNamespace() { leave(); }

  // false with the reason in why when any step fails.
  bool enter(std::string& why) {
    auto fail = [&](const std::string& what) {
      why = what + ": " + std::strerror(errno);
      return false;
    };
    if (::geteuid() != 0) {
      why = "needs root (unshare of the mount and network namespaces)";
      return false;
    }
    const bool mounts = scope_ == Scope::NetworkAndMounts;
    if (mounts) mountNs_ = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    netNs_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if ((mounts && mountNs_ < 0) || netNs_ < 0) return fail("open /proc/self/ns");
    if (::unshare(mounts ? CLONE_NEWNS | CLONE_NEWNET : CLONE_NEWNET) != 0) return fail("unshare");
    entered_ = true;
    if (mounts) {
      // Nothing mounted here may reach the rest of the machine.
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail("make / private");
      if (::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        return fail("mount a private /dev/shm");
    }
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0) ::close(fd);
    if (!up) return fail("bring lo up");
    return true;
  }

  void leave() {
    // The private /dev/shm goes with the last process of the namespace.
    if (entered_) {
      ::setns(netNs_, CLONE_NEWNET);
      if (mountNs_ >= 0) ::setns(mountNs_, CLONE_NEWNS);
      entered_ = false;
    }
    for (int* fd : {&mountNs_, &netNs_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

 private:
  Scope scope_;
  int mountNs_ = -1;
  int netNs_ = -1;
  bool entered_ = false;
};

}  // namespace vantora::test
