#include "services/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "diagnostics/Diagnostics.h"

namespace vantora {
namespace {

// Why the folder must not hold the lock, or empty when it is ours alone: a real directory
// (not a link to one) owned by this user that no one else can write. In a shared folder such
// as /tmp another user may have made it first, to hold the lock, plant links in it or listen
// on the socket in our place.
std::string unsafeReason(const std::filesystem::path& folder) {
  struct stat info;
  if (::lstat(folder.c_str(), &info) != 0) return std::error_code(errno, std::generic_category()).message();
  if (!S_ISDIR(info.st_mode)) return "it is not a folder";
  if (info.st_uid != ::geteuid()) return "it belongs to user " + std::to_string(info.st_uid);
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "others can write to it";
  return {};
}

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
  ::mkdir(folder.c_str(), 0700);  // an existing folder is judged below like a new one
  if (const std::string why = unsafeReason(folder); !why.empty()) {
    Diagnostics::write(DiagnosticStream::Err, "vantora-desktop: the lock folder " + folder.string() +
                                                  " is not safe to use (" + why +
                                                  "); running without the one-copy check.");
    return;  // Unchecked
  }
  lockPath_ = folder / "vantora-desktop.lock";
  socketPath_ = folder / "vantora-desktop.sock";
  lockFd_ = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (lockFd_ < 0) return;  // Unchecked
  struct stat lockInfo;
  if (::fstat(lockFd_, &lockInfo) != 0 || !S_ISREG(lockInfo.st_mode) || lockInfo.st_uid != ::geteuid()) {
    ::close(lockFd_);  // not a lock file of ours (a FIFO, a device, another user's file)
    lockFd_ = -1;
    return;  // Unchecked
  }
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
