#pragma once
// One copy of the program at a time. The first copy holds a lock file in
// $XDG_RUNTIME_DIR (the temporary folder without it) and listens on a socket beside it;
// a second copy finds the lock taken and asks the first to show itself. The kernel
// drops the lock with its process, so a killed copy never blocks the next start.
// The folder is used only when it is this user's alone; otherwise the program runs
// without the check, so a folder someone else prepared can never stop it.

#include <filesystem>
#include <memory>
#include <optional>

namespace vantora {

class SingleInstance {
 public:
  enum class Outcome {
    First,           // this copy holds the lock
    AlreadyRunning,  // another copy holds it
    Unchecked,       // no lock could be made (folder not writable or not ours alone): run all the same
  };

  // dir: where the lock lives (nullopt: $XDG_RUNTIME_DIR, else the temporary folder). It is
  // created 0700 when missing, and used only when it is a real folder owned by this user that
  // no one else can write; otherwise one line on standard error, and Unchecked.
  explicit SingleInstance(std::optional<std::filesystem::path> dir = std::nullopt);
  ~SingleInstance();  // releases the lock
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Outcome outcome() const { return outcome_; }
  // AlreadyRunning: asks the first copy to show itself. false when it could not be reached.
  bool askFirstToShow() const;
  // First: readable when a later copy asked to be shown (for an event loop to watch); else -1.
  int showRequestFd() const { return listenFd_; }
  // Reads the waiting requests; true when there was at least one.
  bool takeShowRequests() const;

  static std::filesystem::path defaultDir();

 private:
  std::filesystem::path lockPath_;
  std::filesystem::path socketPath_;
  int lockFd_ = -1;
  int listenFd_ = -1;
  Outcome outcome_ = Outcome::Unchecked;
};

}  // namespace vantora
