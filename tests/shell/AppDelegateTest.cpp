// The tray shell's menu, status line, panel, notifications and commands, with the
// real bridge on ephemeral loopback ports, a manual main queue and a recording MIDI port.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

#include "ManualMainQueue.h"
#include "QtSpin.h"
#include "RecordingMidiPort.h"
#include "ScriptedDialogs.h"
#include "TempDir.h"
#include "bridge/MIDIManager.h"
#include "bridge/OSCHandler.h"
#include "bridge/OSCMessagesManager.h"
#include "bridge/TrafficMonitor.h"
#include "bridge/UserTexts.h"
#include "services/Debug.h"
#include "services/DocumentsFolder.h"
#include "services/IPManager.h"
#include "shell/ActivityLightIcon.h"
#include "shell/AppDelegate.h"
#include "shell/FallbackWindow.h"
#include "shell/LoginItem.h"
#include "shell/MidiHelperViewController.h"
#include "shell/MonitorWindow.h"
#include "shell/VantoraIcon.h"

namespace vantora {
namespace {

namespace fs = std::filesystem;
using test::Midi;

// Receives the URLs the shell asks the desktop to open.
// A UDP socket holding an ephemeral loopback port, without address reuse.
class PortBlocker {
 public:
  // Binds port 0 on every IPv4 address so the kernel picks a free port, then reads the chosen
  // number back with getsockname. While this object lives the bridge cannot bind that port, which
  // is how the tests provoke the in-use cases and how they get a controller reply port that
  // exists.
  PortBlocker() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    // ntohs turns the network-order port into the host number that BridgeConfig and the expected
    // texts use.
    port_ = ntohs(addr.sin_port);
  }
  // Closing frees the port, so each test keeps its blocker alive until after launch and the checks
  // that follow.
  ~PortBlocker() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Port 0 for all four bridge sockets lets the kernel choose free ports, so tests do not collide
// with each other or with other programs on the machine.
BridgeConfig ephemeralPorts() {
  BridgeConfig config;
  config.controllerServerPort = 0;
  config.controllerClientPort = 0;
  config.localServerPort = 0;
  config.localClientPort = 0;
  return config;
}

// Flags of an interface that is up and running; the address cases add IFF_LOOPBACK to mark lo.
constexpr unsigned kUp = IFF_UP | IFF_RUNNING;

// Each test builds one AppDelegate through launch(). The parts it hands over share the fixture's
// midi log and dialog script, so the test can still read what was sent and which dialogs were
// shown after the delegate owns the port and dialog objects.
class AppDelegateTest : public ::testing::Test {
 protected:
  // A fixed network and a private home, so the address lines and the autostart entry are known.
  void SetUp() override {
    // Reset before the interfaces are set just below, so no address left from an earlier test is
    // used.
    IPManager::cachedAddress.reset();
    useInterfaces({{"eth0", AF_INET, "192.168.1.20", kUp}});
    // The Documents folder lies inside the private home; the address cases write Vantora
    // Studio/ip.txt there.
    setDocumentsFolderSource([this] { return std::optional<fs::path>(home.path() / "Documents"); });
  }
  void TearDown() override {
    // The delegate is destroyed before the global sources it was launched with are cleared. The
    // rest returns the globals to their defaults for the next test, including debugMode, which a
    // debug launch turns on.
    delegate.reset();
    Debug::debugMode = false;
    setDocumentsFolderSource(nullptr);
    IPManager::setInterfaceSource({});
    IPManager::cachedAddress.reset();
  }

  // The entries are copied into the lambda, so the source keeps giving the same list after the
  // caller's vector is gone.
  static void useInterfaces(std::vector<InterfaceEntry> entries) {
    IPManager::setInterfaceSource([entries] { return std::optional<std::vector<InterfaceEntry>>(entries); });
  }

  // Fills the parts, hands the MIDI port and dialogs over, and runs applicationDidFinishLaunching,
  // where the menu and the greeting are made. The returned reference stays valid until delegate is
  // reset.
  AppDelegate& launch(ShellMode mode, bool debug = false, BridgeConfig config = ephemeralPorts()) {
    AppDelegateParts parts;
    parts.bridge = std::move(config);
    // The recording port writes into the shared midi log, which the fixture keeps after the port
    // itself is moved into the delegate.
    parts.midiPort = std::make_unique<test::RecordingMidiPort>(midi);
    parts.dialogs = std::make_unique<test::ScriptedDialogs>(dialogs);
    parts.resourceDir = resources.path();
    parts.mode = mode;
    // Copied at launch time, so a test must set openUrl before calling launch.
    parts.openUrl = openUrl;
    // The delegate reads HOME and XDG_CONFIG_HOME through this function instead of the process
    // environment, and every other name reads as unset. A set configHome therefore moves the
    // autostart entry, as StartAtLoginWritesAndRemovesTheAutostartEntry checks.
    parts.environment = [this](const char* name) -> const char* {
      if (std::string(name) == "HOME") return home.path().c_str();
      if (std::string(name) == "XDG_CONFIG_HOME") return configHome ? configHome->c_str() : nullptr;
      return nullptr;
    };
    ProgramOptions options;
    options.debug = debug;
    delegate = std::make_unique<AppDelegate>(queue, options, std::move(parts));
    delegate->applicationDidFinishLaunching();
    return *delegate;
  }

