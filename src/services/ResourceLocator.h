#pragma once
// Finds the program's resource folder next to the executable: "resources" beside
// it in a build tree, "../share/vantora-desktop" in an installed tree.

#include <filesystem>

namespace vantora {

// The folder of the running executable (empty if the system does not say).
std::filesystem::path executableDir();

// The first candidate below exeDir that is a folder, or empty.
std::filesystem::path findResourceDir(const std::filesystem::path& exeDir);
inline std::filesystem::path findResourceDir() { return findResourceDir(executableDir()); }

}  // namespace vantora
