// The remote-script installer driven end to end with scripted dialogs on real folders.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ScriptedDialogs.h"
#include "TempDir.h"
#include "shell/RemoteScriptInstaller.h"
#include "services/ResourceLocator.h"

namespace vantora {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;
using Outcome = RemoteScriptInstaller::Outcome;

// Every regular file below root, by relative path, with its content.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  // Only regular files get keys, and keys are paths relative to root, so two trees rooted in
  // different places compare equal when their files match, while empty folders and FIFOs leave no
  // trace.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = readFile(entry.path());
  }
  return files;
}

// Each test gets a source script folder under a resources folder and a fake macOS Live bundle
// whose remote-script folder already holds an unrelated surface, which must survive every install.
class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resources = temp.path() / "resources";
    source = resources / "Remote Scripts" / "Vantora_Studio";
    // Two files, one of them in a subfolder, so tree comparisons prove that nesting is copied too.
    writeFile(source / "__init__.py", "def create_instance(c):\n    return None\n");
    writeFile(source / "surface" / "mapping.py", "NOTES = 128\n");
    live = temp.path() / "Live.app";
    scripts = live / "Contents" / "App-Resources" / "MIDI Remote Scripts";
    // Creating OtherSurface also creates the remote-script folder itself, which is what makes the
    // fake bundle a valid target.
    fs::create_directories(scripts / "OtherSurface");
    destination = scripts / "Vantora_Studio";
  }

  // A fresh installer is built on each call, but its dialogs share `script` with the fixture, so
  // chooser titles and alerts pile up across calls until a test clears them; an empty `chosen`
  // plays a cancelled chooser.
  Outcome run(std::optional<fs::path> chosen) {
    script->folder = std::move(chosen);
    RemoteScriptInstaller installer(resources, std::make_unique<test::ScriptedDialogs>(script));
    return installer.installLiveScripts();
  }

  void expectOnlyAlert(AlertStyle style, const std::string& text, const std::string& informative) {
    // ASSERT here leaves only this helper, not the calling test, but it keeps the [0] reads below
    // from touching an empty vector.
    ASSERT_EQ(script->alerts.size(), 1u);
    EXPECT_EQ(script->alerts[0].style, style);
    EXPECT_EQ(script->alerts[0].text, text);
    EXPECT_EQ(script->alerts[0].informative, informative);
  }

  test::TempDir temp;
  fs::path resources, source, live, scripts, destination;
  std::shared_ptr<test::DialogScript> script = std::make_shared<test::DialogScript>();
};

TEST_F(InstallerTest, CopiesTheScriptFolderAndSaysSo) {
  EXPECT_EQ(run(live), Outcome::Installed);
  EXPECT_EQ(script->chooserTitles, std::vector<std::string>{"Select Ableton Live app"});
  EXPECT_EQ(script->chooserStartFolders.size(), 1u);
  expectOnlyAlert(AlertStyle::Informational, "Success!",
                  "Remote scripts have been correctly installed!\nYou can start or restart Ableton Live.");
  // 84 is 45 bytes for the first sentence, one for the newline and 38 for the second, so the
  // stored text holds nothing beyond the visible message.
  EXPECT_EQ(script->alerts[0].informative.size(), 84u);
  EXPECT_EQ(tree(destination), tree(source));
  EXPECT_TRUE(fs::is_directory(scripts / "OtherSurface"));
}

TEST_F(InstallerTest, TwiceInARowLeavesExactlyTheSourceFiles) {
  ASSERT_EQ(run(live), Outcome::Installed);
  // A stale extra file and a hand-edited file must both be gone after the second install, which
  // shows the old folder is replaced rather than merged into.
  writeFile(destination / "stale.py", "old\n");
  writeFile(destination / "__init__.py", "edited by hand\n");
  EXPECT_EQ(run(live), Outcome::Installed);
  ASSERT_EQ(script->alerts.size(), 2u);
  EXPECT_EQ(script->alerts[1].text, "Success!");
  EXPECT_EQ(tree(destination), tree(source));
}

TEST_F(InstallerTest, PlainFileInTheWayIsReplaced) {
  // A regular file at the destination path must give way to the copied folder.
  writeFile(destination, "not a folder");
  EXPECT_EQ(run(live), Outcome::Installed);
  EXPECT_TRUE(fs::is_directory(destination));
  EXPECT_EQ(tree(destination), tree(source));
}

