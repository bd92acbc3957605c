/*
 * Reads the /proc/self/exe link for the executable's folder, then returns the first resource
 * candidate below it that is a folder; every failure gives an empty path.
 */
#include "services/ResourceLocator.h"

#include <array>
#include <system_error>

namespace vantora {

namespace fs = std::filesystem;

fs::path executableDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

fs::path findResourceDir(const fs::path& exeDir) {
  if (exeDir.empty()) return {};
  const std::array<fs::path, 2> candidates = {exeDir / "resources",
                                              exeDir / ".." / "share" / "vantora-desktop"};
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    // An error counts as absent; normalising removes the ".." step from the installed-tree
    // candidate.
    if (fs::is_directory(candidate, ec)) return candidate.lexically_normal();
  }
  return {};
}

}  // namespace vantora
