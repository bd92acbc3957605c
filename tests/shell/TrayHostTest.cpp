// Finding a tray that appears after start, notifications sent to the desktop with the program's
// icon, the helper's anchor where the host gives no geometry, and the menu's information lines
// as a host that draws the menu itself receives them. D-Bus runs on a private dbus-daemon with
// a stand-in watcher and notification server.

#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/socket.h>

#include <QAction>
#include <QCursor>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QGuiApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

#include "ManualMainQueue.h"
#include "PrivateSessionBus.h"
#include "RecordingMidiPort.h"
#include "ScriptedDialogs.h"
#include "TempDir.h"
#include "bridge/OSCHandler.h"
#include "services/DocumentsFolder.h"
#include "services/IPManager.h"
#include "shell/AppDelegate.h"
#include "shell/DesktopNotifications.h"
#include "shell/FallbackWindow.h"
#include "shell/MidiHelperViewController.h"
#include "shell/TrayAvailability.h"
#include "shell/TrayMenuExport.h"
#include "shell/VantoraIcon.h"

namespace vantora {
namespace {

using test::PrivateSessionBus;

// A StatusNotifierWatcher as a panel registers it: the property Qt asks and the signal of a host.
class StandInWatcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)

 public:
  // Exported as the IsStatusNotifierHostRegistered property, which the code under test reads to
  // decide whether a watcher counts as a tray.
  bool hostRegistered() const { return host; }
  // Atomic because start() sets it from the test's thread while the watcher itself lives on the
  // panel's thread.
  std::atomic<bool> host = false;

 signals:
  // Emitted by registerHost on the panel's thread and exported as a D-Bus signal, so a listener on
  // the program's connection learns of the host without polling the property.
  void StatusNotifierHostRegistered();
};

// Records each Notify call.
class StandInNotificationServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  // One Notify call as received, in the argument order of Notify, so each argument can be checked
  // on its own.
  struct Call {
    QString appName;
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int timeout = 0;
  };
  QList<Call> calls;

 public slots:
  uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout) {
    calls.append({appName, replacesId, appIcon, summary, body, actions, hints, timeout});
    // The id is the running count of calls, so the first call gets 1 and ids never repeat within
    // one server.
    return static_cast<uint>(calls.size());
  }
};

// A panel's watcher on its own connection and thread, answering as another program would while
// the code under test waits for the answer on the main thread.
class StandInPanel {
 public:
  // The panel uses its own connection on the private bus, so its watcher answers under another bus
  // name than the program's connection.
  explicit StandInPanel(PrivateSessionBus& bus) : connection_(bus.connect()) {
    // context_ must be in thread_ before inThread is used, because the blocking queued invocation
    // runs work in the thread of its context object.
    context_.moveToThread(&thread_);
    thread_.start();
    // Creating the watcher here gives it thread_ as its thread from the start.
    inThread([this] {
      watcher_ = new StandInWatcher;
      registered_ = connection_.registerObject(
          TrayAvailability::kWatcherPath, watcher_,
          QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSignals);
    });
  }
  // Unregisters and deletes the watcher on its own thread before stopping that thread; after
  // wait() returns, no invocation can reach context_.
  ~StandInPanel() {
    inThread([this] {
      connection_.unregisterObject(TrayAvailability::kWatcherPath);
      delete watcher_;
    });
    thread_.quit();
    thread_.wait();
  }
  // False if registerObject failed or the connection dropped; the fixture asserts on it before any
  // test body runs.
  bool isRegistered() const { return registered_ && connection_.isConnected(); }
  // The host flag is set before the well-known name is claimed, so the property already has its
  // value when the name appears and the code under test asks for it. Returns whether the watcher
  // name was obtained.
  bool start(bool withHost) {
    watcher_->host = withHost;
    bool ok = false;
    inThread([this, &ok] { ok = connection_.registerService(TrayAvailability::kWatcherService); });
    return ok;
  }
  // Drops the well-known name but keeps the object registered, so a later start() can claim it
  // again, as a restarting panel would.
  void stop() {
    inThread([this] { connection_.unregisterService(TrayAvailability::kWatcherService); });
  }
  // The host registers: the property turns true and the watcher says so.
  void registerHost() {
    inThread([this] {
      watcher_->host = true;
      emit watcher_->StatusNotifierHostRegistered();
    });
  }