  test::ManualMainQueue queue;
  test::TempDir resources;
  test::TempDir home;
  std::optional<std::string> configHome;     // XDG_CONFIG_HOME, unset by default
  std::function<bool(const QUrl&)> openUrl;  // empty: the desktop's opener (xdg-open)
  std::shared_ptr<test::MidiLog> midi = std::make_shared<test::MidiLog>();
  std::shared_ptr<test::DialogScript> dialogs = std::make_shared<test::DialogScript>();
  // Reset in TearDown, or within a test that launches more than once.
  std::unique_ptr<AppDelegate> delegate;
};

// One menu line as menuModel reads it from a QAction. A separator becomes empty text, enabled,
// with no shortcut, so it compares equal to the {"", true, {}} rows of the expected lists.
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

// Compares entry by entry. A difference in length is reported first, then the first entry that
// differs, with its index, text, enabled flag and shortcut, so a failure points at one line.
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

// The menu entry with this text (the information lines above the commands move them down).
QAction* entry(const AppDelegate& app, const QString& text) {
  for (QAction* action : app.menu()->actions()) {
    if (action->text() == text) return action;
  }
  // ADD_FAILURE marks the test failed but lets it continue, and the caller gets nullptr; the
  // autostart test checks for that with ASSERT_NE before using the entry.
  ADD_FAILURE() << "no menu entry " << text.toStdString();
  return nullptr;
}

// The disabled lines between the status line and the first separator, the MIDI source line
// (always first, checked on its own) left out.
QStringList infoLines(const AppDelegate& app) {
  QStringList lines;
  const QList<QAction*> actions = app.menu()->actions();
  // Starts at 1 to skip the status line and stops at the first separator; every line passed must
  // be disabled. Example: in the first test's menu it visits indices 1 to 3, skips index 1 as the
  // MIDI source line, and returns the two address lines.
  for (qsizetype i = 1; i < actions.size() && !actions[i]->isSeparator(); ++i) {
    EXPECT_FALSE(actions[i]->isEnabled()) << actions[i]->text().toStdString();
    if (actions[i] != app.midiSourceItem()) lines << actions[i]->text();
  }
  return lines;
}

TEST_F(AppDelegateTest, MenuKeepsItsEntriesWithInfoLinesUnderTheStatusAndNewCommandsBeforeQuit) {
  // Two up interfaces: wlan0, listed last, becomes the main "Connect" line, and eth0 follows as an
  // "or to" line with its name.
  useInterfaces({{"eth0", AF_INET, "192.168.1.20", kUp}, {"wlan0", AF_INET, "10.0.0.7", kUp}});
  AppDelegate& app = launch(ShellMode::Tray);
  const std::vector<Entry> expected = {
      {"STATUS: Ready to connect", false, {}},
      {"MIDI: Vantora Studio (JACK)", false, {}},
      {"Connect Vantora Studio to 10.0.0.7", false, {}},
      {"or to 192.168.1.20 (eth0)", false, {}},
      {"", true, {}},
      {"Install Ableton Live remote scripts", true, kCtrlShiftI},
      {"MIDI Helper", true, kCtrlShiftM},
      {"All Notes Off", true, {}},
      {"Monitor", true, {}},
      {"Documentation", true, kCtrlShiftD},
      {"", true, {}},
      {"Start at Login", true, {}},
      {"", true, {}},
      {"Quit", true, kCtrlQ},
  };
  EXPECT_THAT(menuModel(*app.menu()), SameEntries(expected));
  // The tray icon shows this same menu object, so the item pointers checked below are the ones on
  // screen.
  EXPECT_EQ(app.statusItem()->contextMenu(), app.menu());
  EXPECT_EQ(app.menu()->actions().at(0), app.connectionStatusItem());
  EXPECT_EQ(app.menu()->actions().at(1), app.midiSourceItem());
  // Index 6, not 5, because the two address lines above the first separator push every command
  // down; with one address the helper would sit at 5.
  EXPECT_EQ(app.menu()->actions().at(6), app.midiHelperItem());
  EXPECT_EQ(app.menu()->actions().at(7), app.allNotesOffItem());
  EXPECT_EQ(app.menu()->actions().at(8), app.monitorItem());
  EXPECT_EQ(app.menu()->actions().at(11), app.startAtLoginItem());
  EXPECT_TRUE(app.startAtLoginItem()->isCheckable());
  // launch's default debug=false leaves the global flag off; the next test shows the other side.
  EXPECT_FALSE(Debug::debugMode);
}

// With debug on, the log entry gets a section of its own between Documentation and Start at Login,
// which moves every later entry down by two.
TEST_F(AppDelegateTest, DebugMenuAddsWriteLogBeforeTheLastSeparator) {
  AppDelegate& app = launch(ShellMode::Tray, /*debug=*/true);
  const std::vector<Entry> expected = {
      {"STATUS: Ready to connect", false, {}},
      {"MIDI: Vantora Studio (JACK)", false, {}},
      {"Connect Vantora Studio to 192.168.1.20", false, {}},
      {"", true, {}},
      {"Install Ableton Live remote scripts", true, kCtrlShiftI},
      {"MIDI Helper", true, kCtrlShiftM},
      {"All Notes Off", true, {}},
      {"Monitor", true, {}},
      {"Documentation", true, kCtrlShiftD},
      {"", true, {}},
      {"Write log to file", true, kCtrlW},
      {"", true, {}},
      {"Start at Login", true, {}},
      {"", true, {}},
      {"Quit", true, kCtrlQ},
  };
  EXPECT_THAT(menuModel(*app.menu()), SameEntries(expected));
  EXPECT_TRUE(Debug::debugMode);
}

// One network setup, an optional ip.txt content and the information lines expected for it. The
// same lines also follow kRunningText in the greeting.
struct AddressCase {
  const char* name;
  std::vector<InterfaceEntry> interfaces;
  std::optional<std::string> userFile;  // Documents/Vantora Studio/ip.txt
  QStringList lines;
};

class AddressLinesTest : public AppDelegateTest, public ::testing::WithParamInterface<AddressCase> {};

// Checks the menu and the first notification together. The greeting is kRunningText, a newline,
// then the same lines joined by newlines, so the two cannot disagree unnoticed.
TEST_P(AddressLinesTest, MenuAndGreetingTellWhereToConnect) {
  useInterfaces(GetParam().interfaces);
  if (GetParam().userFile)
    test::writeFile(home.path() / "Documents" / "Vantora Studio" / "ip.txt", *GetParam().userFile);
  AppDelegate& app = launch(ShellMode::Tray);
  EXPECT_EQ(infoLines(app), GetParam().lines);
  ASSERT_EQ(app.notifications().size(), 1u);
  EXPECT_EQ(app.notifications()[0].first, "Vantora Desktop");
  EXPECT_EQ(app.notifications()[0].second,
            QString::fromLatin1(AppDelegate::kRunningText) + "\n" + GetParam().lines.join("\n"));
}

// In twoInterfacesLastIsTheAddress, lo is left out. Of the three up non-loopback interfaces, eth1
// (listed last) gives the main line, and the other two follow in list order with their names. In
// userFileTrimmed, ip.txt wins over the interfaces and its newline is dropped. In blankUserFile,
// neither the whitespace-only file nor docker0 gives an address line.
INSTANTIATE_TEST_SUITE_P(
    Networks, AddressLinesTest,
    ::testing::Values(AddressCase{"oneInterface",
                                  {{"eth0", AF_INET, "192.168.1.20", kUp}},
                                  {},
                                  {"Connect Vantora Studio to 192.168.1.20"}},
                      AddressCase{"twoInterfacesLastIsTheAddress",
                                  {{"enp3s0", AF_INET, "192.168.1.20", kUp},
                                   {"lo", AF_INET, "127.0.0.1", kUp | IFF_LOOPBACK},
                                   {"wlp2s0", AF_INET, "10.0.0.7", kUp},
                                   {"eth1", AF_INET, "172.16.0.4", kUp}},
                                  {},
                                  {"Connect Vantora Studio to 172.16.0.4", "or to 192.168.1.20 (enp3s0)",
                                   "or to 10.0.0.7 (wlp2s0)"}},
                      AddressCase{"userFileTrimmed",
                                  {{"lo", AF_INET, "127.0.0.1", kUp | IFF_LOOPBACK}},
                                  "192.168.7.7\n",
                                  {"Connect Vantora Studio to 192.168.7.7"}},
                      AddressCase{"nothingFound",
                                  {},
                                  {},
                                  {"No network address found: see \"ip.txt\" in the guide (Documentation)"}},
                      AddressCase{"blankUserFile",
                                  {{"docker0", AF_INET, "172.17.0.1", kUp}},
                                  " \n",
                                  {"No network address found: see \"ip.txt\" in the guide (Documentation)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The OSC handler points back at this delegate and its server is open on a kernel-chosen port. The
// recording port saw the MIDI source opened as "Vantora Studio". Tray mode makes no fallback
// window.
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

// Wraps an address and arguments in the shared pointer type didReceiveMessage takes, as if the
// controller had sent them.
OSCMessagePtr controllerMessage(const char* address, std::vector<OSCArgument> arguments = {}) {
  return std::make_shared<OSCMessage>(OSCAddressPattern(address), std::move(arguments));
}

// Icons are compared as 32x32 images: equal pictures mean the same variant, with or without the
// activity light.
QImage iconImage(const QIcon& icon) { return icon.pixmap(32, 32).toImage(); }

// The status line, the tooltip and the icon's variant agree with the state shown.
void expectShown(const AppDelegate& app, const char* status, IconState state, const QString& problem = {}) {
  EXPECT_EQ(app.connectionStatusItem()->text(), status);
  EXPECT_FALSE(app.connectionStatusItem()->isEnabled());
  EXPECT_EQ(app.iconState(), state);
  EXPECT_EQ(iconImage(app.statusItem()->icon()), iconImage(vantoraIcon(state)));
  const QString tip =
      QStringLiteral("Vantora Desktop\n") + status + (problem.isEmpty() ? "" : "\n" + problem);
  EXPECT_EQ(app.statusItem()->toolTip(), tip);
}

TEST_F(AppDelegateTest, IconVariantsDiffer) {
  const QImage waiting = iconImage(vantoraIcon(IconState::Waiting));
  const QImage connected = iconImage(vantoraIcon(IconState::Connected));
  const QImage problem = iconImage(vantoraIcon(IconState::Problem));
  ASSERT_FALSE(waiting.isNull());
  ASSERT_FALSE(connected.isNull());
  ASSERT_FALSE(problem.isNull());
  EXPECT_NE(waiting, connected);
  EXPECT_NE(waiting, problem);
  EXPECT_NE(connected, problem);
}

// WCAG relative luminance contrast of two colours: 1 (same) to 21 (black on white).
double contrast(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The information lines are disabled so they cannot be clicked. The menu's palette must therefore
// give disabled text the active colour, with at least 4.5:1 contrast against the window
// background, in all three text roles.
TEST_F(AppDelegateTest, DisabledInfoLinesAreDrawnAtFullTextContrast) {
  AppDelegate& app = launch(ShellMode::Tray);
  const QPalette palette = app.menu()->palette();
  const QColor background = palette.color(QPalette::Active, QPalette::Window);
  for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
    EXPECT_EQ(palette.color(QPalette::Disabled, role), palette.color(QPalette::Active, role));
    EXPECT_GE(contrast(palette.color(QPalette::Disabled, role), background), 4.5);
  }
}

TEST_F(AppDelegateTest, StatusLineFollowsTheConnectionChecks) {
  PortBlocker controller;  // stands in for the controller's reply port
  BridgeConfig config = ephemeralPorts();
  config.controllerClientPort = controller.port();
  // The bridge's clock is the manual queue's time plus 1000 s. Only queue.advance moves it, so the
  // age of each check is exact.
  config.now = [this] { return 1000.0 + queue.now(); };
  AppDelegate& app = launch(ShellMode::Tray, false, config);
  expectShown(app, "STATUS: Ready to connect", IconState::Waiting);
  queue.advance(5.0);  // no controller yet: no check timer, no change
  expectShown(app, "STATUS: Ready to connect", IconState::Waiting);

  // The init message names the controller's address and starts the once-a-second check; with no
  // check yet, the first tick shows Disconnected.
  app.oscHandler().didReceiveMessage(
      controllerMessage("/travonel/init/network", {OSCArgument(OSCValue(std::string("127.0.0.1")))}));
  queue.advance(1.0);  // first tick, no check received yet
  expectShown(app, "STATUS: Disconnected...", IconState::Waiting);
  app.oscHandler().didReceiveMessage(controllerMessage("/travonel/check/network"));
  // The check arrives at queue time 2, and the tick at 3 sees it 1 s old, which shows Connected.
  queue.advance(1.0);
  expectShown(app, "STATUS: Connected!", IconState::Connected);
  // A problem outranks the connection in the icon, and the tooltip names it.
  app.showProblem("midi", "MIDI: the JACK server stopped");
  expectShown(app, "STATUS: Connected!", IconState::Problem, "MIDI: the JACK server stopped");
  // An empty text clears that source's problem, and the icon falls back to the connection's own
  // variant.
  app.showProblem("midi", "");
  expectShown(app, "STATUS: Connected!", IconState::Connected);
  queue.advance(2.0);  // the last check is now 3 seconds old
  expectShown(app, "STATUS: Disconnected...", IconState::Waiting);
}

// Only Connected maps to the Connected icon. Ready and Disconnected both show Waiting, and any
// shown problem gives Problem whatever the status.
TEST_F(AppDelegateTest, IconChoiceReadsTheStatusValueAndProblemsOutrankIt) {
  struct IconCase {
    ConnectionStatus status;
    bool problemShown;
    IconState icon;
  };
  const IconCase cases[] = {
      {ConnectionStatus::Ready, false, IconState::Waiting},
      {ConnectionStatus::Connected, false, IconState::Connected},
      {ConnectionStatus::Disconnected, false, IconState::Waiting},
      {ConnectionStatus::Ready, true, IconState::Problem},
      {ConnectionStatus::Connected, true, IconState::Problem},
      {ConnectionStatus::Disconnected, true, IconState::Problem},
  };
  for (const IconCase& c : cases) {
    SCOPED_TRACE(std::string(connectionStatusText(c.status)) + (c.problemShown ? " with a problem" : ""));
    EXPECT_EQ(AppDelegate::iconStateFor(c.status, c.problemShown), c.icon);
  }
}

TEST_F(AppDelegateTest, IconAndTooltipFollowTheStatusValueNotTheLinesText) {
  AppDelegate& app = launch(ShellMode::Tray);
  // The status is set directly, without the bridge, so the line's text can then be made to
  // disagree with it.
  app.setConnectionStatus(ConnectionStatus::Disconnected);
  // Whatever the line's widget says, the icon and the tooltip read the status the bridge gave.
  app.connectionStatusItem()->setText(QStringLiteral("STATUS: Connected!"));
  // Showing and clearing a problem makes the icon and tooltip be worked out again. They come out
  // Disconnected from the stored value, not Connected from the edited line.
  app.showProblem("other", "Something else");
  app.showProblem("other", "");
  EXPECT_EQ(app.connectionStatus(), ConnectionStatus::Disconnected);
  EXPECT_EQ(app.iconState(), IconState::Waiting);
  EXPECT_EQ(app.statusItem()->toolTip(), "Vantora Desktop\nSTATUS: Disconnected...");
  app.setConnectionStatus(ConnectionStatus::Connected);
  expectShown(app, "STATUS: Connected!", IconState::Connected);
}

// The greeting is the only notification made at launch; with the fixture's one interface it
// carries one address line.
TEST_F(AppDelegateTest, RunningNotificationIsGivenOnceWithTheGreetingFirst) {
  AppDelegate& app = launch(ShellMode::Tray);
  ASSERT_EQ(app.notifications().size(), 1u);
  EXPECT_EQ(app.notifications()[0].first, "Vantora Desktop");
  EXPECT_EQ(
      app.notifications()[0].second,
      "Vantora Desktop is running. You can connect Vantora Studio.\nConnect Vantora Studio to 192.168.1.20");
}

// Built by hand so that showProblem runs between construction and applicationDidFinishLaunching,
// while no menu exists yet. The problem still becomes the first information line and sets the icon
// once the menu is built.
TEST_F(AppDelegateTest, ProblemShownWhileTheBridgeStartsAppearsOnceTheMenuIsBuilt) {
  AppDelegateParts parts;
  parts.bridge = ephemeralPorts();
  parts.midiPort = std::make_unique<test::RecordingMidiPort>(midi);
  parts.dialogs = std::make_unique<test::ScriptedDialogs>(dialogs);
  parts.resourceDir = resources.path();
  parts.mode = ShellMode::Tray;
  delegate = std::make_unique<AppDelegate>(queue, ProgramOptions{}, std::move(parts));
  delegate->showProblem("midi", "MIDI: no MIDI service");  // as the MIDI side may, during start
  delegate->applicationDidFinishLaunching();
  EXPECT_EQ(infoLines(*delegate),
            (QStringList{"MIDI: no MIDI service", "Connect Vantora Studio to 192.168.1.20"}));
  expectShown(*delegate, "STATUS: Ready to connect", IconState::Problem, "MIDI: no MIDI service");
}

// Problems are keyed by source. New text for a known source replaces its line in place, empty text
// removes the line, and clearing a source that never showed anything changes nothing. Problem
// lines sit above the address line, and the icon stays Problem while any remains.
TEST_F(AppDelegateTest, ProblemLinesSitUnderTheStatusAndAreReplacedOrClearedBySource) {
  AppDelegate& app = launch(ShellMode::Tray);
  app.showProblem("midi", "MIDI: no MIDI service");
  app.showProblem("other", "Something else");
  EXPECT_EQ(infoLines(app), (QStringList{"MIDI: no MIDI service", "Something else",
                                         "Connect Vantora Studio to 192.168.1.20"}));
  app.showProblem("midi", "MIDI: the JACK server stopped");
  EXPECT_EQ(infoLines(app), (QStringList{"MIDI: the JACK server stopped", "Something else",
                                         "Connect Vantora Studio to 192.168.1.20"}));
  app.showProblem("midi", "");
  app.showProblem("never shown", "");
  EXPECT_EQ(infoLines(app), (QStringList{"Something else", "Connect Vantora Studio to 192.168.1.20"}));
  EXPECT_EQ(app.iconState(), IconState::Problem);
  app.showProblem("other", "");
  EXPECT_EQ(infoLines(app), (QStringList{"Connect Vantora Studio to 192.168.1.20"}));
  EXPECT_EQ(app.iconState(), IconState::Waiting);
}

// The controller's listening port is taken, so the bridge cannot open it. The cause goes to
// standard error, and the user gets one notification naming the port as in use instead of the
// greeting.
TEST_F(AppDelegateTest, ControllerPortInUseShowsTheProblemAndNoGreeting) {
  PortBlocker blocker;
  BridgeConfig config = ephemeralPorts();
  config.controllerServerPort = blocker.port();
  testing::internal::CaptureStderr();
  AppDelegate& app = launch(ShellMode::Tray, false, config);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              ::testing::HasSubstr("UDP port " + std::to_string(blocker.port()) + " could not be opened"));
  // The warning stays the only notification: "You can connect" would be untrue.
  ASSERT_EQ(app.notifications().size(), 1u);
  EXPECT_THAT(app.notifications()[0].second.toStdString(),
              ::testing::AllOf(::testing::HasSubstr("UDP port " + std::to_string(blocker.port())),
                               ::testing::HasSubstr("in use")));
  const QString problem =
      QStringLiteral("Not listening: UDP port %1 is in use by another program").arg(blocker.port());
  // The address is no invitation while nothing listens on it.
  const QString address =
      QStringLiteral("Vantora Studio can connect to 192.168.1.20 once port %1 is free").arg(blocker.port());
  EXPECT_EQ(infoLines(app), (QStringList{problem, address}));
  // The status still reads Ready; only the icon shows the problem, and the tooltip's third line
  // names it.
  expectShown(app, "STATUS: Ready to connect", IconState::Problem, problem);
}

// Only the local peer's port is taken. The controller can still connect, so the greeting comes as
// the second notification, and the port problem still leads the information lines.
TEST_F(AppDelegateTest, LocalPeerPortInUseKeepsTheGreeting) {
  PortBlocker blocker;
  BridgeConfig config = ephemeralPorts();
  config.localServerPort = blocker.port();
  testing::internal::CaptureStderr();
  AppDelegate& app = launch(ShellMode::Tray, false, config);
  // Only ends the capture; the text is not checked here.
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(app.notifications().size(), 2u);  // the controller can still connect
  EXPECT_THAT(app.notifications()[1].second.toStdString(), ::testing::StartsWith(AppDelegate::kRunningText));
  EXPECT_EQ(infoLines(app).first(),
            QStringLiteral("Not listening: UDP port %1 is in use by another program").arg(blocker.port()));
}

TEST_F(AppDelegateTest, WindowShowsThePortNoticeAndTheProblemLineWithoutTheGreeting) {
  PortBlocker blocker;
  BridgeConfig config = ephemeralPorts();
  config.controllerServerPort = blocker.port();
  // Window mode prints the no-tray text on standard output, so both streams are captured and
  // dropped.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  AppDelegate& app = launch(ShellMode::Window, false, config);
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(app.notifications().size(), 1u);
  const std::string notice = app.fallbackWindow()->noticeLabel()->text().toStdString();
  EXPECT_THAT(notice, ::testing::HasSubstr("UDP port " + std::to_string(blocker.port())));
  EXPECT_THAT(notice, ::testing::Not(::testing::HasSubstr(AppDelegate::kRunningText)));
  const QString problem =
      QStringLiteral("Not listening: UDP port %1 is in use by another program").arg(blocker.port());
  const QString midi = app.midiSourceItem()->text();
  const QString address =
      QStringLiteral("Vantora Studio can connect to 192.168.1.20 once port %1 is free").arg(blocker.port());
  // The window's lines include the MIDI source line, which the menu's infoLines helper leaves out.
  EXPECT_EQ(app.fallbackWindow()->infoLines(), (QStringList{midi, problem, address}));
  // Problems that come and go later are mirrored too.
  app.showProblem("midi", "MIDI: no MIDI service");
  EXPECT_EQ(app.fallbackWindow()->infoLines(),
            (QStringList{midi, problem, "MIDI: no MIDI service", address}));
  app.showProblem("midi", "");
  EXPECT_EQ(app.fallbackWindow()->infoLines(), (QStringList{midi, problem, address}));
}

// The panel exists from launch, before it is first shown; each trigger flips it between shown and
// hidden.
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
  // popup() alone closes the panel; no click inside the menu is needed.
  app.menu()->popup(QPoint(10, 10));
  EXPECT_FALSE(app.isMidiHelperShown());
  // Hidden so the next popup is a fresh opening.
  app.menu()->hide();
  app.menu()->popup(QPoint(10, 10));  // with the panel closed the menu leaves it closed
  EXPECT_FALSE(app.isMidiHelperShown());
  app.menu()->hide();
}

// A tray host that draws the icon itself gives no geometry: the panel opens at the click, under it
// near the top of the screen and above it near the bottom (a bottom panel), kept on the screen.
TEST_F(AppDelegateTest, PanelWithoutTrayGeometrySitsAtTheClick) {
  AppDelegate& app = launch(ShellMode::Tray);
  ASSERT_TRUE(app.statusItem()->geometry().isEmpty());  // the offscreen platform has no tray
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  struct Click {
    QPoint at;
    bool above;
  };
  // Near the top, the panel opens below the click, its top one pixel under it. Near the bottom it
  // opens above, with bottom()+1 equal to the click's y, because QRect::bottom is the last row
  // inside. At the bottom-right corner it also moves left to stay on the screen, while still
  // covering the click's x.
  for (const Click& click : {Click{QPoint(screen.left() + 300, screen.top() + 10), false},
                             Click{QPoint(screen.left() + 300, screen.bottom() - 10), true},
                             Click{QPoint(screen.right() - 2, screen.bottom() - 10), true}}) {
    QCursor::setPos(click.at);
    // Waits until the cursor reports the new position before the panel reads it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QCursor::pos() == click.at; }, 1000));
    app.midiHelperItem()->trigger();
    ASSERT_TRUE(app.isMidiHelperShown());
    const QRect panel = app.midiHelper()->frameGeometry();
    if (click.above) {
      EXPECT_EQ(panel.bottom() + 1, click.at.y()) << click.at.x() << "," << click.at.y();
    } else {
      EXPECT_EQ(panel.top(), click.at.y() + 1) << click.at.x() << "," << click.at.y();
    }
    EXPECT_TRUE(screen.contains(panel)) << click.at.x() << "," << click.at.y();
    EXPECT_LE(panel.left(), click.at.x());
    EXPECT_GE(panel.right(), click.at.x());
    // Closed again, so the next click opens it afresh at its own position.
    app.midiHelperItem()->trigger();
    ASSERT_FALSE(app.isMidiHelperShown());
  }
}

TEST_F(AppDelegateTest, PanelSendsOnTheBridgesMidiSource) {
  AppDelegate& app = launch(ShellMode::Tray);
  // The panel uses the bridge's own MIDIManager, so its send goes out through the recording port.
  EXPECT_EQ(app.midiHelper()->midiManager(), &app.oscHandler().midiManager());
  app.midiHelperItem()->trigger();
  app.midiHelper()->sendButton()->click();
  // The panel's initial control: status 0xB0 is a control change on channel index 0 (shown as
  // channel 1), controller 0x00, value 0x64 = 100.
  EXPECT_EQ(midi->sent, (Midi{{0xB0, 0x00, 0x64}}));
  EXPECT_EQ(app.midiHelper()->sentLabel()->text(), "Sent: Control Change CC0 = 100, channel 1");
}

TEST_F(AppDelegateTest, PanelClosesOnEscapeAndOnAClickOutsideLikeAPopover) {
  AppDelegate& app = launch(ShellMode::Tray);
  app.midiHelperItem()->trigger();
  ASSERT_TRUE(app.isMidiHelperShown());
  // Escape from a control inside the panel.
  app.midiHelper()->channelPopup()->setFocus();
  // Escape pressed on a control inside the panel still closes the whole panel.
  QTest::keyClick(app.midiHelper()->channelPopup(), Qt::Key_Escape);
  EXPECT_FALSE(app.isMidiHelperShown());

  app.midiHelperItem()->trigger();
  ASSERT_TRUE(app.isMidiHelperShown());
  // (-30, height + 30) lies below and to the left of the panel, so this is a click outside; (5, 5)
  // below is inside.
  QTest::mouseClick(app.midiHelper(), Qt::LeftButton, {}, QPoint(-30, app.midiHelper()->height() + 30));
  EXPECT_FALSE(app.isMidiHelperShown());
  // A click inside leaves it open.
  app.midiHelperItem()->trigger();
  QTest::mouseClick(app.midiHelper(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(app.isMidiHelperShown());
}

// anchor is the icon's rectangle; expected is the panel's top-left corner.
struct Placement {
  const char* name;
  QRect anchor;
  QPoint expected;
};

class PopoverPositionTest : public ::testing::TestWithParam<Placement> {};

// Pure geometry on a 1000x800 screen with a 200x100 panel; no window is involved.
TEST_P(PopoverPositionTest, UnderTheIconAndInsideTheScreen) {
  const QRect screen(0, 0, 1000, 800);
  EXPECT_EQ(AppDelegate::popoverPosition(GetParam().anchor, QSize(200, 100), screen), GetParam().expected);
}

// centredUnder: the anchor's centre x is 490 + 10 = 500, minus half the width gives 400, and the
// top is the anchor's bottom edge, 24. rightEdge: the centred x would be 982 - 100 = 882, which is
// clamped to 1000 - 200 = 800. leftEdge: 12 - 100 is clamped to 0. bottomPanel: the anchor reaches
// the screen's bottom, so the panel goes above it, at 776 - 100 = 676.
INSTANTIATE_TEST_SUITE_P(Placements, PopoverPositionTest,
                         ::testing::Values(Placement{"centredUnder", QRect(490, 0, 20, 24), QPoint(400, 24)},
                                           Placement{"rightEdge", QRect(970, 0, 24, 24), QPoint(800, 24)},
                                           Placement{"leftEdge", QRect(0, 0, 24, 24), QPoint(0, 24)},
                                           Placement{"bottomPanel", QRect(490, 776, 20, 24),
                                                     QPoint(400, 676)},
                                           Placement{"topRightCorner", QRect(999, 0, 1, 0), QPoint(800, 0)}),
                         [](const auto& info) { return std::string(info.param.name); });

// The real road: the desktop's opener (here a stand-in named xdg-open first in PATH) is started
// with the guide, and starts clean of our signal state. This process ignores SIGUSR1 (as the
// program does without --debug) and blocks SIGUSR2: a browser must inherit neither.
TEST_F(AppDelegateTest, DocumentationOpensTheShippedGuideInAProgramWithDefaultSignals) {
  // Documentation opens something only when guide/index.html exists under the resources.
  test::writeFile(resources.path() / "guide" / "index.html", "<html></html>");
  const fs::path bin = home.path() / "bin";
  const fs::path seen = home.path() / "opened";
  // Shell builtins only: the script reads its own status before it forks anything (a shell
  // blocks its signals for a moment around a fork).
  test::writeFile(bin / "xdg-open",
                  "#!/bin/sh\n{ echo \"$1\"; while read -r k v; do case \"$k\" in "
                  "SigIgn:|SigBlk:) echo \"$k $v\";; esac; done < /proc/$$/status; } > \"" +
                      seen.string() + ".part\" && mv \"" + seen.string() + ".part\" \"" + seen.string() +
                      "\"\n");
  // The script writes its argument and its SigIgn and SigBlk lines to a .part file and then
  // renames it, so the polling below never reads half a file. owner_all makes it executable.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // PATH is saved for restoring afterwards. The script's folder goes first so it is found before
  // any installed xdg-open.
  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + savedPath).c_str(), 1);
  struct sigaction ignore {
  }, savedUser1{};
  ignore.sa_handler = SIG_IGN;
  // SIGUSR1 is ignored and SIGUSR2 is blocked only around the launch and the trigger. An ignored
  // disposition and the signal mask are both inherited across fork and exec unless the child
  // resets them, and the child's state is what is checked.
  sigaction(SIGUSR1, &ignore, &savedUser1);
  sigset_t blocked, savedMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &blocked, &savedMask);

  AppDelegate& app = launch(ShellMode::Tray);
  entry(app, "Documentation")->trigger();

  // Put back before the wait, so the rest of the run has the usual signal state.
  pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
  sigaction(SIGUSR1, &savedUser1, nullptr);
  ::setenv("PATH", savedPath.c_str(), 1);
  std::string opened;
  // Polls up to 500 times at 20 ms, about 10 s, until the renamed file appears.
  for (int i = 0; i < 500 && opened.empty(); ++i) {
    opened = test::readFile(seen);
    if (opened.empty()) QTest::qWait(20);
  }
  ASSERT_FALSE(opened.empty()) << "the opener was not started";
  EXPECT_TRUE(dialogs->alerts.empty());
  std::istringstream lines(opened);
  std::string target, line;
  std::getline(lines, target);
  std::map<std::string, unsigned long long> masks;  // "SigIgn", "SigBlk"
  while (std::getline(lines, line)) masks[line.substr(0, 6)] = std::stoull(line.substr(7), nullptr, 16);
  EXPECT_EQ(fs::path(target), resources.path() / "guide" / "index.html");
  ASSERT_TRUE(masks.contains("SigIgn") && masks.contains("SigBlk")) << opened;
  const unsigned long long ignoredMask = masks["SigIgn"];
  // Bit n - 1 of a mask stands for signal n, so SIGUSR1's bit is 1 << (SIGUSR1 - 1) and must be
  // clear; the blocked mask must be all zero.
  EXPECT_EQ(ignoredMask & (1ULL << (SIGUSR1 - 1)), 0u) << "the opener inherited an ignored SIGUSR1";
  EXPECT_EQ(masks["SigBlk"], 0u) << "the opener inherited blocked signals";
}

TEST_F(AppDelegateTest, DocumentationWithoutABrowserShowsTheGuidesPath) {
  test::writeFile(resources.path() / "guide" / "index.html", "<html></html>");
  QList<QUrl> asked;
  // With the opener answering false, the user gets one informational alert giving the guide's path
  // to open by hand.
  openUrl = [&asked](const QUrl& url) {
    asked << url;
    return false;  // what Qt answers when it finds no launcher
  };
  AppDelegate& app = launch(ShellMode::Tray);
  entry(app, "Documentation")->trigger();
  ASSERT_EQ(asked.size(), 1);
  ASSERT_EQ(dialogs->alerts.size(), 1u);
  EXPECT_EQ(dialogs->alerts[0].style, AlertStyle::Informational);
  EXPECT_EQ(dialogs->alerts[0].text, "No web browser could open the user guide.");
  EXPECT_EQ(dialogs->alerts[0].informative,
            "Open this file in a web browser:\n" + (resources.path() / "guide" / "index.html").string());
}

// No guide is written here, so the opener is never called and no alert appears.
TEST_F(AppDelegateTest, DocumentationWithoutGuideDoesNothing) {
  int asked = 0;
  openUrl = [&asked](const QUrl&) {
    ++asked;
    return true;
  };
  AppDelegate& app = launch(ShellMode::Tray);
  entry(app, "Documentation")->trigger();
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(dialogs->alerts.empty());
}

TEST_F(AppDelegateTest, InstallEntryRunsTheInstaller) {
  AppDelegate& app = launch(ShellMode::Tray);
  // A folder that is not a DAW folder makes the installer show one critical "Failure..." alert.
  dialogs->folder = resources.path();  // not a DAW folder
  entry(app, "Install Ableton Live remote scripts")->trigger();
  ASSERT_EQ(dialogs->alerts.size(), 1u);
  EXPECT_EQ(dialogs->alerts[0].style, AlertStyle::Critical);
  EXPECT_EQ(dialogs->alerts[0].text, "Failure...");
  // With no folder scripted, the second run opens the chooser again but adds no alert: two chooser
  // titles, still one alert.
  dialogs->folder.reset();
  entry(app, "Install Ableton Live remote scripts")->trigger();
  EXPECT_EQ(dialogs->chooserTitles.size(), 2u);
  EXPECT_EQ(dialogs->alerts.size(), 1u);
}

TEST_F(AppDelegateTest, WriteLogEntryWritesTheLogFile) {
  test::TempDir documents;
  // Overrides SetUp's Documents source with this test's folder, so the log path is known.
  setDocumentsFolderSource([&] { return std::optional<fs::path>(documents.path()); });
  AppDelegate& app = launch(ShellMode::Tray, /*debug=*/true);
  Debug::log("from the shell test");
  entry(app, "Write log to file")->trigger();
  Debug::waitForLogFile();  // the file is written by a worker thread
  const fs::path file = documents.path() / "Vantora Studio" / "log.txt";
  // The logged line sits after the "   |   " column and ends with CR LF.
  EXPECT_THAT(test::readFile(file), ::testing::HasSubstr("   |   from the shell test\r\n"));
  EXPECT_EQ(app.notifications().size(), 1u) << "the answer comes on a later main-queue turn";
  // Runs the main-queue work that the worker's result posted, which adds the "Log written to"
  // notification.
  queue.runPending();
  ASSERT_EQ(app.notifications().size(), 2u);
  EXPECT_EQ(app.notifications()[1].second, QString::fromStdString("Log written to " + file.string()));
}

TEST_F(AppDelegateTest, WriteLogThatFailsSaysSoNamingTheFile) {
  test::TempDir documents;
  // A file named Vantora Studio stands where the folder must be, so log.txt cannot be created
  // under it.
  test::writeFile(documents.path() / "Vantora Studio", "a file where the folder should be");
  setDocumentsFolderSource([&] { return std::optional<fs::path>(documents.path()); });
  AppDelegate& app = launch(ShellMode::Tray, /*debug=*/true);
  // The cause is printed on standard output, which is captured and dropped.
  testing::internal::CaptureStdout();
  entry(app, "Write log to file")->trigger();
  Debug::waitForLogFile();
  testing::internal::GetCapturedStdout();
  queue.runPending();
  ASSERT_EQ(app.notifications().size(), 2u);
  const fs::path file = documents.path() / "Vantora Studio" / "log.txt";
  // The notice names the path that was tried and points to the program's output for the cause.
  EXPECT_EQ(app.notifications()[1].second,
            QString::fromStdString("The log could not be written to " + file.string() +
                                   "; the program's output says why."));
}

TEST_F(AppDelegateTest, StartAtLoginWritesAndRemovesTheAutostartEntry) {
  // Runs once with only HOME, where the entry goes to HOME/.config/autostart, and once with
  // XDG_CONFIG_HOME set, where it goes under that folder. Both are read through launch's
  // environment function.
  for (bool xdg : {false, true}) {
    SCOPED_TRACE(xdg ? "XDG_CONFIG_HOME set" : "HOME only");
    test::TempDir config;
    if (xdg) configHome = config.path().string();
    const fs::path file =
        (xdg ? config.path() : home.path() / ".config") / "autostart" / "vantora-desktop.desktop";
    AppDelegate& app = launch(ShellMode::Tray);
    QAction* item = entry(app, "Start at Login");
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->isChecked());
    item->trigger();
    EXPECT_TRUE(item->isChecked());
    ASSERT_TRUE(fs::is_regular_file(file));
    // Exec= holds the running executable's path, as read from /proc/self/exe.
    EXPECT_THAT(test::readFile(file),
                ::testing::HasSubstr("\nExec=" + fs::read_symlink("/proc/self/exe").string() + "\n"));
    item->trigger();
    EXPECT_FALSE(item->isChecked());
    EXPECT_FALSE(fs::exists(file));

    // The check mark follows the file when it changes behind the program's back.
    test::writeFile(file, LoginItem::entryText("/usr/bin/vantora-desktop"));
    // Opening the menu reads the file again and sets the check mark from it.
    app.menu()->popup(QPoint(10, 10));
    EXPECT_TRUE(item->isChecked());
    app.menu()->hide();
    fs::remove(file);
    // The delegate is dropped and configHome cleared, so the next round launches in the other
    // environment.
    delegate.reset();
    configHome.reset();
  }
}

TEST_F(AppDelegateTest, StartAtLoginThatCannotBeWrittenStaysOffAndSaysSo) {
  // A file at HOME/.config/autostart blocks the folder the entry needs.
  test::writeFile(home.path() / ".config" / "autostart", "a file where the folder should be");
  AppDelegate& app = launch(ShellMode::Tray);
  testing::internal::CaptureStdout();
  entry(app, "Start at Login")->trigger();
  // The check mark stays off, the cause goes to standard output, and a second notification tells
  // the user.
  EXPECT_THAT(testing::internal::GetCapturedStdout(), ::testing::StartsWith("Start at Login: cannot write "));
  EXPECT_FALSE(entry(app, "Start at Login")->isChecked());
  ASSERT_EQ(app.notifications().size(), 2u);
  EXPECT_THAT(app.notifications()[1].second.toStdString(),
              ::testing::StartsWith("Start at Login could not be changed"));
}

TEST_F(AppDelegateTest, QuitEndsTheEventLoop) {
  AppDelegate& app = launch(ShellMode::Tray);
  QAction* quit = app.menu()->actions().back();
  ASSERT_EQ(quit->text(), "Quit");
  bool timedOut = false;
  // The trigger is queued to run inside exec. The 10 s timer ends the loop with 1 if Quit never
  // does, so a failure cannot hang the run; Quit must end it with 0 first.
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
  // With no tray, the no-tray text plus a newline is all that is printed, and no status item
  // exists.
  EXPECT_EQ(printed, std::string(AppDelegate::kNoTrayText) + "\n");
  EXPECT_EQ(app.statusItem(), nullptr);
  FallbackWindow* window = app.fallbackWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());