TEST_F(InstallerTest, ChosenFolderWithTrailingSlashWorks) {
  // With a trailing slash, std::filesystem sees an empty file name, so the installer must still
  // find Contents below the chosen folder.
  EXPECT_EQ(run(fs::path(live.string() + "/")), Outcome::Installed);
  EXPECT_EQ(tree(destination), tree(source));
}

TEST_F(InstallerTest, FolderWithoutRemoteScriptsIsTheWrongPath) {
  const fs::path other = temp.path() / "Other.app";
  fs::create_directories(other / "Contents");
  EXPECT_EQ(run(other), Outcome::WrongPath);
  expectOnlyAlert(AlertStyle::Critical, "Failure...",
                  "Wrong path... Please make sure Ableton Live is installed and select Ableton Live .app");
  // Failing on a wrong path writes no file anywhere below the chosen folder.
  EXPECT_THAT(tree(other), ::testing::IsEmpty());
  EXPECT_FALSE(fs::exists(destination));
}

// Live's two layouts below the chosen folder; with both present, the macOS one wins.
TEST_F(InstallerTest, EitherLayoutBelowTheChosenFolderGetsTheScripts) {
  struct LayoutCase {
    const char* name;
    std::vector<const char*> layouts;  // remote-script folders made below the chosen folder
    const char* expected;              // the one that must receive the scripts
  };
  // In "both", the Wine layout is listed and created first, so the macOS layout winning does not
  // depend on creation order.
  const LayoutCase cases[] = {
      {"macOS bundle",
       {"Contents/App-Resources/MIDI Remote Scripts"},
       "Contents/App-Resources/MIDI Remote Scripts"},
      {"Windows folder under Wine", {"Resources/MIDI Remote Scripts"}, "Resources/MIDI Remote Scripts"},
      {"both",
       {"Resources/MIDI Remote Scripts", "Contents/App-Resources/MIDI Remote Scripts"},
       "Contents/App-Resources/MIDI Remote Scripts"},
  };
  int n = 0;
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Folders from earlier cases stay in the temp folder, so each case gets its own numbered
    // folder rather than reusing one.
    const fs::path chosen = temp.path() / ("Live " + std::to_string(++n));
    for (const char* layout : c.layouts) fs::create_directories(chosen / layout / "OtherSurface");
    // The script is shared across runs, so without clearing, expectOnlyAlert would also count the
    // previous case's alert.
    script->alerts.clear();
    EXPECT_EQ(run(chosen), Outcome::Installed);
    expectOnlyAlert(AlertStyle::Informational, "Success!",
                    "Remote scripts have been correctly installed!\nYou can start or restart Ableton Live.");
    for (const char* layout : c.layouts) {
      const fs::path target = chosen / layout / "Vantora_Studio";
      // Compared as std::string because the two char pointers need not be equal even when the
      // texts are.
      if (std::string(layout) == c.expected) {
        EXPECT_EQ(tree(target), tree(source)) << layout;
      } else {
        EXPECT_FALSE(fs::exists(target)) << layout;
      }
      // Unrelated surfaces survive in every layout, whether or not that layout received the
      // scripts.
      EXPECT_TRUE(fs::is_directory(chosen / layout / "OtherSurface")) << layout;
    }
  }
}

// Folders that look like Live but hold no remote-script folder in either layout.
TEST_F(InstallerTest, FolderWithNeitherLayoutIsTheWrongPath) {
  struct NeitherCase {
    const char* name;
    std::vector<const char*> folders;
    const char* plainFile;  // a file where a remote-script folder would be, or nullptr
  };
  const NeitherCase cases[] = {
      {"empty folder", {}, nullptr},
      {"parents of both layouts only", {"Resources", "Contents/App-Resources"}, nullptr},
      {"a file named like the Wine folder", {"Resources"}, "Resources/MIDI Remote Scripts"},
      {"a file named like the macOS folder",
       {"Contents/App-Resources"},
       "Contents/App-Resources/MIDI Remote Scripts"},
  };
  int n = 0;
  for (const NeitherCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path chosen = temp.path() / ("Not Live " + std::to_string(++n));
    // Created even when no subfolders are listed, so the "empty folder" case tests an existing
    // empty folder, not a missing path.
    fs::create_directories(chosen);
    for (const char* folder : c.folders) fs::create_directories(chosen / folder);
    if (c.plainFile) writeFile(chosen / c.plainFile, "not a folder\n");
    // tree ignores folders, so this snapshot catches any file written or changed by the failed
    // run, including a plain file being replaced.
    const auto before = tree(chosen);
    script->alerts.clear();
    EXPECT_EQ(run(chosen), Outcome::WrongPath);
    expectOnlyAlert(AlertStyle::Critical, "Failure...",
                    "Wrong path... Please make sure Ableton Live is installed and select Ableton Live .app");
    EXPECT_EQ(tree(chosen), before);
  }
}

