// The tray shell's menu, status line, panel, notifications and commands, with the
// real bridge on ephemeral loopback ports, a manual main queue and a recording MIDI port.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "ManualMainQueue.h"
#include "RecordingMidiPort.h"
#include "ScriptedDialogs.h"
#include "TempDir.h"
#include "bridge/MIDIManager.h"
#include "bridge/OSCHandler.h"
#include "bridge/OSCMessagesManager.h"
#include "services/Debug.h"
#include "services/DocumentsFolder.h"
#include "shell/AppDelegate.h"
#include "shell/FallbackWindow.h"
#include "shell/MidiHelperViewController.h"

namespace vantora {
namespace {

namespace fs = std::filesystem;
using test::Midi;

// Receives the URLs the shell asks the desktop to open.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened << url; }
};

// A UDP socket holding an ephemeral loopback port, without address reuse.
class PortBlocker {
 public:
  PortBlocker() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~PortBlocker() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

BridgeConfig ephemeralPorts() {
  BridgeConfig config;
  config.controllerServerPort = 0;
  config.controllerClientPort = 0;
  config.localServerPort = 0;
  config.localClientPort = 0;
  return config;
}

class AppDelegateTest : public ::testing::Test {
 protected:
  void TearDown() override {
    delegate.reset();
    Debug::debugMode = false;
    setDocumentsFolderSource(nullptr);
  }

  AppDelegate& launch(ShellMode mode, bool debug = false, BridgeConfig config = ephemeralPorts()) {
    AppDelegateParts parts;
    parts.bridge = std::move(config);
    parts.midiPort = std::make_unique<test::RecordingMidiPort>(midi);
    parts.dialogs = std::make_unique<test::ScriptedDialogs>(dialogs);
    parts.resourceDir = resources.path();
    parts.mode = mode;
    ProgramOptions options;
    options.debug = debug;
    delegate = std::make_unique<AppDelegate>(queue, options, std::move(parts));
    delegate->applicationDidFinishLaunching();
    return *delegate;
  }