  ASSERT_NE(window->statusLabel(), nullptr);
  EXPECT_EQ(window->statusLabel()->text(), "STATUS: Ready to connect");
  EXPECT_FALSE(window->statusLabel()->isEnabled());
  app.setConnectionStatus(ConnectionStatus::Connected);
  EXPECT_EQ(window->statusLabel()->text(), "STATUS: Connected!");

  // The window shows the MIDI source line and the address lines, but not the status line, which
  // has a label of its own.
  EXPECT_EQ(window->infoLines(),
            (QStringList{app.midiSourceItem()->text(), "Connect Vantora Studio to 192.168.1.20"}));
  const QPalette palette = window->statusLabel()->palette();
  // The disabled label keeps the active text colour, as the menu's lines do.
  EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::WindowText),
            palette.color(QPalette::Active, QPalette::WindowText));

  QStringList buttons;
  for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) buttons << button->text();
  // One button per menu command, in menu order, with no separators or information lines.
  EXPECT_EQ(buttons, (QStringList{"Install Ableton Live remote scripts", "MIDI Helper", "All Notes Off",
                                  "Monitor", "Documentation", "Start at Login", "Quit"}));
  // The seven commands are also added to the window as actions, so their shortcuts work there.
  EXPECT_EQ(window->actions().size(), 7);  // the shortcuts work in the window
  auto* startAtLogin = qobject_cast<QCheckBox*>(window->buttonFor(app.startAtLoginItem()));
  ASSERT_NE(startAtLogin, nullptr);
  // Start at Login is a checkbox that drives the menu action and shows its state.
  startAtLogin->click();
  EXPECT_TRUE(app.startAtLoginItem()->isChecked());
  EXPECT_TRUE(startAtLogin->isChecked());
  startAtLogin->click();
  EXPECT_FALSE(app.startAtLoginItem()->isChecked());

  EXPECT_TRUE(window->noticeLabel()->isVisible());
  EXPECT_THAT(window->noticeLabel()->text().toStdString(), ::testing::HasSubstr(AppDelegate::kRunningText));
  EXPECT_THAT(window->noticeLabel()->text().toStdString(),
              ::testing::HasSubstr("<br>Connect Vantora Studio to 192.168.1.20"));

  window->buttonFor(app.midiHelperItem())->click();
  EXPECT_TRUE(app.isMidiHelperShown());
  window->buttonFor(app.midiHelperItem())->click();
  EXPECT_FALSE(app.isMidiHelperShown());
}