// Sets or clears environment variables for one test and puts them back afterwards.
class ScopedEnvironment {
 public:
  // The original value is saved only on the first set of each name, so setting a name twice still
  // restores what it held before the test; an empty optional means unset.
  void set(const char* name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      // A missing variable is saved as nullopt, not as an empty string, so the destructor unsets
      // it rather than leaving it set to nothing.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Restores every name that set() touched, no matter how many times it was changed.
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// A Wine prefix with two Live versions: the chooser opens on their common folder, and only
// the version the user picks gets the scripts.
TEST_F(InstallerTest, WinePrefixWithTwoLiveVersionsInstallsIntoTheChosenOne) {
  const fs::path prefix = temp.path() / "prefix";
  // The Ableton folder inside the prefix's C: drive holds both versions, each with a Push2 surface
  // already installed.
  const fs::path ableton = prefix / "drive_c" / "ProgramData" / "Ableton";
  const fs::path live11 = ableton / "Live 11 Suite";
  const fs::path live12 = ableton / "Live 12 Suite";
  for (const fs::path& live : {live11, live12})
    fs::create_directories(live / "Resources" / "MIDI Remote Scripts" / "Push2");
  ScopedEnvironment env;
  env.set("WINEPREFIX", prefix.string());
  // HOME points into the temp folder, so a Wine prefix in the real home cannot be picked as the
  // start folder instead.
  env.set("HOME", (temp.path() / "home").string());

  EXPECT_EQ(run(live12), Outcome::Installed);
  // The chooser opens on the folder holding both versions, not on either version.
  EXPECT_EQ(script->chooserStartFolders, std::vector<fs::path>{ableton});
  EXPECT_EQ(tree(live12 / "Resources" / "MIDI Remote Scripts" / "Vantora_Studio"), tree(source));
  EXPECT_FALSE(fs::exists(live11 / "Resources" / "MIDI Remote Scripts" / "Vantora_Studio"));

  // The folder above both versions is not a Live folder.
  script->alerts.clear();
  // The common folder has neither layout, so it is refused, and no Resources folder may be created
  // there while trying.
  EXPECT_EQ(run(ableton), Outcome::WrongPath);
  EXPECT_FALSE(fs::exists(ableton / "Resources"));
  EXPECT_FALSE(fs::exists(live11 / "Resources" / "MIDI Remote Scripts" / "Vantora_Studio"));
}

// chooserStartFolder takes a lookup in place of the real environment, so each case can set HOME
// and WINEPREFIX without touching the process environment.
TEST(ChooserStartFolderTest, FirstExistingOfWinePrefixDefaultPrefixAndHome) {
  test::TempDir temp;
  const fs::path home = temp.path() / "home";
  const fs::path prefix = temp.path() / "prefix";
  const fs::path prefixAbleton = prefix / "drive_c" / "ProgramData" / "Ableton";
  const fs::path defaultAbleton = home / ".wine" / "drive_c" / "ProgramData" / "Ableton";
  fs::create_directories(home);
  struct StartCase {
    const char* name;
    std::optional<std::string> winePrefix;
    bool makePrefixAbleton;
    bool makeDefaultAbleton;
    fs::path expected;
  };
  // Preference runs from the Ableton folder inside WINEPREFIX, to the one inside HOME/.wine, to
  // HOME itself; the last case makes the prefix folder but leaves WINEPREFIX unset, showing that
  // folder is only used when named.
  const StartCase cases[] = {
      {"prefix of its own", prefix.string(), true, true, prefixAbleton},
      {"prefix without Live, default prefix with it", prefix.string(), false, true, defaultAbleton},
      {"no WINEPREFIX, default prefix", std::nullopt, true, true, defaultAbleton},
      {"empty WINEPREFIX, default prefix", std::string(), true, true, defaultAbleton},
      {"no Live anywhere", prefix.string(), false, false, home},
      {"no WINEPREFIX, no default prefix", std::nullopt, true, false, home},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both prefixes are cleared at the start of each case, so folders made by an earlier case
    // cannot change a later result.
    fs::remove_all(prefix);
    fs::remove_all(home / ".wine");
    if (c.makePrefixAbleton) fs::create_directories(prefixAbleton);
    if (c.makeDefaultAbleton) fs::create_directories(defaultAbleton);
    // The lambda hands out homeText's c_str, so the string must stay alive until
    // chooserStartFolder returns.
    const std::string homeText = home.string();
    // Any name other than HOME and WINEPREFIX reads as unset.
    auto lookup = [&](const char* name) -> const char* {
      if (std::string(name) == "HOME") return homeText.c_str();
      if (std::string(name) == "WINEPREFIX") return c.winePrefix ? c.winePrefix->c_str() : nullptr;
      return nullptr;
    };
    EXPECT_EQ(RemoteScriptInstaller::chooserStartFolder(lookup), c.expected);
  }
  // A file where the prefix's Ableton folder would be is not a place to open.
  fs::remove_all(prefix);
  fs::remove_all(home / ".wine");
  // With a plain file at the prefix's Ableton path and no default prefix, existence alone is not
  // enough: the start must be a folder, so HOME wins.
  writeFile(prefixAbleton, "not a folder");
  const std::string prefixText = prefix.string(), homeText = home.string();
  // This lookup answers every name except HOME with the prefix path.
  EXPECT_EQ(RemoteScriptInstaller::chooserStartFolder([&](const char* name) -> const char* {
              return std::string(name) == "HOME" ? homeText.c_str() : prefixText.c_str();
            }),
            home);
}

TEST(ChooserStartFolderTest, WithoutHomeTheUsersEntryIsUsed) {
  // With every variable unset, the start folder must still be an absolute path to an existing
  // folder.
  const fs::path start =
      RemoteScriptInstaller::chooserStartFolder([](const char*) -> const char* { return nullptr; });
  EXPECT_TRUE(start.is_absolute()) << start;
  EXPECT_TRUE(fs::is_directory(start)) << start;
}

TEST_F(InstallerTest, CancelShowsNothingAndTouchesNothing) {
  // Exactly one chooser is shown and, once it is cancelled, no alert and no folder follow.
  EXPECT_EQ(run(std::nullopt), Outcome::Cancelled);
  EXPECT_EQ(script->chooserTitles.size(), 1u);
  EXPECT_TRUE(script->alerts.empty());
  EXPECT_FALSE(fs::exists(destination));
}

TEST_F(InstallerTest, MissingSourceLeavesTheOldFolderAlone) {
  // With an old install in place and the source folder deleted, the failure prints nothing on
  // stdout, shows the copy-failure alert and keeps the old file.
  writeFile(destination / "old.py", "kept\n");
  fs::remove_all(resources / "Remote Scripts");
  testing::internal::CaptureStdout();
  EXPECT_EQ(run(live), Outcome::CopyFailed);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  expectOnlyAlert(AlertStyle::Critical, "Failure...",
                  "Please make sure Ableton Live is installed and select Ableton Live .app");
  EXPECT_EQ(readFile(destination / "old.py"), "kept\n");
}

TEST_F(InstallerTest, NoResourceFolderIsACopyFailure) {
  script->folder = live;
  // An empty resource path gives the same result as a missing source: CopyFailed, one alert and no
  // destination created.
  RemoteScriptInstaller installer(fs::path{}, std::make_unique<test::ScriptedDialogs>(script));
  EXPECT_EQ(installer.installLiveScripts(), Outcome::CopyFailed);
  EXPECT_EQ(script->alerts.size(), 1u);
  EXPECT_FALSE(fs::exists(destination));
}

// Makes a folder refuse removal of its entries. Root ignores permission bits, so as
// root the folder is made immutable (ext4 and most Linux file systems), otherwise
// its write permission is taken away.
class UnremovableFolder {
 public:
  // As non-root, mode 0555 removes the folder's write bit, so its entries cannot be unlinked. As
  // root, the inode flags are read, the immutable bit is added, and the result is written back.
  // ok_ stays false when any step fails.
  explicit UnremovableFolder(fs::path folder) : folder_(std::move(folder)) {
    if (::geteuid() != 0) {
      ok_ = ::chmod(folder_.c_str(), 0555) == 0;
      return;
    }
    int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    int flags = 0;
    // Reading the flags first and OR-ing in the bit keeps the folder's other inode flags as they
    // were.
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      ok_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
      // Recorded so the destructor knows whether to clear the flag or restore the mode.
      immutable_ = ok_;
    }
    ::close(fd);
  }
  ~UnremovableFolder() {
    if (!ok_) return;
    // Undoes whichever method worked, so the temp folder can be removed afterwards; 0755 gives the
    // write bit back.
    if (!immutable_) {
      ::chmod(folder_.c_str(), 0755);
      return;
    }
    int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      // Clears only the immutable bit, leaving any other flags in place.
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
  }
  bool ok() const { return ok_; }

 private:
  fs::path folder_;
  bool ok_ = false;
  bool immutable_ = false;
};

TEST_F(InstallerTest, OldFolderThatCannotBeRemovedIsAFailureAndStays) {
  writeFile(destination / "old.py", "kept\n");
  {
    // Scoped to this block so the folder is removable again before the checks below and before
    // TempDir cleans up.
    UnremovableFolder guard(destination);
    // GTEST_SKIP returns from the test body, so nothing below runs on a file system that cannot
    // refuse the removal.
    if (!guard.ok()) GTEST_SKIP() << "this file system cannot refuse a removal to this user";
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(live), Outcome::CopyFailed);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_THAT(printed, ::testing::HasSubstr("Vantora_Studio"));
    // The failure prints exactly one line, and that line names the script folder.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
  }
  expectOnlyAlert(AlertStyle::Critical, "Failure...",
                  "Please make sure Ableton Live is installed and select Ableton Live .app");
  // The old install is still exactly its one file.
  EXPECT_EQ(tree(destination), (std::map<std::string, std::string>{{"old.py", "kept\n"}}));
}