  test::ManualMainQueue queue;
  test::TempDir resources;
  std::shared_ptr<test::MidiRecord> midi = std::make_shared<test::MidiRecord>();
  std::shared_ptr<test::DialogScript> dialogs = std::make_shared<test::DialogScript>();
  std::unique_ptr<AppDelegate> delegate;
};

struct Entry {
  std::string text;  // empty: a separator
  bool enabled;
  QKeySequence shortcut;
};

std::vector<Entry> menuModel(const QMenu& menu) {
  std::vector<Entry> entries;
  for (QAction* action : menu.actions()) {
    if (action->isSeparator()) {
      entries.push_back({"", true, {}});
    } else {
      entries.push_back({action->text().toStdString(), action->isEnabled(), action->shortcut()});
    }
  }
  return entries;
}

MATCHER_P(SameEntries, expected, "") {
  if (arg.size() != expected.size()) {
    *result_listener << "has " << arg.size() << " entries";
    return false;
  }
  for (std::size_t i = 0; i < arg.size(); ++i) {
    if (arg[i].text != expected[i].text || arg[i].enabled != expected[i].enabled ||
        arg[i].shortcut != expected[i].shortcut) {
      *result_listener << "entry " << i << " is \"" << arg[i].text << "\" enabled=" << arg[i].enabled
                       << " shortcut=" << arg[i].shortcut.toString().toStdString();
      return false;
    }
  }
  return true;
}

const QKeySequence kCtrlShiftI(Qt::CTRL | Qt::SHIFT | Qt::Key_I);
const QKeySequence kCtrlShiftM(Qt::CTRL | Qt::SHIFT | Qt::Key_M);
const QKeySequence kCtrlShiftD(Qt::CTRL | Qt::SHIFT | Qt::Key_D);
const QKeySequence kCtrlW(Qt::CTRL | Qt::Key_W);
const QKeySequence kCtrlQ(Qt::CTRL | Qt::Key_Q);

TEST_F(AppDelegateTest, MenuHasItsEntriesInOrder) {
  AppDelegate& app = launch(ShellMode::Tray);
  const std::vector<Entry> expected = {
      {"STATUS: Ready to connect", false, {}},
      {"MIDI: Vantora Studio (JACK)", false, {}},
      {"", true, {}},
      {"Install Ableton Live remote scripts", true, kCtrlShiftI},
      {"MIDI Helper", true, kCtrlShiftM},
      {"All Notes Off", true, {}},
      {"Documentation", true, kCtrlShiftD},
      {"", true, {}},
      {"Quit", true, kCtrlQ},
  };
  EXPECT_THAT(menuModel(*app.menu()), SameEntries(expected));
  EXPECT_EQ(app.statusItem()->contextMenu(), app.menu());
  EXPECT_EQ(app.menu()->actions().at(0), app.connectionStatusItem());
  EXPECT_EQ(app.menu()->actions().at(4), app.midiHelperItem());
  EXPECT_EQ(app.menu()->actions().at(5), app.allNotesOffItem());
  EXPECT_FALSE(Debug::debugMode);
}

TEST_F(AppDelegateTest, DebugMenuAddsWriteLogBeforeTheLastSeparator) {
  AppDelegate& app = launch(ShellMode::Tray, /*debug=*/true);
  const std::vector<Entry> expected = {
      {"STATUS: Ready to connect", false, {}},
      {"MIDI: Vantora Studio (JACK)", false, {}},
      {"", true, {}},
      {"Install Ableton Live remote scripts", true, kCtrlShiftI},
      {"MIDI Helper", true, kCtrlShiftM},
      {"All Notes Off", true, {}},
      {"Documentation", true, kCtrlShiftD},
      {"", true, {}},
      {"Write log to file", true, kCtrlW},
      {"", true, {}},
      {"Quit", true, kCtrlQ},
  };
  EXPECT_THAT(menuModel(*app.menu()), SameEntries(expected));
  EXPECT_TRUE(Debug::debugMode);
}

TEST_F(AppDelegateTest, LaunchStartsTheBridgeWithThisStatusDisplay) {
  AppDelegate& app = launch(ShellMode::Tray);
  EXPECT_EQ(app.oscHandler().appDelegate(), &app);
  ASSERT_NE(app.oscHandler().server(), nullptr);
  EXPECT_TRUE(app.oscHandler().server()->isOpen());
  EXPECT_EQ(midi->sourceName, "Vantora Studio");
  EXPECT_TRUE(app.statusItem()->isVisible());
  EXPECT_FALSE(app.statusItem()->icon().isNull());
  EXPECT_EQ(app.fallbackWindow(), nullptr);
}

OSCMessagePtr controllerMessage(const char* address, std::vector<OSCArgument> arguments = {}) {
  return std::make_shared<OSCMessage>(OSCAddressPattern(address), std::move(arguments));
}

TEST_F(AppDelegateTest, StatusLineFollowsTheConnectionChecks) {
  PortBlocker controller;  // stands in for the controller's reply port
  BridgeConfig config = ephemeralPorts();
  config.controllerClientPort = controller.port();
  config.now = [this] { return 1000.0 + queue.now(); };
  AppDelegate& app = launch(ShellMode::Tray, false, config);
  EXPECT_EQ(app.connectionStatusItem()->text(), "STATUS: Ready to connect");
  queue.advance(5.0);  // no controller yet: no check timer, no change
  EXPECT_EQ(app.connectionStatusItem()->text(), "STATUS: Ready to connect");

  app.oscHandler().didReceiveMessage(
      controllerMessage("/travonel/init/network", {OSCArgument(OSCValue(std::string("127.0.0.1")))}));
  queue.advance(1.0);  // first tick, no check received yet
  EXPECT_EQ(app.connectionStatusItem()->text(), "STATUS: Disconnected...");
  app.oscHandler().didReceiveMessage(controllerMessage("/travonel/check/network"));
  queue.advance(1.0);
  EXPECT_EQ(app.connectionStatusItem()->text(), "STATUS: Connected!");
  EXPECT_FALSE(app.connectionStatusItem()->isEnabled());
  queue.advance(2.0);  // the last check is now 3 seconds old
  EXPECT_EQ(app.connectionStatusItem()->text(), "STATUS: Disconnected...");
  EXPECT_FALSE(app.connectionStatusItem()->isEnabled());
}

TEST_F(AppDelegateTest, RunningNotificationIsGivenOnce) {
  AppDelegate& app = launch(ShellMode::Tray);
  ASSERT_EQ(app.notifications().size(), 1u);
  EXPECT_EQ(app.notifications()[0].first, "Vantora Desktop");
  EXPECT_EQ(app.notifications()[0].second, "Vantora Desktop is running. You can connect Vantora Studio.");
}

TEST_F(AppDelegateTest, PortInUseIsToldInANotification) {
  PortBlocker blocker;
  BridgeConfig config = ephemeralPorts();
  config.controllerServerPort = blocker.port();
  testing::internal::CaptureStderr();
  AppDelegate& app = launch(ShellMode::Tray, false, config);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              ::testing::HasSubstr("UDP port " + std::to_string(blocker.port()) + " could not be opened"));
  ASSERT_EQ(app.notifications().size(), 2u);
  EXPECT_THAT(app.notifications()[0].second.toStdString(),
              ::testing::AllOf(::testing::HasSubstr("UDP port " + std::to_string(blocker.port())),
                               ::testing::HasSubstr("in use")));
  EXPECT_EQ(app.notifications()[1].second, AppDelegate::kRunningText);
}

TEST_F(AppDelegateTest, WindowShowsThePortNoticeAndTheGreeting) {
  PortBlocker blocker;
  BridgeConfig config = ephemeralPorts();
  config.controllerServerPort = blocker.port();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  AppDelegate& app = launch(ShellMode::Window, false, config);
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(app.notifications().size(), 2u);
  const std::string notice = app.fallbackWindow()->noticeLabel()->text().toStdString();
  EXPECT_THAT(notice, ::testing::HasSubstr("UDP port " + std::to_string(blocker.port())));
  EXPECT_THAT(notice, ::testing::HasSubstr(AppDelegate::kRunningText));
}

TEST_F(AppDelegateTest, MidiHelperEntryTogglesThePanel) {
  AppDelegate& app = launch(ShellMode::Tray);
  ASSERT_NE(app.midiHelper(), nullptr);
  EXPECT_FALSE(app.isMidiHelperShown());
  app.midiHelperItem()->trigger();
  EXPECT_TRUE(app.isMidiHelperShown());
  app.midiHelperItem()->trigger();
  EXPECT_FALSE(app.isMidiHelperShown());
}

TEST_F(AppDelegateTest, OpeningTheMenuClosesThePanel) {
  AppDelegate& app = launch(ShellMode::Tray);
  app.midiHelperItem()->trigger();
  ASSERT_TRUE(app.isMidiHelperShown());
  app.menu()->popup(QPoint(10, 10));
  EXPECT_FALSE(app.isMidiHelperShown());
  app.menu()->hide();
  app.menu()->popup(QPoint(10, 10));  // with the panel closed the menu leaves it closed
  EXPECT_FALSE(app.isMidiHelperShown());
  app.menu()->hide();
}

TEST_F(AppDelegateTest, PanelWithoutTrayGeometrySitsAtTheTopRight) {
  AppDelegate& app = launch(ShellMode::Tray);
  ASSERT_TRUE(app.statusItem()->geometry().isEmpty());  // the offscreen platform has no tray
  app.midiHelperItem()->trigger();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect panel = app.midiHelper()->frameGeometry();
  EXPECT_EQ(panel.right(), screen.right());
  EXPECT_EQ(panel.top(), screen.top());
}

TEST_F(AppDelegateTest, PanelSendsOnTheBridgesMidiSource) {
  AppDelegate& app = launch(ShellMode::Tray);
  EXPECT_EQ(app.midiHelper()->midiManager(), &app.oscHandler().midiManager());
  app.midiHelperItem()->trigger();
  app.midiHelper()->sendButton()->click();
  EXPECT_EQ(midi->messages, (Midi{{0xB0, 0x00, 0x64}}));
}

struct Placement {
  const char* name;
  QRect anchor;
  QPoint expected;
};

class PopoverPositionTest : public ::testing::TestWithParam<Placement> {};

TEST_P(PopoverPositionTest, UnderTheIconAndInsideTheScreen) {
  const QRect screen(0, 0, 1000, 800);
  EXPECT_EQ(AppDelegate::popoverPosition(GetParam().anchor, QSize(200, 100), screen), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Placements, PopoverPositionTest,
                         ::testing::Values(Placement{"centredUnder", QRect(490, 0, 20, 24), QPoint(400, 24)},
                                           Placement{"rightEdge", QRect(970, 0, 24, 24), QPoint(800, 24)},
                                           Placement{"leftEdge", QRect(0, 0, 24, 24), QPoint(0, 24)},
                                           Placement{"bottomPanel", QRect(490, 776, 20, 24),
                                                     QPoint(400, 676)},
                                           Placement{"topRightCorner", QRect(999, 0, 1, 0), QPoint(800, 0)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppDelegateTest, DocumentationOpensTheShippedGuide) {
  test::writeFile(resources.path() / "guide" / "index.html", "<html></html>");
  UrlRecorder recorder;
  QDesktopServices::setUrlHandler("file", &recorder, "open");
  AppDelegate& app = launch(ShellMode::Tray);
  app.menu()->actions().at(6)->trigger();
  QDesktopServices::unsetUrlHandler("file");
  ASSERT_EQ(recorder.opened.size(), 1);
  EXPECT_EQ(fs::path(recorder.opened[0].toLocalFile().toStdString()),
            resources.path() / "guide" / "index.html");
}

TEST_F(AppDelegateTest, DocumentationWithoutGuideDoesNothing) {
  UrlRecorder recorder;
  QDesktopServices::setUrlHandler("file", &recorder, "open");
  AppDelegate& app = launch(ShellMode::Tray);
  app.menu()->actions().at(6)->trigger();
  QDesktopServices::unsetUrlHandler("file");
  EXPECT_TRUE(recorder.opened.isEmpty());
}

TEST_F(AppDelegateTest, InstallEntryRunsTheInstaller) {
  AppDelegate& app = launch(ShellMode::Tray);
  dialogs->folder = resources.path();  // not a DAW folder
  app.menu()->actions().at(3)->trigger();
  ASSERT_EQ(dialogs->alerts.size(), 1u);
  EXPECT_EQ(dialogs->alerts[0].style, AlertStyle::Critical);
  EXPECT_EQ(dialogs->alerts[0].text, "Failure...");
  dialogs->folder.reset();
  app.menu()->actions().at(3)->trigger();
  EXPECT_EQ(dialogs->chooserTitles.size(), 2u);
  EXPECT_EQ(dialogs->alerts.size(), 1u);
}

TEST_F(AppDelegateTest, WriteLogEntryWritesTheLogFile) {
  test::TempDir documents;
  setDocumentsFolderSource([&] { return std::optional<fs::path>(documents.path()); });
  AppDelegate& app = launch(ShellMode::Tray, /*debug=*/true);
  Debug::log("from the shell test");
  app.menu()->actions().at(8)->trigger();
  EXPECT_THAT(test::readFile(documents.path() / "Vantora Studio" / "log.txt"),
              ::testing::HasSubstr("   |   from the shell test\r\n"));
}

TEST_F(AppDelegateTest, QuitEndsTheEventLoop) {
  AppDelegate& app = launch(ShellMode::Tray);
  QAction* quit = app.menu()->actions().back();
  ASSERT_EQ(quit->text(), "Quit");
  bool timedOut = false;
  QTimer::singleShot(0, quit, &QAction::trigger);
  QTimer::singleShot(10000, [&] {
    timedOut = true;
    QCoreApplication::exit(1);
  });
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_FALSE(timedOut);
}

TEST_F(AppDelegateTest, WithoutTrayTheMenuIsAWindow) {
  testing::internal::CaptureStdout();
  AppDelegate& app = launch(ShellMode::Window);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, std::string(AppDelegate::kNoTrayText) + "\n");
  EXPECT_EQ(app.statusItem(), nullptr);
  FallbackWindow* window = app.fallbackWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());

  ASSERT_NE(window->statusLabel(), nullptr);
  EXPECT_EQ(window->statusLabel()->text(), "STATUS: Ready to connect");
  EXPECT_FALSE(window->statusLabel()->isEnabled());
  app.setConnectionStatus(kStatusConnected);
  EXPECT_EQ(window->statusLabel()->text(), "STATUS: Connected!");

  QStringList buttons;
  for (QPushButton* button : window->findChildren<QPushButton*>()) buttons << button->text();
  EXPECT_EQ(buttons, (QStringList{"MIDI: Vantora Studio (JACK)", "Install Ableton Live remote scripts",
                                  "MIDI Helper", "All Notes Off", "Documentation", "Quit"}));
  EXPECT_EQ(window->actions().size(), 6);  // the shortcuts work in the window

  EXPECT_TRUE(window->noticeLabel()->isVisible());
  EXPECT_THAT(window->noticeLabel()->text().toStdString(), ::testing::HasSubstr(AppDelegate::kRunningText));

  window->buttonFor(app.midiHelperItem())->click();
  EXPECT_TRUE(app.isMidiHelperShown());
  window->buttonFor(app.midiHelperItem())->click();
  EXPECT_FALSE(app.isMidiHelperShown());
}

TEST_F(AppDelegateTest, AllNotesOffReleasesHeldNotesThenSendsCc123OnUsedChannels) {
  AppDelegate& app = launch(ShellMode::Window);
  MIDIManager& midiOut = app.bridge().midiManager();
  midiOut.sendNoteOn(0, 60, 100);
  midiOut.sendNoteOn(0, 64, 100);
  midiOut.sendControlChange(1, 64, 127);
  midiOut.sendNoteOn(2, 50, 100);
  midiOut.sendNoteOff(2, 50, 0);
  midi->messages.clear();
  FallbackWindow* window = app.fallbackWindow();
  ASSERT_NE(window, nullptr);
  QPushButton* button = window->buttonFor(app.allNotesOffItem());
  ASSERT_NE(button, nullptr) << "the window mirrors the menu";
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(
      midi->messages,
      (Midi{{0x80, 60, 0}, {0x80, 64, 0}, {0xB1, 64, 0}, {0xB0, 123, 0}, {0xB1, 123, 0}, {0xB2, 123, 0}}));
  // From the menu too; nothing is held any more, the channels are still told.
  midi->messages.clear();
  app.allNotesOffItem()->trigger();
  EXPECT_EQ(midi->messages, (Midi{{0xB0, 123, 0}, {0xB1, 123, 0}, {0xB2, 123, 0}}));
}

TEST_F(AppDelegateTest, ASecondStartShowsThisCopyAgain) {
  AppDelegate& app = launch(ShellMode::Window);
  app.fallbackWindow()->hide();
  const std::size_t before = app.notifications().size();
  app.showItself();
  ASSERT_EQ(app.notifications().size(), before + 1);
  EXPECT_EQ(app.notifications().back().second, AppDelegate::kRunningText);
  EXPECT_TRUE(app.fallbackWindow()->isVisible());
}

}  // namespace
}  // namespace vantora

#include "AppDelegateTest.moc"