TEST_F(AppDelegateTest, AllNotesOffReleasesHeldNotesThenSendsCc123OnUsedChannels) {
  AppDelegate& app = launch(ShellMode::Window);
  MIDIManager& midiOut = app.bridge().midiManager();
  // Setup: notes 60 and 64 held on channel 0, sustain CC64 at 127 on channel 1, and a note on
  // channel 2 started and released.
  midiOut.sendNoteOn(0, 60, 100);
  midiOut.sendNoteOn(0, 64, 100);
  midiOut.sendControlChange(1, 64, 127);
  midiOut.sendNoteOn(2, 50, 100);
  midiOut.sendNoteOff(2, 50, 0);
  midi->sent.clear();
  FallbackWindow* window = app.fallbackWindow();
  ASSERT_NE(window, nullptr);
  QAbstractButton* button = window->buttonFor(app.allNotesOffItem());
  ASSERT_NE(button, nullptr) << "the window mirrors the menu";
  QTest::mouseClick(button, Qt::LeftButton);
  // Note-offs (0x80) go first for the two held notes, with velocity 0, and CC64 is set back to 0
  // on channel 1 (0xB1). Then CC123 goes to every used channel, 0, 1 and 2, including channel 2,
  // whose note had already ended.
  EXPECT_EQ(
      midi->sent,
      (Midi{{0x80, 60, 0}, {0x80, 64, 0}, {0xB1, 64, 0}, {0xB0, 123, 0}, {0xB1, 123, 0}, {0xB2, 123, 0}}));
  // From the menu too; nothing is held any more, the channels are still told.
  midi->sent.clear();
  app.allNotesOffItem()->trigger();
  // The second press has nothing held, but the channels used before still get CC123.
  EXPECT_EQ(midi->sent, (Midi{{0xB0, 123, 0}, {0xB1, 123, 0}, {0xB2, 123, 0}}));
}

