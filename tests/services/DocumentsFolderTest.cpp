/*
 * Checks how the documents folder is found. parseUserDirsDocuments reads the XDG_DOCUMENTS_DIR
 * entry of a user-dirs.dirs text, and documentsFolderFrom resolves HOME, XDG_CONFIG_HOME and that
 * file through an injected environment lookup. setDocumentsFolderSource replaces the whole
 * resolution until it is given an empty function.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "TempDir.h"
#include "services/DocumentsFolder.h"

namespace vantora {
namespace {

struct UserDirsCase {
  const char* name;
  const char* text;
  std::optional<std::string> home;
  std::optional<std::string> expected;
};

class UserDirsTest : public ::testing::TestWithParam<UserDirsCase> {};

TEST_P(UserDirsTest, ReadsTheDocumentsEntry) {
  const UserDirsCase& c = GetParam();
  std::optional<std::filesystem::path> found = parseUserDirsDocuments(c.text, c.home);
  if (c.expected) {
    ASSERT_TRUE(found);
    EXPECT_EQ(found->string(), *c.expected);
  } else {
    EXPECT_FALSE(found) << found->string();
  }
}

// The value must be quoted and either absolute or start with $HOME, which needs a home. Leading
// spaces before the key are allowed, but a commented-out entry, a relative path or a missing
// closing quote gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Entries, UserDirsTest,
    ::testing::Values(
        UserDirsCase{"HomeForm", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "/home/u", "/home/u/Dokumente"},
        UserDirsCase{"AbsoluteForm", "XDG_DOCUMENTS_DIR=\"/data/docs\"\n", std::nullopt, "/data/docs"},
        UserDirsCase{"AmongOthers",
                     "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
                     "XDG_MUSIC_DIR=\"$HOME/Music\"\n",
                     "/home/u", "/home/u/Docs"},
        UserDirsCase{"CommentedOut", "#XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", "/home/u", std::nullopt},
        UserDirsCase{"Relative", "XDG_DOCUMENTS_DIR=\"Docs\"\n", "/home/u", std::nullopt},
        UserDirsCase{"HomeFormWithoutHome", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", std::nullopt, std::nullopt},
        UserDirsCase{"Unterminated", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\n", "/home/u", std::nullopt},
        UserDirsCase{"Missing", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", "/home/u", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

class DocumentsFolderFromTest : public ::testing::Test {
 protected:
  EnvironmentLookup lookup() {
    // Only the test's map is seen, not the process environment, and a missing name gives nullptr
    // the way getenv does. The returned pointer lasts as long as that map entry is left unchanged.
    return [this](const char* name) -> const char* {
      auto it = env_.find(name);
      return it == env_.end() ? nullptr : it->second.c_str();
    };
  }
  std::map<std::string, std::string> env_;
  test::TempHome home_;
};

TEST_F(DocumentsFolderFromTest, NoHomeGivesNothing) {
  EXPECT_FALSE(documentsFolderFrom(lookup()));
  env_["HOME"] = "";
  // An empty HOME counts as no home, the same as an unset one.
  EXPECT_FALSE(documentsFolderFrom(lookup()));
}

TEST_F(DocumentsFolderFromTest, HomeWithoutUserDirsGivesHomeDocuments) {
  env_["HOME"] = home_.path().string();
  // Without a user-dirs.dirs file the fallback is Documents under HOME.
  EXPECT_EQ(documentsFolderFrom(lookup()), home_.path() / "Documents");
}

TEST_F(DocumentsFolderFromTest, XdgConfigHomeIsReadFirst) {
  env_["HOME"] = home_.path().string();
  env_["XDG_CONFIG_HOME"] = (home_.path() / "cfg").string();
  test::writeFile(home_.path() / "cfg" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
  test::writeFile(home_.path() / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Other\"\n");
  // Both files exist, so the result shows that the XDG_CONFIG_HOME copy is preferred over the one
  // under .config.
  EXPECT_EQ(documentsFolderFrom(lookup()), home_.path() / "Papers");
}

TEST_F(DocumentsFolderFromTest, DefaultConfigFolderIsUnderHome) {
  env_["HOME"] = home_.path().string();
  test::writeFile(home_.path() / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Other\"\n");
  EXPECT_EQ(documentsFolderFrom(lookup()), home_.path() / "Other");
}

TEST_F(DocumentsFolderFromTest, OverrideTakesThePlaceOfTheEnvironment) {
  setDocumentsFolderSource([] { return std::optional<std::filesystem::path>("/somewhere/else"); });
  EXPECT_EQ(documentsFolder(), std::filesystem::path("/somewhere/else"));
  // An empty source function goes back to resolving from the real environment, which TempHome has
  // pointed at its folder.
  setDocumentsFolderSource({});
  EXPECT_EQ(documentsFolder(), home_.documents());  // TempHome sets HOME
}

}  // namespace
}  // namespace vantora
