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
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ScriptedDialogs.h"
#include "TempDir.h"
#include "shell/RemoteScriptInstaller.h"
#include "shell/ResourceLocator.h"

namespace vantora {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;
using Outcome = RemoteScriptInstaller::Outcome;

// Every regular file below root, by relative path, with its content.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = readFile(entry.path());
  }
  return files;
}

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resources = temp.path() / "resources";
    source = resources / "Remote Scripts" / "Vantora_Studio";
    writeFile(source / "__init__.py", "def create_instance(c):\n    return None\n");
    writeFile(source / "surface" / "mapping.py", "NOTES = 128\n");
    live = temp.path() / "Live.app";
    scripts = live / "Contents" / "App-Resources" / "MIDI Remote Scripts";
    fs::create_directories(scripts / "OtherSurface");
    destination = scripts / "Vantora_Studio";
  }

  Outcome run(std::optional<fs::path> chosen) {
    script->folder = std::move(chosen);
    RemoteScriptInstaller installer(resources, std::make_unique<test::ScriptedDialogs>(script));
    return installer.installLiveScripts();
  }

  void expectOnlyAlert(AlertStyle style, const std::string& text, const std::string& informative) {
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
  expectOnlyAlert(AlertStyle::Informational, "Success!",
                  "Remote scripts have been correctly installed!\nYou can start or restart Ableton Live.");
  EXPECT_EQ(script->alerts[0].informative.size(), 84u);
  EXPECT_EQ(tree(destination), tree(source));
  EXPECT_TRUE(fs::is_directory(scripts / "OtherSurface"));
}

TEST_F(InstallerTest, TwiceInARowLeavesExactlyTheSourceFiles) {
  ASSERT_EQ(run(live), Outcome::Installed);
  writeFile(destination / "stale.py", "old\n");
  writeFile(destination / "__init__.py", "edited by hand\n");
  EXPECT_EQ(run(live), Outcome::Installed);
  ASSERT_EQ(script->alerts.size(), 2u);
  EXPECT_EQ(script->alerts[1].text, "Success!");
  EXPECT_EQ(tree(destination), tree(source));
}

TEST_F(InstallerTest, PlainFileInTheWayIsReplaced) {
  writeFile(destination, "not a folder");
  EXPECT_EQ(run(live), Outcome::Installed);
  EXPECT_TRUE(fs::is_directory(destination));
  EXPECT_EQ(tree(destination), tree(source));
}

TEST_F(InstallerTest, ChosenFolderWithTrailingSlashWorks) {
  EXPECT_EQ(run(fs::path(live.string() + "/")), Outcome::Installed);
  EXPECT_EQ(tree(destination), tree(source));
}

TEST_F(InstallerTest, FolderWithoutRemoteScriptsIsTheWrongPath) {
  const fs::path other = temp.path() / "Other.app";
  fs::create_directories(other / "Contents");
  EXPECT_EQ(run(other), Outcome::WrongPath);
  expectOnlyAlert(AlertStyle::Critical, "Failure...",
                  "Wrong path... Please make sure Ableton Live is installed and select Ableton Live .app");
  EXPECT_THAT(tree(other), ::testing::IsEmpty());
  EXPECT_FALSE(fs::exists(destination));
}

TEST_F(InstallerTest, CancelShowsNothingAndTouchesNothing) {
  EXPECT_EQ(run(std::nullopt), Outcome::Cancelled);
  EXPECT_EQ(script->chooserTitles.size(), 1u);
  EXPECT_TRUE(script->alerts.empty());
  EXPECT_FALSE(fs::exists(destination));
}