TEST_F(AppDelegateTest, ASecondStartShowsThisCopyAgain) {
  AppDelegate& app = launch(ShellMode::Window);
  app.fallbackWindow()->hide();
  const std::size_t before = app.notifications().size();
  // As when a second start asks this copy to show itself: the hidden window comes back and the
  // launch greeting is repeated word for word.
  app.showItself();
  ASSERT_EQ(app.notifications().size(), before + 1);
  // The greeting again, with where to connect after it.
  EXPECT_TRUE(app.notifications().back().second.startsWith(AppDelegate::kRunningText));
  EXPECT_EQ(app.notifications().back().second, app.notifications().front().second);
  EXPECT_TRUE(app.fallbackWindow()->isVisible());
}

// Checks from the controller at the given times (seconds on the bridge's clock), the queue's
// ticks running in between.
void checksAt(AppDelegate& app, test::ManualMainQueue& queue, std::initializer_list<double> times) {
  for (double t : times) {
    // A time at or before now sends the check at once; the clock never moves back.
    if (t > queue.now()) queue.advance(t - queue.now());
    app.oscHandler().didReceiveMessage(controllerMessage("/travonel/check/network"));
  }
}

TEST_F(AppDelegateTest, TheNetworkLineSitsUnderTheStatusWithItsHintInTheTooltip) {
  PortBlocker controller;
  BridgeConfig config = ephemeralPorts();
  config.controllerClientPort = controller.port();
  config.now = [this] { return queue.now(); };
  AppDelegate& app = launch(ShellMode::Tray, false, config);
  app.oscHandler().didReceiveMessage(
      controllerMessage("/travonel/init/network", {OSCArgument(OSCValue(std::string("127.0.0.1")))}));
  // Four evenly spaced checks are not enough for the network line.
  checksAt(app, queue, {0.0, 0.5, 1.0, 1.5});
  EXPECT_EQ(app.networkItem(), nullptr);  // four checks: no line yet
  // The fifth check brings the line, placed between the status and the MIDI line. Equal 0.5 s gaps
  // give "steady, checks every 0.50 s ± 0 ms", which the tooltip repeats.
  checksAt(app, queue, {2.0});
  ASSERT_NE(app.networkItem(), nullptr);
  EXPECT_EQ(app.menu()->actions().at(0), app.connectionStatusItem());
  EXPECT_EQ(app.menu()->actions().at(1), app.networkItem());
  EXPECT_EQ(app.menu()->actions().at(2), app.midiSourceItem());
  EXPECT_FALSE(app.networkItem()->isEnabled());
  EXPECT_EQ(app.networkItem()->text(), QString::fromUtf8("Network: steady, checks every 0.50 s \u00B1 0 ms"));
  EXPECT_EQ(app.statusItem()->toolTip(),
            QString::fromUtf8(
                "Vantora Desktop\nSTATUS: Connected!\nNetwork: steady, checks every 0.50 s \u00B1 0 ms"));

  // One check 0.2 s late: unsteady, and the tooltip adds the hint.
  checksAt(app, queue, {2.7, 3.0});
  ASSERT_NE(app.networkItem(), nullptr);
  EXPECT_EQ(app.networkItem()->text(), "Network: unsteady, delays up to 200 ms");
  const QStringList tip = app.statusItem()->toolTip().split('\n');
  ASSERT_EQ(tip.size(), 4);
  EXPECT_EQ(tip[2], "Network: unsteady, delays up to 200 ms");
  EXPECT_FALSE(tip[3].isEmpty());
  EXPECT_EQ(app.menu()->actions().at(1), app.networkItem());

  // With no more checks the connection drops, the line is removed, and the MIDI line moves back to
  // index 1.
  queue.advance(4.0);  // silent: disconnected, and the line goes
  EXPECT_EQ(app.connectionStatusItem()->text(), "STATUS: Disconnected...");
  EXPECT_EQ(app.networkItem(), nullptr);
  EXPECT_EQ(app.menu()->actions().at(1), app.midiSourceItem());
  EXPECT_EQ(app.statusItem()->toolTip(), "Vantora Desktop\nSTATUS: Disconnected...");
}