 private:
  // Runs work on thread_ and blocks until it finishes, so side effects such as ok in start() are
  // visible on return; calling it from thread_ itself would deadlock.
  void inThread(const std::function<void()>& work) {
    QMetaObject::invokeMethod(&context_, work, Qt::BlockingQueuedConnection);
  }
  QDBusConnection connection_;
  QThread thread_;
  QObject context_;
  StandInWatcher* watcher_ = nullptr;  // lives in thread_
  bool registered_ = false;
};

// Each test gets its own dbus-daemon, a connection for the code under test, and a registered
// watcher object that owns no well-known name until a test calls start().
class TrayHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, and the test body is then skipped as well.
    if (!bus.isRunning()) GTEST_SKIP() << "dbus-daemon could not be started";
    program = bus.connect();
    ASSERT_TRUE(program.isConnected());
    panel = std::make_unique<StandInPanel>(bus);
    ASSERT_TRUE(panel->isRegistered());
  }
  // Ends the panel and its thread here, before any fixture member is destroyed.
  void TearDown() override { panel.reset(); }

  PrivateSessionBus bus;
  // Constructed with an empty name, so it is not connected until SetUp assigns bus.connect().
  QDBusConnection program{QString()};
  std::unique_ptr<StandInPanel> panel;
};

// Truth table over both detection flags: a StatusNotifier host wins whenever present, XEmbed is
// chosen only without one, and neither gives None.
TEST(TrayKindTest, AStatusNotifierHostIsPreferredToAnXEmbedTray) {
  struct Case {
    bool host;
    bool xembed;
    TrayKind expected;
  };
  for (const Case& c :
       {Case{false, false, TrayKind::None}, Case{false, true, TrayKind::XEmbed},
        Case{true, false, TrayKind::StatusNotifier}, Case{true, true, TrayKind::StatusNotifier}}) {
    // Streams both flags so a failing row names its case.
    EXPECT_EQ(TrayAvailability::choose(c.host, c.xembed), c.expected) << c.host << " " << c.xembed;
  }
}

// current() is expected to follow each change on the bus: no watcher name, then a watcher whose
// property is false, both give None, and only the host flag turns it to StatusNotifier.
TEST_F(TrayHostTest, NoWatcherAndAWatcherWithoutHostAreNoTray) {
  TrayAvailability tray(program);
  EXPECT_EQ(tray.current(), TrayKind::None);
  ASSERT_TRUE(panel->start(/*withHost=*/false));
  EXPECT_EQ(tray.current(), TrayKind::None);
  panel->registerHost();
  EXPECT_EQ(tray.current(), TrayKind::StatusNotifier);
}

// watch() keeps looking until a tray appears, emits trayAppeared exactly once with its kind, and
// then stops watching.
TEST_F(TrayHostTest, APanelThatComesLaterIsFoundOnceAndWatchingStops) {
  TrayAvailability tray(program);
  QSignalSpy appeared(&tray, &TrayAvailability::trayAppeared);
  tray.watch();
  EXPECT_TRUE(tray.isWatching());
  // Waits beyond the settle time, so an emission with no panel at all would already show in the
  // count.
  QTest::qWait(TrayAvailability::kSettleMs + 200);
  EXPECT_EQ(appeared.count(), 0) << "no tray yet";

  ASSERT_TRUE(panel->start(/*withHost=*/true));
  // wait() runs the event loop, which is what lets the watching notice the new watcher name.
  ASSERT_TRUE(appeared.wait(5000));
  ASSERT_EQ(appeared.count(), 1);
  // The signal's first argument carries the kind, read back with value<TrayKind>().
  EXPECT_EQ(appeared.at(0).at(0).value<TrayKind>(), TrayKind::StatusNotifier);
  EXPECT_FALSE(tray.isWatching());

  // The panel restarts: the icon Qt made re-registers by itself; nothing is made twice.
  panel->stop();
  ASSERT_TRUE(panel->start(/*withHost=*/true));
  // Longer than the settle time, so a second emission caused by the restart would already be
  // counted.
  QTest::qWait(TrayAvailability::kSettleMs + 300);
  EXPECT_EQ(appeared.count(), 1);
}