// A tmpfs of 64 KiB mounted over the remote-script folder, in a mount namespace of this
// test's own (so nobody else sees it, and it goes away with the process). Root only.
class TinyDisk {
 public:
  // unshare gives this process its own mount table. Making / recursively private then stops the
  // tmpfs mount below from spreading to other namespaces. The mount also hides whatever the folder
  // held before, so the test recreates its contents afterwards.
  explicit TinyDisk(const fs::path& folder) : folder_(folder) {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    ok_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~TinyDisk() {
    // MNT_DETACH unmounts even if something under the folder is still open.
    if (ok_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool ok() const { return ok_; }

 private:
  fs::path folder_;
  bool ok_ = false;
};

// A copy that fails half-way must leave the old install exactly as it was.
TEST_F(InstallerTest, AFailedCopyLeavesTheOldFolderAsItWas) {
  struct FailCase {
    const char* name;
    std::function<bool()> arrange;  // false: this machine cannot do it
  };
  // Declared outside the lambdas so the mount outlives the arrange call and lasts until the end of
  // the test.
  std::unique_ptr<TinyDisk> disk;
  const FailCase cases[] = {
      {"a file that cannot be copied",
       [this] {
         // Written after half the files, a FIFO stops the copy (only plain files, folders and links copy).
         for (int i = 0; i < 20; ++i) writeFile(source / ("m" + std::to_string(i) + ".py"), "x\n");
         // A false return marks this case as impossible on this machine rather than as a test
         // failure.
         return ::mkfifo((source / "z_fifo").c_str(), 0644) == 0;
       }},
      {"a full disk",
       [this, &disk] {
         disk = std::make_unique<TinyDisk>(scripts);
         if (!disk->ok()) return false;
         // Removes the FIFO left by the first case, so the only cause of failure here is space: 40
         // × 4096 bytes is 160 KiB against 64.
         fs::remove(source / "z_fifo");
         // 40 files of 4 KiB do not fit in 64 KiB.
         for (int i = 0; i < 40; ++i)
           writeFile(source / ("big" + std::to_string(i) + ".py"), std::string(4096, 'b'));
         return true;
       }},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The old install is written after arrange, because in the full-disk case the tmpfs mount
    // hides anything written below scripts before it.
    fs::remove_all(destination);
    script->alerts.clear();
    if (!c.arrange()) {
      // ADD_FAILURE is non-fatal, so the other case still runs.
      ADD_FAILURE() << "cannot arrange " << c.name << " here (the full-disk case needs root)";
      continue;
    }
    writeFile(destination / "__init__.py", "old version\n");
    writeFile(destination / "my_mapping.py", "the user's own file\n");
    const auto before = tree(destination);
    // The mount hides the OtherSurface made in SetUp, so it is made again; this keeps the folder
    // listing below the same in both cases.
    fs::create_directories(scripts / "OtherSurface");
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(live), Outcome::CopyFailed);
    const std::string printed = testing::internal::GetCapturedStdout();
    // Exactly one line is printed per failure.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    expectOnlyAlert(AlertStyle::Critical, "Failure...",
                    "Please make sure Ableton Live is installed and select Ableton Live .app");
    EXPECT_EQ(tree(destination), before);
    // No half copy is left beside it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(scripts))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Only the untouched sibling and the old install remain, so no temporary or partial copy is
    // left beside them.
    EXPECT_EQ(names, (std::vector<std::string>{"OtherSurface", "Vantora_Studio"}));
  }
}

TEST(CopyReplacingTest, DestinationUnderAPlainFileFailsWithOneLine) {
  test::TempDir temp;
  writeFile(temp.path() / "src" / "a.py", "a\n");
  writeFile(temp.path() / "blocker", "file, not folder");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(
      RemoteScriptInstaller::copyReplacing(temp.path() / "src", temp.path() / "blocker" / "Vantora_Studio"));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
  EXPECT_EQ(readFile(temp.path() / "blocker"), "file, not folder");
}

TEST(CopyReplacingTest, SingleFileSourceIsCopied) {
  test::TempDir temp;
  writeFile(temp.path() / "one.py", "x = 1\n");
  fs::create_directories(temp.path() / "dest");
  // A source that is a single file replaces an existing empty destination folder with a file of
  // the same content.
  EXPECT_TRUE(RemoteScriptInstaller::copyReplacing(temp.path() / "one.py", temp.path() / "dest"));
  EXPECT_EQ(readFile(temp.path() / "dest"), "x = 1\n");
}

TEST(ResourceLocatorTest, FindsBuildTreeThenInstalledTree) {
  test::TempDir temp;
  const fs::path bin = temp.path() / "bin";
  fs::create_directories(bin);
  // findResourceDir returns an empty path when nothing is found. A share/vantora-desktop folder
  // beside bin's parent is found next, and once bin/resources exists it is preferred; results are
  // compared in lexically normal form.
  EXPECT_EQ(findResourceDir(bin), fs::path{});
  fs::create_directories(temp.path() / "share" / "vantora-desktop");
  EXPECT_EQ(findResourceDir(bin), (temp.path() / "share" / "vantora-desktop").lexically_normal());
  fs::create_directories(bin / "resources");
  EXPECT_EQ(findResourceDir(bin), (bin / "resources").lexically_normal());
  // An empty starting folder also gives an empty path.
  EXPECT_EQ(findResourceDir(fs::path{}), fs::path{});
}

TEST(ResourceLocatorTest, ShippedScriptFolderIsFoundBesideTheProgram) {
  // The build copies the resources beside the program; the test binary sits below it.
  const fs::path built = fs::path(VANTORA_BUILD_DIR) / "resources";
  // No dialogs are needed, since only sourcePath is read.
  RemoteScriptInstaller installer(built, nullptr);
  EXPECT_TRUE(fs::is_regular_file(installer.sourcePath() / "__init__.py")) << installer.sourcePath();
  EXPECT_TRUE(fs::is_regular_file(built / "guide" / "index.html"));
  EXPECT_EQ(findResourceDir(fs::path(VANTORA_BUILD_DIR)), built.lexically_normal());
  EXPECT_FALSE(executableDir().empty());
}

}  // namespace
}  // namespace vantora