TEST_F(AppDelegateTest, TheFallbackWindowShowsTheNetworkLineAndTheActivityLight) {
  PortBlocker controller;
  BridgeConfig config = ephemeralPorts();
  config.controllerClientPort = controller.port();
  config.now = [this] { return queue.now(); };
  AppDelegate& app = launch(ShellMode::Window, false, config);
  FallbackWindow* window = app.fallbackWindow();
  ASSERT_NE(window, nullptr);
  app.oscHandler().didReceiveMessage(
      controllerMessage("/travonel/init/network", {OSCArgument(OSCValue(std::string("127.0.0.1")))}));
  // Five checks bring the network line, which heads the window's information lines.
  checksAt(app, queue, {0.0, 0.5, 1.0, 1.5, 2.0});
  ASSERT_FALSE(window->infoLines().isEmpty());
  EXPECT_EQ(window->infoLines().front(),
            QString::fromUtf8("Network: steady, checks every 0.50 s \u00B1 0 ms"));

  // A note lights the icon beside the status for a moment.
  ASSERT_NE(window->activityLabel(), nullptr);
  const QImage dark = window->activityLabel()->pixmap().toImage();
  EXPECT_FALSE(window->activityLightShown());
  // Notes keep coming while the loop runs, as from a player: a loaded machine may run the
  // loop only after one note's moment is over.
  auto play = [&] {
    app.oscHandler().didReceiveMessage(controllerMessage(
        "/live/midi/note_on",
        {OSCValue(std::int32_t{0}), OSCValue(std::int32_t{60}), OSCValue(std::int32_t{100})}));
  };
  ASSERT_TRUE(test::spinUntil(
      [&] {
        // A note is sent only while the light is off, so notes keep coming until one lights it.
        if (!window->activityLightShown()) play();
        return window->activityLightShown();
      },
      2000));
  EXPECT_TRUE(app.activityLightShown());
  EXPECT_NE(window->activityLabel()->pixmap().toImage(), dark);
  // With no more notes the light goes out by itself and the label's picture returns to the dark
  // one.
  ASSERT_TRUE(test::spinUntil([&] { return !window->activityLightShown(); }, 2000));
  EXPECT_EQ(window->activityLabel()->pixmap().toImage(), dark);
}