TEST_F(TrayHostTest, AWatcherWhoseHostRegistersLaterIsTakenWhenTheHostComes) {
  ASSERT_TRUE(panel->start(/*withHost=*/false));
  TrayAvailability tray(program);
  QSignalSpy appeared(&tray, &TrayAvailability::trayAppeared);
  tray.watch();
  // After settling, a watcher with a false property must still not count as a tray.
  QTest::qWait(TrayAvailability::kSettleMs + 300);
  EXPECT_EQ(appeared.count(), 0) << "a watcher without a host is no tray";

  // The watcher's signal, together with the property now being true, is what must make the tray
  // appear.
  panel->registerHost();
  ASSERT_TRUE(appeared.wait(5000));
  EXPECT_EQ(appeared.at(0).at(0).value<TrayKind>(), TrayKind::StatusNotifier);
}

// A tray already present when watch() starts is still reported through the signal, not only
// through current().
TEST_F(TrayHostTest, ATrayPresentWhenWatchingStartsIsTaken) {
  ASSERT_TRUE(panel->start(/*withHost=*/true));
  TrayAvailability tray(program);
  QSignalSpy appeared(&tray, &TrayAvailability::trayAppeared);
  tray.watch();
  ASSERT_TRUE(appeared.wait(5000));
  EXPECT_EQ(appeared.at(0).at(0).value<TrayKind>(), TrayKind::StatusNotifier);
}

