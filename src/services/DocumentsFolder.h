#pragma once
// The user's documents folder: XDG_DOCUMENTS_DIR from user-dirs.dirs, else $HOME/Documents.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vantora {

// Reads an environment variable; nullptr when unset.
using EnvironmentLookup = std::function<const char*(const char*)>;

// Pure form: the environment comes from lookup, user-dirs.dirs from the file system.
// std::nullopt when neither the XDG entry nor HOME gives an absolute folder.
std::optional<std::filesystem::path> documentsFolderFrom(const EnvironmentLookup& lookup);

// The XDG_DOCUMENTS_DIR value of a user-dirs.dirs text, with "$HOME" expanded.
// std::nullopt when the entry is missing, relative, or needs a HOME that is not given.
std::optional<std::filesystem::path> parseUserDirsDocuments(const std::string& text,
                                                            const std::optional<std::string>& home);

// The process's documents folder (the override below, else the environment).
std::optional<std::filesystem::path> documentsFolder();

// Tests put a temporary folder in place; an empty function restores the environment lookup.
void setDocumentsFolderSource(std::function<std::optional<std::filesystem::path>()> source);

// Why documentsFolder() found nothing, for the one line that says so.
inline constexpr const char* kNoDocumentsFolderReason = "no documents folder (HOME is not set)";

}  // namespace vantora