TEST_F(AppDelegateTest, TheTrayIconLightsAfterMidiButKeepsItsVariantAndNeverLightsWithoutASource) {
  AppDelegate& app = launch(ShellMode::Tray);
  const QImage plain = iconImage(app.statusItem()->icon());
  ASSERT_TRUE(test::spinUntil(
      [&] {
        if (!app.activityLightShown()) app.bridge().midiManager().sendNoteOn(0, 60, 100);
        return app.activityLightShown();
      },
      2000));
  // The lit icon is the current variant with the dot drawn on, and iconState stays Waiting.
  EXPECT_EQ(iconImage(app.statusItem()->icon()),
            iconImage(withActivityLight(vantoraIcon(IconState::Waiting))));
  EXPECT_NE(iconImage(app.statusItem()->icon()), plain);
  EXPECT_EQ(app.iconState(), IconState::Waiting);
  ASSERT_TRUE(test::spinUntil([&] { return !app.activityLightShown(); }, 2000));
  EXPECT_EQ(iconImage(app.statusItem()->icon()), plain);

  // The service goes away: a send fails, and the light stays off.
  midi->watches = {MidiServiceChange::Lost};
  app.bridge().midiManager().watchService();
  app.bridge().midiManager().sendNoteOn(0, 62, 100);
  // Gives any light 150 ms to appear. It must stay off, and the MIDI problem switches the icon to
  // Problem.
  QTest::qWait(150);
  EXPECT_FALSE(app.activityLightShown());
  EXPECT_EQ(app.iconState(), IconState::Problem);
}

