#include "services/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace vantora {
namespace {

bool fillAddress(const std::filesystem::path& path, sockaddr_un& address) {
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

std::filesystem::path SingleInstance::defaultDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') return runtime;
  std::error_code error;
  std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  if (error) temp = "/tmp";
  // Shared folder: one lock per user.
  return temp / ("vantora-desktop-" + std::to_string(::getuid()));
}

SingleInstance::SingleInstance(std::optional<std::filesystem::path> dir) {
  const std::filesystem::path folder = dir ? *dir : defaultDir();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  lockPath_ = folder / "vantora-desktop.lock";
  socketPath_ = folder / "vantora-desktop.sock";
  lockFd_ = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd_ < 0) return;  // Unchecked
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    outcome_ = errno == EWOULDBLOCK ? Outcome::AlreadyRunning : Outcome::Unchecked;
    ::close(lockFd_);
    lockFd_ = -1;
    return;
  }
  outcome_ = Outcome::First;
  // A socket left by a killed copy is stale: the lock says nobody listens on it.
  ::unlink(socketPath_.c_str());
  sockaddr_un address;
  if (!fillAddress(socketPath_, address)) return;
  listenFd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd_ >= 0 && ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(listenFd_);
    listenFd_ = -1;
  }
}

SingleInstance::~SingleInstance() {
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    ::unlink(socketPath_.c_str());
  }
  if (lockFd_ >= 0) ::close(lockFd_);  // closing drops the lock
}

bool SingleInstance::askFirstToShow() const {
  sockaddr_un address;
  if (outcome_ != Outcome::AlreadyRunning || !fillAddress(socketPath_, address)) return false;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const char request[] = "show";
  bool sent = ::sendto(fd, request, sizeof request - 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address),
                       sizeof address) == static_cast<ssize_t>(sizeof request - 1);
  ::close(fd);
  return sent;
}

bool SingleInstance::takeShowRequests() const {
  if (listenFd_ < 0) return false;
  bool any = false;
  char buffer[16];
  while (::recv(listenFd_, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) any = true;
  return any;
}

}  // namespace vantora
