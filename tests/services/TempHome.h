/*
 * Gives one test a private HOME. The constructor makes a fresh folder with mkdtemp and saves HOME
 * and XDG_CONFIG_HOME. It then points HOME at the folder and unsets XDG_CONFIG_HOME. The
 * destructor sets each variable back to its saved value, or unsets it if it had none, and then
 * removes the folder. Copying is deleted, so only one object restores the variables and removes
 * the folder. writeFile and readFile are static helpers for files inside it.
 */
#pragma once
// A temporary HOME for one test: a fresh folder, HOME pointing at it, no
// XDG_CONFIG_HOME; the previous environment comes back at the end.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace vantora::test {

class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantora-home-XXXXXX").string();
    // If mkdtemp fails, path_ stays empty. HOME is then set to an empty string, and the destructor
    // skips the removal.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    // Saved before setenv changes them. The optional keeps "was unset" apart from "was set to an
    // empty string", so restore can tell the two cases apart.
    saved_home_ = get("HOME");
    saved_config_ = get("XDG_CONFIG_HOME");
    ::setenv("HOME", path_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  ~TempHome() {
    restore("HOME", saved_home_);
    restore("XDG_CONFIG_HOME", saved_config_);
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path documents() const { return path_ / "Documents"; }

  static void writeFile(const std::filesystem::path& file, const std::string& content) {
    // Missing parent folders are made first, so a test can write a deep path in one call.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
  }
  static std::optional<std::string> readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A missing or unreadable file gives nullopt rather than an empty string, so callers can tell
    // it from an empty file.
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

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

  std::filesystem::path path_;
  std::optional<std::string> saved_home_;
  std::optional<std::string> saved_config_;
};

}  // namespace vantora::test