TEST_F(InstallerTest, MissingSourceLeavesTheOldFolderAlone) {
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
  explicit UnremovableFolder(fs::path folder) : folder_(std::move(folder)) {
    if (::geteuid() != 0) {
      ok_ = ::chmod(folder_.c_str(), 0555) == 0;
      return;
    }
    int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      ok_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
      immutable_ = ok_;
    }
    ::close(fd);
  }
  ~UnremovableFolder() {
    if (!ok_) return;
    if (!immutable_) {
      ::chmod(folder_.c_str(), 0755);
      return;
    }
    int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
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
    UnremovableFolder guard(destination);
    if (!guard.ok()) GTEST_SKIP() << "this file system cannot refuse a removal to this user";
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(live), Outcome::CopyFailed);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_THAT(printed, ::testing::HasSubstr("Vantora_Studio"));
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
  }
  expectOnlyAlert(AlertStyle::Critical, "Failure...",
                  "Please make sure Ableton Live is installed and select Ableton Live .app");
  EXPECT_EQ(tree(destination), (std::map<std::string, std::string>{{"old.py", "kept\n"}}));
}

// A tmpfs of 64 KiB mounted over the remote-script folder, in a mount namespace of this
// test's own (so nobody else sees it, and it goes away with the process). Root only.
class TinyDisk {
 public:
  explicit TinyDisk(const fs::path& folder) : folder_(folder) {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    ok_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~TinyDisk() {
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
  std::unique_ptr<TinyDisk> disk;
  const FailCase cases[] = {
      {"a file that cannot be copied",
       [this] {
         // Written after half the files, a FIFO stops the copy (only plain files, folders and links copy).
         for (int i = 0; i < 20; ++i) writeFile(source / ("m" + std::to_string(i) + ".py"), "x\n");
         return ::mkfifo((source / "z_fifo").c_str(), 0644) == 0;
       }},
      {"a full disk",
       [this, &disk] {
         disk = std::make_unique<TinyDisk>(scripts);
         if (!disk->ok()) return false;
         fs::remove(source / "z_fifo");
         // 40 files of 4 KiB do not fit in 64 KiB.
         for (int i = 0; i < 40; ++i)
           writeFile(source / ("big" + std::to_string(i) + ".py"), std::string(4096, 'b'));
         return true;
       }},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(destination);
    script->alerts.clear();
    if (!c.arrange()) {
      ADD_FAILURE() << "cannot arrange " << c.name << " here (the full-disk case needs root)";
      continue;
    }
    writeFile(destination / "__init__.py", "old version\n");
    writeFile(destination / "my_mapping.py", "the user's own file\n");
    const auto before = tree(destination);
    fs::create_directories(scripts / "OtherSurface");
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(live), Outcome::CopyFailed);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    expectOnlyAlert(AlertStyle::Critical, "Failure...",
                    "Please make sure Ableton Live is installed and select Ableton Live .app");
    EXPECT_EQ(tree(destination), before);
    // No half copy is left beside it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(scripts))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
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
  EXPECT_TRUE(RemoteScriptInstaller::copyReplacing(temp.path() / "one.py", temp.path() / "dest"));
  EXPECT_EQ(readFile(temp.path() / "dest"), "x = 1\n");
}

TEST(ResourceLocatorTest, FindsBuildTreeThenInstalledTree) {
  test::TempDir temp;
  const fs::path bin = temp.path() / "bin";
  fs::create_directories(bin);
  EXPECT_EQ(findResourceDir(bin), fs::path{});
  fs::create_directories(temp.path() / "share" / "vantora-desktop");
  EXPECT_EQ(findResourceDir(bin), (temp.path() / "share" / "vantora-desktop").lexically_normal());
  fs::create_directories(bin / "resources");
  EXPECT_EQ(findResourceDir(bin), (bin / "resources").lexically_normal());
  EXPECT_EQ(findResourceDir(fs::path{}), fs::path{});
}

TEST(ResourceLocatorTest, ShippedScriptFolderIsFoundBesideTheProgram) {
  // The build copies the resources beside the program; the test binary sits below it.
  const fs::path built = fs::path(VANTORA_BUILD_DIR) / "resources";
  RemoteScriptInstaller installer(built, nullptr);
  EXPECT_TRUE(fs::is_regular_file(installer.sourcePath() / "__init__.py")) << installer.sourcePath();
  EXPECT_TRUE(fs::is_regular_file(built / "guide" / "index.html"));
  EXPECT_EQ(findResourceDir(fs::path(VANTORA_BUILD_DIR)), built.lexically_normal());
  EXPECT_FALSE(executableDir().empty());
}

}  // namespace
}  // namespace vantora
