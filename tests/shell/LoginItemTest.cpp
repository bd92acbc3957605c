// The autostart entry behind "Start at Login": where it goes and what it says.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "TempDir.h"
#include "shell/LoginItem.h"

namespace vantora {
namespace {

namespace fs = std::filesystem;

// Stands in for the real environment with a fixed map. The returned pointer points into the
// lambda's own copy of the map, so it stays valid only as long as that lambda exists. A name that
// is not in the map gives nullptr.
EnvironmentLookup environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> const char* {
    auto found = values.find(name);
    return found == values.end() ? nullptr : found->second.c_str();
  };
}

// One placement case: the environment handed to LoginItem, and the full path file() should return,
// or nullopt when no path can be formed.
struct PlaceCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::optional<std::string> expected;
};

class LoginItemPlaceTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(LoginItemPlaceTest, EntryGoesToTheAutostartFolder) {
  LoginItem item(environment(GetParam().env), "/usr/bin/vantora-desktop");
  const std::optional<fs::path> file = item.file();
  if (GetParam().expected) {
    ASSERT_TRUE(file);
    EXPECT_EQ(file->string(), *GetParam().expected);
  } else {
    // Without HOME, as in the noHome case, there is no base to build on, so file() must come back
    // empty.
    EXPECT_FALSE(file);
  }
}

