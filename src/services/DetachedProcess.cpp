#include "services/DetachedProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "diagnostics/Diagnostics.h"
#include "diagnostics/SignalsHeld.h"

extern char** environ;

namespace vantora {
namespace {

// Owns the spawn attributes and file actions for one start.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool prepare() {
    sigset_t all, none;
    sigfillset(&all);  // SIGKILL and SIGSTOP are left alone by the spawn
    sigemptyset(&none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#ifdef POSIX_SPAWN_SETSID
    flags |= POSIX_SPAWN_SETSID;
#endif
    if (posix_spawnattr_setsigdefault(&attributes_, &all) != 0) return false;
    if (posix_spawnattr_setsigmask(&attributes_, &none) != 0) return false;
    if (posix_spawnattr_setflags(&attributes_, flags) != 0) return false;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      const int mode = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
      if (posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", mode, 0) != 0) return false;
    }
    return true;
  }

  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace

bool startDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  SpawnSetup setup;
  if (!setup.prepare()) {
    Diagnostics::write(DiagnosticStream::Out, "Cannot start " + argv[0]);
    return false;
  }
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, args[0], &setup.actions_, &setup.attributes_, args.data(), environ);
  if (error != 0) {
    Diagnostics::write(DiagnosticStream::Out, "Cannot start " + argv[0] + ": " + std::strerror(error));
    return false;
  }
  // It may outlive this program; until then someone must collect its exit status.
  SignalsHeld held;
  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the child stays a zombie until this program ends.
  }
  return true;
}

}  // namespace vantora
