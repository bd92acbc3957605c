/*
 * Finds the user's documents folder. documentsFolder() calls the test-installed source if one is
 * set, and otherwise passes documentsFolderFrom a lookup over the real process environment.
 * documentsFolderFrom picks user-dirs.dirs under an absolute XDG_CONFIG_HOME, else under
 * $HOME/.config, reads the whole file and hands its text to parseUserDirsDocuments. Only when that
 * yields nothing does it fall back to $HOME/Documents. The override lives in a function-local
 * static, so setting it changes every later call until an empty function is set again.
 */
#include "services/DocumentsFolder.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vantora {
namespace {

std::function<std::optional<std::filesystem::path>()>& sourceOverride() {
  static std::function<std::optional<std::filesystem::path>()> source;
  return source;
}

// A variable that is set but empty counts as unset, so HOME="" gives no home at all.
std::optional<std::string> nonEmpty(const char* value) {
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::filesystem::path> parseUserDirsDocuments(const std::string& text,
                                                            const std::optional<std::string>& home) {
  static constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
  std::istringstream lines(text);
  std::string line;
  std::optional<std::filesystem::path> found;
  while (std::getline(lines, line)) {
    // Leading blanks are skipped, so an indented comment or a blank line is ignored like any
    // other.
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    std::string_view rest(line);
    rest.remove_prefix(start);
    if (!rest.starts_with(kKey)) continue;
    rest.remove_prefix(kKey.size());
    // The value is written in double quotes; accept it bare as well.
    if (!rest.empty() && rest.front() == '"') {
      rest.remove_prefix(1);
      std::size_t close = rest.find('"');
      if (close == std::string_view::npos) continue;
      rest = rest.substr(0, close);
    } else {
      // A bare value loses its trailing blanks and a '\r' from CRLF files. An all-blank value
      // becomes empty, which the absolute-path check below then rejects.
      std::size_t endOfValue = rest.find_last_not_of(" \t\r");
      rest = endOfValue == std::string_view::npos ? std::string_view() : rest.substr(0, endOfValue + 1);
    }
    std::string value;
    // "$HOMEX" does not match. "$HOME/Music" with home "/home/a" drops the five characters of
    // "$HOME" and gives "/home/a/Music".
    if (rest == "$HOME" || rest.starts_with("$HOME/")) {
      if (!home) continue;
      value = *home + std::string(rest.substr(5));
    } else {
      value = std::string(rest);
    }
    std::filesystem::path path(value);
    // Relative or empty values are skipped, so an earlier valid entry still stands.
    if (!path.is_absolute()) continue;
    found = path;  // the last entry counts, as when the file is sourced by a shell
  }
  return found;
}

std::optional<std::filesystem::path> documentsFolderFrom(const EnvironmentLookup& lookup) {
  std::optional<std::string> home = nonEmpty(lookup("HOME"));
  std::filesystem::path dirsFile;
  if (auto config = nonEmpty(lookup("XDG_CONFIG_HOME"));
      config && std::filesystem::path(*config).is_absolute()) {
    dirsFile = std::filesystem::path(*config) / "user-dirs.dirs";
  } else if (home) {
    dirsFile = std::filesystem::path(*home) / ".config" / "user-dirs.dirs";
  }
  if (!dirsFile.empty()) {
    std::ifstream in(dirsFile, std::ios::binary);
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      if (auto documents = parseUserDirsDocuments(text.str(), home)) return documents;
    }
  }
  // A relative HOME gives no folder rather than one that depends on the working directory.
  if (home && std::filesystem::path(*home).is_absolute()) return std::filesystem::path(*home) / "Documents";
  return std::nullopt;
}

std::optional<std::filesystem::path> documentsFolder() {
  if (sourceOverride()) return sourceOverride()();
  return documentsFolderFrom([](const char* name) -> const char* { return std::getenv(name); });
}

void setDocumentsFolderSource(std::function<std::optional<std::filesystem::path>()> source) {
  sourceOverride() = std::move(source);
}

}  // namespace vantora