// A second connection plays the desktop with its notification server, so the Notify call crosses
// the bus like a real one.
TEST_F(TrayHostTest, NotificationsCarryTheProgramsIconAndName) {
  StandInNotificationServer server;
  QDBusConnection desktop = bus.connect();
  ASSERT_TRUE(desktop.registerObject(DesktopNotifications::kPath, &server, QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(desktop.registerService(DesktopNotifications::kService));

  DesktopNotifications notifications(program, vantoraIcon());
  ASSERT_TRUE(
      notifications.send(QStringLiteral("Vantora Desktop"), QStringLiteral("Log written to /tmp/log.txt")));
  // The call arrives asynchronously; qWaitFor spins the event loop until the server has recorded
  // it or five seconds pass.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !server.calls.isEmpty(); }, 5000));
  const StandInNotificationServer::Call& call = server.calls.front();
  EXPECT_EQ(call.appName, "Vantora Desktop");
  // A replacesId of 0 asks for a new notification rather than replacing one, and a timeout of -1
  // leaves the duration to the server.
  EXPECT_EQ(call.replacesId, 0u);
  EXPECT_EQ(call.appIcon, "vantora-desktop");
  EXPECT_EQ(call.summary, "Vantora Desktop");
  EXPECT_EQ(call.body, "Log written to /tmp/log.txt");
  EXPECT_TRUE(call.actions.isEmpty());
  EXPECT_EQ(call.timeout, -1);
  EXPECT_EQ(call.hints.value("desktop-entry").toString(), "vantora-desktop");

  // The icon's pixels: 64x64 RGBA, and a drawing rather than one flat colour.
  ASSERT_TRUE(call.hints.contains("image-data"));
  // image-data is a (iiibiiay) structure, read field by field in that order: width, height,
  // rowstride, has-alpha, bits per sample, channels, then the bytes.
  const QDBusArgument pixels = call.hints.value("image-data").value<QDBusArgument>();
  int width = 0, height = 0, stride = 0, bits = 0, channels = 0;
  bool alpha = false;
  QByteArray data;
  pixels.beginStructure();
  pixels >> width >> height >> stride >> alpha >> bits >> channels >> data;
  pixels.endStructure();
  EXPECT_EQ(width, DesktopNotifications::kImageSize);
  EXPECT_EQ(height, DesktopNotifications::kImageSize);
  // Four bytes per pixel with no row padding: at 64 pixels wide the stride is 256, and the data is
  // 256 * 64 = 16384 bytes.
  EXPECT_EQ(stride, width * 4);
  EXPECT_TRUE(alpha);
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(channels, 4);
  ASSERT_EQ(data.size(), stride * height);
  QSet<quint32> colours;
  // Collects the RGB of every fully opaque pixel packed into one 24-bit key; for example, bytes
  // 10, 20, 30, 255 give 0x0A141E.
  for (int i = 0; i + 3 < data.size(); i += 4) {
    if (static_cast<unsigned char>(data[i + 3]) == 255)
      colours.insert(static_cast<quint32>(static_cast<unsigned char>(data[i])) << 16 |
                     static_cast<unsigned char>(data[i + 1]) << 8 | static_cast<unsigned char>(data[i + 2]));
  }
  // At least three distinct opaque colours separates a drawn icon from a flat fill.
  EXPECT_GE(colours.size(), 3);
}

// With no notification server on the bus, send still returns true for each of three calls, and
// only one line about the failure is expected on stdout, not one per call.
TEST_F(TrayHostTest, WithoutANotificationServerSendingStaysQuietAfterOneLine) {
  DesktopNotifications notifications(program, vantoraIcon());
  testing::internal::CaptureStdout();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(notifications.send(QStringLiteral("t"), QStringLiteral("x")));
  // Leaves time for the failed replies to come back before stdout is read.
  QTest::qWait(500);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("did not show a notification"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

// A connection name that was never opened is a disconnected connection, so both the tray check and
// send must give up.
TEST(TrayNoBusTest, WithoutASessionBusThereIsNoHostAndNoNotification) {
  const QDBusConnection none(QStringLiteral("vantora-no-such-connection"));
  TrayAvailability tray(none);
  EXPECT_EQ(tray.current(), TrayKind::None);  // offscreen: no XEmbed either
  DesktopNotifications notifications(none, vantoraIcon());
  EXPECT_FALSE(notifications.send(QStringLiteral("t"), QStringLiteral("x")));
}

// One anchor case: the icon geometry the host reports, where the cursor is, and the rectangle the
// popup should anchor to.
struct AnchorCase {
  const char* name;
  QRect icon;
  QPoint cursor;
  QRect expected;
};
// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const AnchorCase& c, std::ostream* os) { *os << c.name; }

class TrayAnchorTest : public ::testing::TestWithParam<AnchorCase> {};

TEST_P(TrayAnchorTest, TheIconWhenKnownOtherwiseTheClick) {
  // An icon rectangle with a size is used as it is; a null or zero-sized one falls back to a 1x1
  // rectangle at the cursor.
  EXPECT_EQ(trayPopupAnchor(GetParam().icon, GetParam().cursor), GetParam().expected);
}

// A real XEmbed icon is kept even with a cursor far away; a null QRect and a zero-sized one both
// anchor at the click, for example (1000, 620) gives QRect(1000, 620, 1, 1). The lambda names each
// instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Anchors, TrayAnchorTest,
    ::testing::Values(AnchorCase{"XEmbedIcon", QRect(990, 0, 24, 24), QPoint(5, 5), QRect(990, 0, 24, 24)},
                      AnchorCase{"NoGeometryBottomPanel", QRect(), QPoint(1000, 620), QRect(1000, 620, 1, 1)},
                      AnchorCase{"ZeroSizedGeometry", QRect(0, 0, 0, 0), QPoint(40, 600),
                                 QRect(40, 600, 1, 1)}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds menus like the fallback window's: information lines are disabled actions marked with the
// info-line property, which is how exportInfoLinesEnabled tells them apart from commands.
class InfoLineExportTest : public ::testing::Test {
 protected:
  QAction* infoLine(const QString& text) {
    // Parented to menu, so the menu frees it; adding it to the menu is left to the caller.
    auto* line = new QAction(text, &menu);
    line->setEnabled(false);
    line->setProperty(FallbackWindow::kInfoLineProperty, true);
    return line;
  }
  QMenu menu;
};

TEST_F(InfoLineExportTest, InformationLinesAreEnabledOnlyWhileQtDoesNotDrawTheMenu) {
  QAction* status = infoLine(QStringLiteral("STATUS: Ready to connect"));
  menu.addAction(status);
  QAction* separator = menu.addSeparator();
  QAction* command = menu.addAction(QStringLiteral("Install Ableton Live remote scripts"));
  QAction* greyedCommand = menu.addAction(QStringLiteral("Write log to file"));
  greyedCommand->setEnabled(false);

  // From here on, marked lines read as enabled while Qt is not showing the menu, and unmarked
  // actions keep whatever state they had.
  exportInfoLinesEnabled(&menu, FallbackWindow::kInfoLineProperty);
  EXPECT_TRUE(status->isEnabled());
  EXPECT_TRUE(command->isEnabled());
  EXPECT_FALSE(greyedCommand->isEnabled()) << "a disabled command stays disabled";
  EXPECT_TRUE(separator->isSeparator());

  // A line added later (a problem) is exported enabled too, in its place.
  QAction* problem = infoLine(QStringLiteral("Not listening: UDP port 9003 is in use by another program"));
  // insertAction puts it before the separator, at index 1 right after the status line, and the
  // export still reaches it.
  menu.insertAction(separator, problem);
  EXPECT_TRUE(problem->isEnabled());
  EXPECT_EQ(menu.actions().indexOf(problem), 1);

  // Qt draws the menu itself (a left click): the lines look as they always did.
  menu.popup(QPoint(10, 10));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
  EXPECT_FALSE(status->isEnabled());
  EXPECT_FALSE(problem->isEnabled());
  EXPECT_TRUE(command->isEnabled());
  QAction* whileShown = infoLine(QStringLiteral("192.168.1.20"));
  // A marked line inserted while the popup is up starts disabled, following the shown state.
  menu.insertAction(separator, whileShown);
  EXPECT_FALSE(whileShown->isEnabled());

  // Hiding restores the enabled state to every marked line, including ones added while shown, and
  // the greyed command stays untouched throughout.
  menu.hide();
  EXPECT_TRUE(status->isEnabled());
  EXPECT_TRUE(problem->isEnabled());
  EXPECT_TRUE(whileShown->isEnabled());
  EXPECT_FALSE(greyedCommand->isEnabled());
}

// The whole program's shell on a desktop whose panel comes after it, as at login: the window
// first, then the tray icon under the panel's StatusNotifierItem host.
class LatePanelTest : public TrayHostTest {
 protected:
  // Builds on the bus fixture, then points this process's session bus at the private daemon,
  // injects a fixed interface list and documents folder, and registers a notification server for
  // the desktop.
  void SetUp() override {
    TrayHostTest::SetUp();
    // A skip or failed assert in the base SetUp only returns from that function, so the derived
    // SetUp has to check and stop on its own.
    if (IsSkipped() || HasFatalFailure()) return;
    // The program's own session bus is this private one (the process asks for it only here).
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    QDBusConnectionInterface* sessionBus = QDBusConnection::sessionBus().interface();
    // If this process's session bus connection was made from an earlier address, the program
    // connection's unique name will not be found on it, so the test is skipped.
    if (sessionBus == nullptr || !sessionBus->isServiceRegistered(program.baseService()))
      GTEST_SKIP() << "this process's session bus was set up before the test";
    // Clears any address cached by an earlier test, so the interface list injected below is what
    // gets read.
    IPManager::cachedAddress.reset();
    IPManager::setInterfaceSource([] {
      return std::optional<std::vector<InterfaceEntry>>(
          std::vector<InterfaceEntry>{{"eth0", AF_INET, "192.168.1.20", IFF_UP | IFF_RUNNING}});
    });
    // Documents resolve under the temporary home, so nothing is written outside it.
    setDocumentsFolderSource(
        [this] { return std::optional<std::filesystem::path>(home.path() / "Documents"); });
    desktop = bus.connect();
    ASSERT_TRUE(desktop.registerObject(DesktopNotifications::kPath, &notificationServer,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(desktop.registerService(DesktopNotifications::kService));
  }
  // Undoes SetUp in reverse: the delegate first, while everything it may still call is in place,
  // then the injected sources and the cache, then the panel.
  void TearDown() override {
    delegate.reset();
    setDocumentsFolderSource(nullptr);
    IPManager::setInterfaceSource({});
    IPManager::cachedAddress.reset();
    TrayHostTest::TearDown();
  }

  // Builds the delegate with every bridge port set to 0, a recording MIDI port, scripted dialogs,
  // a temporary resource folder and an environment that knows only HOME; with default
  // ProgramOptions the mode is left to the delegate.
  AppDelegate& launchWithoutGivenMode() {
    AppDelegateParts parts;
    parts.bridge.controllerServerPort = 0;
    parts.bridge.controllerClientPort = 0;
    parts.bridge.localServerPort = 0;
    parts.bridge.localClientPort = 0;
    parts.midiPort = std::make_unique<test::RecordingMidiPort>(midi);
    parts.dialogs = std::make_unique<test::ScriptedDialogs>(dialogs);
    parts.resourceDir = resources.path();
    // Every other variable reads as unset; the returned pointer stays valid because home outlives
    // the delegate.
    parts.environment = [this](const char* name) -> const char* {
      return std::string(name) == "HOME" ? home.path().c_str() : nullptr;
    };
    delegate = std::make_unique<AppDelegate>(queue, ProgramOptions{}, std::move(parts));
    // applicationDidFinishLaunching is what picks the mode, so it runs before the test inspects
    // anything.
    delegate->applicationDidFinishLaunching();
    return *delegate;
  }

  // On destruction delegate, declared last, goes first, before the queue, folders and records it
  // was given.
  QDBusConnection desktop{QString()};
  StandInNotificationServer notificationServer;
  test::ManualMainQueue queue;
  test::TempDir resources;
  test::TempDir home;
  std::shared_ptr<test::MidiLog> midi = std::make_shared<test::MidiLog>();
  std::shared_ptr<test::DialogScript> dialogs = std::make_shared<test::DialogScript>();
  std::unique_ptr<AppDelegate> delegate;
};

TEST_F(LatePanelTest, TheWindowGivesWayToATrayIconWhenThePanelComes) {
  AppDelegate& app = launchWithoutGivenMode();
  // No tray exists at launch, so the program starts in its window.
  ASSERT_EQ(app.mode(), ShellMode::Window);
  EXPECT_EQ(app.trayKind(), TrayKind::None);
  ASSERT_NE(app.fallbackWindow(), nullptr);
  EXPECT_TRUE(app.fallbackWindow()->isVisible());
  EXPECT_EQ(app.statusItem(), nullptr);
  // The bridge does not wait for the tray.
  ASSERT_NE(app.oscHandler().server(), nullptr);
  EXPECT_TRUE(app.oscHandler().server()->isOpen());
  // The start notice went to the window, not to the desktop.
  EXPECT_TRUE(notificationServer.calls.isEmpty());

  // Once a panel with a host appears, the delegate must switch to tray mode on its own while the
  // event loop runs.
  ASSERT_TRUE(panel->start(/*withHost=*/true));
  ASSERT_TRUE(QTest::qWaitFor([&] { return app.mode() == ShellMode::Tray; }, 5000));
  EXPECT_EQ(app.trayKind(), TrayKind::StatusNotifier);
  ASSERT_NE(app.statusItem(), nullptr);
  EXPECT_TRUE(app.statusItem()->isVisible());
  // The tray icon takes over the same menu object, and the window is gone.
  EXPECT_EQ(app.statusItem()->contextMenu(), app.menu());
  EXPECT_EQ(app.fallbackWindow(), nullptr);
  EXPECT_TRUE(app.statusItem()->toolTip().contains("STATUS: Ready to connect"));
  // The panel draws the menu: the information lines are exported enabled, the commands as before.
  EXPECT_TRUE(app.connectionStatusItem()->isEnabled());
  EXPECT_TRUE(app.midiSourceItem()->isEnabled());
  // The status line stays first in the menu the panel receives.
  EXPECT_EQ(app.menu()->actions().first(), app.connectionStatusItem());

  // A notification goes to the desktop with the program's icon.
  app.showItself();
  // In tray mode showItself notifies the desktop instead of raising a window; the body starts with
  // the running text.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notificationServer.calls.isEmpty(); }, 5000));
  EXPECT_TRUE(notificationServer.calls.front().body.startsWith(AppDelegate::kRunningText));
  EXPECT_TRUE(notificationServer.calls.front().hints.contains("image-data"));

  // The host gives no geometry for the icon: the helper opens at the click.
  ASSERT_TRUE(app.statusItem()->geometry().isEmpty());
  // A click a third of the way across and 40 pixels above the bottom of the usable screen: on a
  // 1920x1080 area at the origin, that is (640, 1039).
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QPoint click(screen.left() + screen.width() / 3, screen.bottom() - 40);
  QCursor::setPos(click);
  // Some platforms ignore setPos, so the move is confirmed before the anchor is measured.
  ASSERT_TRUE(QTest::qWaitFor([&] { return QCursor::pos() == click; }, 1000))
      << "the platform cannot move the cursor";
  // With an empty icon geometry, the helper has only the cursor position to anchor to.
  app.midiHelperItem()->trigger();
  ASSERT_TRUE(app.isMidiHelperShown());
  const QRect helper = app.midiHelper()->frameGeometry();
  // bottom() is one pixel above the lower edge, hence the + 1; that edge must lie within 2 pixels
  // of the click's y, and the helper must span the click's x.
  EXPECT_LE(std::abs(helper.bottom() + 1 - click.y()), 2) << "right above the click, low on the screen";
  EXPECT_LE(helper.left(), click.x());
  EXPECT_GE(helper.right(), click.x());
}

}  // namespace
}  // namespace vantora

#include "TrayHostTest.moc"