// An absolute XDG_CONFIG_HOME replaces HOME/.config as the base. A relative one is ignored and
// HOME/.config is used instead. In every case the file is autostart/vantora-desktop.desktop under
// that base. The last lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Places, LoginItemPlaceTest,
                         ::testing::Values(PlaceCase{"homeOnly",
                                                     {{"HOME", "/home/ana"}},
                                                     "/home/ana/.config/autostart/vantora-desktop.desktop"},
                                           PlaceCase{
                                               "xdgConfigHome",
                                               {{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "/srv/conf"}},
                                               "/srv/conf/autostart/vantora-desktop.desktop"},
                                           PlaceCase{"relativeXdgIsIgnored",
                                                     {{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "conf"}},
                                                     "/home/ana/.config/autostart/vantora-desktop.desktop"},
                                           PlaceCase{"noHome", {}, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// exec is a C++ literal, so each backslash that stands in the file appears doubled here.
struct ExecCase {
  const char* name;
  const char* program;
  const char* exec;  // the Exec line as it stands in the file
};

class LoginItemExecTest : public ::testing::TestWithParam<ExecCase> {};

// Only the Exec line is checked, and it is bounded by newlines so that a longer line cannot match.
// A path with a space is wrapped in double quotes. Inside the quotes, $ and " get a backslash, and
// then every backslash is doubled by the general string escaping. So /opt/a$b"c/v stands in the
// file as "/opt/a\\$b\\\"c/v". A % is doubled, so %f is not taken for a field code.
TEST_P(LoginItemExecTest, ProgramIsQuotedAsTheDesktopEntryFormatRequires) {
  EXPECT_THAT(LoginItem::entryText(GetParam().program),
              ::testing::HasSubstr(std::string("\nExec=") + GetParam().exec + "\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, LoginItemExecTest,
    ::testing::Values(
        ExecCase{"plain", "/usr/bin/vantora-desktop", "/usr/bin/vantora-desktop"},
        ExecCase{"space", "/home/ana/my apps/vantora-desktop", "\"/home/ana/my apps/vantora-desktop\""},
        ExecCase{"dollarAndQuote", "/opt/a$b\"c/v", "\"/opt/a\\\\$b\\\\\"c/v\""},
        ExecCase{"backslash", "/opt/a\\b/v", "\"/opt/a\\\\\\\\b/v\""},
        ExecCase{"percent", "/home/ana/100%done/vantora-desktop", "\"/home/ana/100%%done/vantora-desktop\""},
        ExecCase{"fieldCodeLookalike", "/opt/%f %u/v", "\"/opt/%%f %%u/v\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Round trip against a real temporary HOME. The entry starts absent, is written, is checked as
// text and by the validator, and is then removed.
TEST(LoginItemTest, EnableWritesAValidEntryAndDisableRemovesIt) {
  test::TempDir home;
  LoginItem item(environment({{"HOME", home.path().string()}}), "/usr/bin/vantora-desktop");
  EXPECT_FALSE(item.isEnabled());
  ASSERT_TRUE(item.setEnabled(true));
  EXPECT_TRUE(item.isEnabled());
  const std::string text = test::readFile(*item.file());
  EXPECT_THAT(text, ::testing::StartsWith("[Desktop Entry]\nType=Application\nName=Vantora Desktop\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("\nExec=/usr/bin/vantora-desktop\n"));
  // Once setEnabled returns, no file with the .new suffix may remain beside the entry.
  EXPECT_FALSE(fs::exists(item.file()->string() + ".new"));
  // Desktops skip entries they cannot parse; the validator is the desktop-file-utils one.
  EXPECT_EQ(std::system(("desktop-file-validate '" + item.file()->string() + "'").c_str()), 0);
  ASSERT_TRUE(item.setEnabled(false));
  EXPECT_FALSE(item.isEnabled());
  // Disabling when no entry exists still reports success.
  EXPECT_TRUE(item.setEnabled(false));  // already off
}

// Paths a desktop would misread, written and then checked by the desktop-file-utils validator.
TEST(LoginItemTest, AWrittenEntryPassesTheValidatorWhateverThePathHolds) {
  // Each path holds something the Exec quoting has to handle: a percent sign; spaces, $, quotes
  // and backticks; a backslash and shell separators; non-ASCII letters.
  for (const char* program : {"/home/ana/100%done/vantora-desktop", "/opt/my apps/$HOME/\"q\"/`x`/v",
                              "/opt/a\\b;c|d&e/v", "/opt/ünïcode/v"}) {
    SCOPED_TRACE(program);
    // A fresh HOME for each path, so each entry is written and validated on its own.
    test::TempDir home;
    LoginItem item(environment({{"HOME", home.path().string()}}), program);
    ASSERT_TRUE(item.setEnabled(true));
    // Not even a warning: a deprecated field code such as %d is only a warning to the validator.
    FILE* validator = ::popen(("desktop-file-validate '" + item.file()->string() + "' 2>&1").c_str(), "r");
    ASSERT_NE(validator, nullptr);
    std::string said;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, validator) != nullptr) said += buffer;
    EXPECT_EQ(::pclose(validator), 0);
    // With 2>&1, warnings go into said as well. Any warning fails this check even when the exit
    // status is zero.
    EXPECT_EQ(said, "");
  }
}

// A line break in the path would add a key of the path's choosing (a second Exec= that
// desktops run); any control character or a path that is not UTF-8 is refused whole.
TEST(LoginItemTest, APathThatCannotStandOnTheExecLineIsRefused) {
  // The paths hold a newline, a carriage return, a tab, an escape, a DEL, and a lone byte that is
  // not valid UTF-8.
  for (const char* program : {"/opt/evil\nExec=/bin/sh -c pwned/v", "/opt/a\rb/v", "/opt/tab\there/v",
                              "/opt/esc\x1b[0m/v", "/opt/del\x7f/v", "/opt/latin1-\xe9/v"}) {
    SCOPED_TRACE(program);
    test::TempDir home;
    LoginItem item(environment({{"HOME", home.path().string()}}), program);
    // fitsExecLine is the check on its own, and setEnabled must refuse the same paths.
    EXPECT_FALSE(LoginItem::fitsExecLine(program));
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(item.setEnabled(true));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Start at Login: cannot write " + item.file()->string() +
                       ": the program's path holds control characters or is not UTF-8\n");
    EXPECT_FALSE(item.isEnabled());
    // Not even the autostart folder may have been created.
    EXPECT_FALSE(fs::exists(item.file()->parent_path()));  // nothing written, not even a partial entry
  }
  // Non-ASCII letters in valid UTF-8 and spaces pass the same check that refuses the paths above.
  EXPECT_TRUE(LoginItem::fitsExecLine("/opt/ünïcode and spaces/v"));
}

}  // namespace
}  // namespace vantora
