// Quitting while a log write is still running: the notes still on are released first.

#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "ManualMainQueue.h"
#include "ScriptedDialogs.h"
#include "TempDir.h"
#include "bridge/MIDIManager.h"
#include "bridge/MidiPort.h"
#include "services/Debug.h"
#include "services/DocumentsFolder.h"
#include "services/IPManager.h"
#include "shell/AppDelegate.h"

namespace vantora {
namespace {

namespace fs = std::filesystem;

// Tells another thread when a note-off went out.
struct NoteOffSeen {
  std::mutex mutex;
  std::condition_variable changed;
  bool seen = false;
};

class NoteOffSignallingPort final : public MidiPort {
 public:
  explicit NoteOffSignallingPort(std::shared_ptr<NoteOffSeen> noteOff) : noteOff_(std::move(noteOff)) {}
  bool open(const std::string&, const std::string&) override { return true; }
  int send(const std::uint8_t* bytes, std::size_t length) override {
    if (length == 3 && (bytes[0] & 0xF0) == 0x80) {
      std::lock_guard lock(noteOff_->mutex);
      noteOff_->seen = true;
      noteOff_->changed.notify_all();
    }
    return 0;
  }

 private:
  std::shared_ptr<NoteOffSeen> noteOff_;
};

TEST(QuitOrderTest, HeldNotesAreReleasedBeforeTheLogWriteIsWaitedFor) {
  test::TempDir home;
  test::TempDir resources;
  setDocumentsFolderSource([&home] { return std::optional<fs::path>(home.path() / "Documents"); });
  IPManager::setInterfaceSource([] {
    return std::optional<std::vector<InterfaceEntry>>({{"eth0", AF_INET, "192.168.1.20", IFF_UP}});
  });
  test::ManualMainQueue queue;
  auto noteOff = std::make_shared<NoteOffSeen>();
  AppDelegateParts parts;
  parts.bridge.controllerServerPort = 0;
  parts.bridge.controllerClientPort = 0;
  parts.bridge.localServerPort = 0;
  parts.bridge.localClientPort = 0;
  parts.midiPort = std::make_unique<NoteOffSignallingPort>(noteOff);
  parts.dialogs = std::make_unique<test::ScriptedDialogs>(std::make_shared<test::DialogScript>());
  parts.resourceDir = resources.path();
  parts.mode = ShellMode::Tray;
  ProgramOptions options;
  options.debug = true;
  auto delegate = std::make_unique<AppDelegate>(queue, options, std::move(parts));
  delegate->applicationDidFinishLaunching();
  delegate->bridge().midiManager().sendNoteOn(0, 60, 100);
  ASSERT_TRUE(delegate->bridge().midiManager().isNoteOn(0, 60));

  // A write that does not end until the note is released (a documents folder that hangs):
  // it gives up after a few seconds, so waiting for it first only shows as a failure here.
  std::atomic<bool> releasedWhileWriting{false};
  Debug::writeLogFile([noteOff, &releasedWhileWriting](bool, const fs::path&) {
    std::unique_lock lock(noteOff->mutex);
    releasedWhileWriting =
        noteOff->changed.wait_for(lock, std::chrono::seconds(3), [&] { return noteOff->seen; });
  });
  delegate.reset();  // the quit path
  EXPECT_TRUE(releasedWhileWriting);

  Debug::debugMode = false;
  Debug::logBuffer.clear();
  setDocumentsFolderSource(nullptr);
  IPManager::setInterfaceSource({});
  IPManager::cachedAddress.reset();
}

}  // namespace
}  // namespace vantora