TEST_F(AppDelegateTest, TheMonitorEntryOpensTheMonitorWhichRecordsOnlyWhileShown) {
  AppDelegate& app = launch(ShellMode::Tray);
  TrafficMonitor& monitor = app.bridge().trafficMonitor();
  // No window exists until the entry is first triggered, and nothing is recorded while the monitor
  // is off.
  EXPECT_EQ(app.monitorWindow(), nullptr);  // nothing exists for it until it is opened
  app.oscHandler().didReceiveMessage(controllerMessage("/song/tempo", {OSCValue(120.0f)}));
  EXPECT_EQ(monitor.recorded(), 0u);

  app.monitorItem()->trigger();
  MonitorWindow* window = app.monitorWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(monitor.enabled());
  app.oscHandler().didReceiveMessage(controllerMessage(
      "/live/midi/note_on",
      {OSCValue(std::int32_t{0}), OSCValue(std::int32_t{60}), OSCValue(std::int32_t{100})}));
  const TrafficView* rows = window->list();
  ASSERT_TRUE(test::spinUntil([&] { return rows->rowCount() == 1; }, 2000));
  // The row reads incoming, then the OSC address and arguments, then the MIDI it became: 0x90 is a
  // note-on on channel index 0, 0x3C = 60 and 0x64 = 100.
  EXPECT_EQ(rows->rowText(0),
            QString::fromUtf8("in  /live/midi/note_on 0 60 100  \u2192  MIDI 90 3C 64"));

  window->close();
  // Closing turns recording off: the tempo message that follows is not added, and the count stays
  // at the one note.
  EXPECT_FALSE(monitor.enabled());
  app.oscHandler().didReceiveMessage(controllerMessage("/song/tempo", {OSCValue(120.0f)}));
  EXPECT_EQ(monitor.recorded(), 1u);
  // Triggering again shows the same window object and turns recording back on.
  app.monitorItem()->trigger();  // the same window again, with what it had
  EXPECT_EQ(app.monitorWindow(), window);
  EXPECT_TRUE(monitor.enabled());
}

}  // namespace
}  // namespace vantora
