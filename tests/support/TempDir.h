#pragma once
// Temporary folders for tests: a fresh folder removed with everything in it, and a temporary
// HOME on top of one (HOME pointing at it, no XDG_CONFIG_HOME, the old environment back at the end).

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace vantora::test {

class TempDir {
 public:
  explicit TempDir(const char* prefix = "vantora-test") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class TempHome {
 public:
  TempHome() : dir_("vantora-home") {
    saved_home_ = get("HOME");
    saved_config_ = get("XDG_CONFIG_HOME");
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  ~TempHome() {
    restore("HOME", saved_home_);
    restore("XDG_CONFIG_HOME", saved_config_);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path documents() const { return path() / "Documents"; }

 private:
  static std::optional<std::string> get(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }

  TempDir dir_;
  std::optional<std::string> saved_home_;
  std::optional<std::string> saved_config_;
};

// Creates the parent folders and replaces the file's content.
inline void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The whole file; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace vantora::test
