#include "shell/AppDelegate.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QScreen>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QUrl>
#include <algorithm>
#include <system_error>

#include "bridge/MIDIManager.h"
#include "bridge/OSCHandler.h"
#include "bridge/OSCMessagesManager.h"
#include "bridge/TrafficMonitor.h"
#include "bridge/UserTexts.h"
#include "diagnostics/Diagnostics.h"
#include "services/Debug.h"
#include "services/DetachedProcess.h"
#include "services/ResourceLocator.h"
#include "shell/ActivityLightIcon.h"
#include "shell/DesktopNotifications.h"
#include "shell/FallbackWindow.h"
#include "shell/FullContrast.h"
#include "shell/LoginItem.h"
#include "shell/MidiHelperViewController.h"
#include "shell/MonitorWindow.h"
#include "shell/QtInstallerDialogs.h"
#include "shell/TrayMenuExport.h"
#include "shell/VantoraIcon.h"

namespace vantora {

namespace {

// Asked here rather than through QSystemTrayIcon: Qt's own answer would also fix, for the whole
// run, that its icons never use a StatusNotifierItem host that appears later.
TrayKind trayAtStart(const std::optional<ShellMode>& requested) {
  return requested ? TrayKind::None : TrayAvailability(QDBusConnection::sessionBus()).current();
}

ShellMode chooseMode(const std::optional<ShellMode>& requested, TrayKind tray) {
  if (requested) return *requested;
  return tray != TrayKind::None ? ShellMode::Tray : ShellMode::Window;
}

// The desktop's opener, started clean of our signal state (a browser must not inherit the
// SIGUSR1 we ignore). Without xdg-open the caller shows the guide's path instead.
bool openWithDesktop(const QUrl& url) {
  const QString target = url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
  return startDetached({"xdg-open", target.toStdString()});
}

std::filesystem::path runningProgram() {
  std::error_code ec;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("vantora-desktop") : program;
}

}  // namespace

AppDelegate::AppDelegate(MainQueue& queue, const ProgramOptions& options, AppDelegateParts parts)
    : queue_(queue),
      options_(options),
      trayKind_(trayAtStart(parts.mode)),
      mode_(chooseMode(parts.mode, trayKind_)),
      resourceDir_(parts.resourceDir ? *parts.resourceDir : findResourceDir()),
      menu_(std::make_unique<QMenu>()),
      connectionStatusItem_(new QAction(this)),
      midiHelperItem_(new QAction(this)),
      openUrl_(parts.openUrl ? std::move(parts.openUrl) : openWithDesktop),
      loginItem_(std::make_unique<LoginItem>(std::move(parts.environment), runningProgram())) {
  if (mode_ == ShellMode::Tray) statusItem_ = std::make_unique<QSystemTrayIcon>();
  if (!parts.mode && mode_ == ShellMode::Window) {
    trayAvailability_ = std::make_unique<TrayAvailability>(QDBusConnection::sessionBus());
    connect(trayAvailability_.get(), &TrayAvailability::trayAppeared, this, &AppDelegate::moveToTray);
  }
  auto dialogs = parts.dialogs ? std::move(parts.dialogs) : std::make_unique<QtInstallerDialogs>();
  dialogs_ = dialogs.get();
  installer_ = std::make_unique<RemoteScriptInstaller>(resourceDir_, std::move(dialogs));
  bridge_ = std::make_unique<BridgeRuntime>(queue_, std::move(parts.bridge), std::move(parts.midiPort));
}

AppDelegate::~AppDelegate() {
  // Notes first: a log write that hangs on the documents folder must not keep them sounding.
  bridge_->midiManager().releaseHeldNotes();
  // A log write still running answers through the queue; let it finish while this is alive.
  Debug::waitForLogFile();
  // The monitor window reads the bridge's monitor; the light hears from the bridge's MIDI.
  monitorWindow_.reset();
  bridge_->midiManager().setActivityListener({}, {});
  // The bridge goes first: its sockets and timers answer on the queue, and its manager
  // holds a plain pointer to this status display.
  bridge_.reset();
  activityLight_.reset();
  if (fallbackWindow_) fallbackWindow_->disconnect(this);
  midiHelperPopover_.reset();
  fallbackWindow_.reset();
  statusItem_.reset();
}

void AppDelegate::applicationDidFinishLaunching() {
  // Logging is collected only when the user asked for it, from the bridge's first line on.
  Debug::debugMode = options_.debug;
  // Each message the MIDI port takes lights the icon for a moment; never while the source is missing.
  activityLight_ = std::make_unique<ActivityLightDriver>([this](bool lit) { showActivityLight(lit); });
  bridge_->midiManager().setActivityListener(
      [this] { activityLight_->noteMidi(); },
      [this](bool available) { activityLight_->setSourceAvailable(available); });
  const BridgeStartReport report = bridge_->start(this);
  buildMenu();
  adaptToTrayHost();
  const std::vector<std::string> addressLines = report.addressLines();
  showAddressLines(addressLines);
  reportUnboundPorts(report.unboundPorts);
  // "You can connect" would be untrue, and would replace the port warning on screen.
  const OSCServer* controllerSide = bridge_->oscHandler().server();
  if (controllerSide != nullptr && controllerSide->isOpen()) showRunningNotification(addressLines);
  const QIcon icon = vantoraIcon();
  menu_->setIcon(icon);
  if (statusItem_) {
    refreshStateDisplay();
    statusItem_->show();
  }
  midiHelperPopover_ = makeMidiHelperController(&bridge_->midiManager());
  if (mode_ == ShellMode::Window) {
    Diagnostics::write(DiagnosticStream::Out, kNoTrayText);
    fallbackWindow_ = std::make_unique<FallbackWindow>(menu_.get());
    fallbackWindow_->setWindowIcon(icon);
    // The window is the program here: closing it quits.
    connect(fallbackWindow_.get(), &FallbackWindow::closed, this, &AppDelegate::terminate);
    for (const auto& [title, text] : notifications_) fallbackWindow_->showNotice(title, text);
    fallbackWindow_->show();
    // At login the panel often comes a moment after the program.
    if (trayAvailability_) trayAvailability_->watch();
  }
}

void AppDelegate::adaptToTrayHost() {
  if (trayKind_ != TrayKind::StatusNotifier || desktopNotifications_ != nullptr) return;
  exportInfoLinesEnabled(menu_.get(), FallbackWindow::kInfoLineProperty);
  desktopNotifications_ = new DesktopNotifications(QDBusConnection::sessionBus(), vantoraIcon(), this);
}

void AppDelegate::moveToTray(TrayKind kind) {
  if (statusItem_ || kind == TrayKind::None) return;
  trayKind_ = kind;
  mode_ = ShellMode::Tray;
  adaptToTrayHost();
  statusItem_ = std::make_unique<QSystemTrayIcon>();
  attachStatusItem();
  refreshStateDisplay();
  statusItem_->show();
  if (fallbackWindow_) {
    // Closing the window quits; this close is not the user's.
    fallbackWindow_->disconnect(this);
    fallbackWindow_->hide();
    fallbackWindow_.reset();
  }
  std::printf("%s\n", kTrayAppearedText);
  std::fflush(stdout);
}

void AppDelegate::buildMenu() {
  connectionStatusItem_->setText(QString::fromLatin1(connectionStatusText(connectionStatus_)));
  connectionStatusItem_->setEnabled(false);
  connectionStatusItem_->setProperty(FallbackWindow::kInfoLineProperty, true);
  // Bold sets the status apart from the commands now that it is not greyed out.
  QFont statusFont = connectionStatusItem_->font();
  statusFont.setBold(true);
  connectionStatusItem_->setFont(statusFont);
  drawDisabledTextAtFullContrast(menu_.get());

  midiHelperItem_->setText(QStringLiteral("MIDI Helper"));
  midiHelperItem_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M));
  connect(midiHelperItem_, &QAction::triggered, this, &AppDelegate::showMIDIHelper);

  auto addEntry = [this](const QString& text, const QKeySequence& shortcut, void (AppDelegate::*slot)()) {
    QAction* action = menu_->addAction(text);
    action->setShortcut(shortcut);
    connect(action, &QAction::triggered, this, slot);
    return action;
  };

  menu_->addAction(connectionStatusItem_);
  // The MIDI source in use, then problems reported before the menu existed (at bridge start).
  midiSourceItem_ = newInfoLine(QString::fromStdString(midiSourceLine(bridge_->midiManager().backendName())));
  menu_->addAction(midiSourceItem_);
  for (const auto& [source, item] : problemItems_) menu_->addAction(item);
  infoEnd_ = menu_->addSeparator();
  addEntry(QStringLiteral("Install Ableton Live remote scripts"),
           QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I), &AppDelegate::installLiveScripts);
  menu_->addAction(midiHelperItem_);
  allNotesOffItem_ = addEntry(QStringLiteral("All Notes Off"), QKeySequence(), &AppDelegate::allNotesOff);
  monitorItem_ = addEntry(QStringLiteral("Monitor"), QKeySequence(), &AppDelegate::showMonitor);
  addEntry(QStringLiteral("Documentation"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D),
           &AppDelegate::openDocumentation);
  if (Debug::debugMode) {
    menu_->addSeparator();
    addEntry(QStringLiteral("Write log to file"), QKeySequence(Qt::CTRL | Qt::Key_W),
             &AppDelegate::writeLogToFile);
  }
  // The program's own commands, behind their own separator before "Quit".
  menu_->addSeparator();
  startAtLoginItem_ = menu_->addAction(QString::fromLatin1(kStartAtLogin));
  startAtLoginItem_->setCheckable(true);
  startAtLoginItem_->setChecked(loginItem_->isEnabled());
  connect(startAtLoginItem_, &QAction::triggered, this, &AppDelegate::setStartAtLogin);
  menu_->addSeparator();
  addEntry(QStringLiteral("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), &AppDelegate::terminate);

  connect(menu_.get(), &QMenu::aboutToShow, this, &AppDelegate::menuWillOpen);
  if (statusItem_) attachStatusItem();
}

void AppDelegate::attachStatusItem() {
  statusItem_->setContextMenu(menu_.get());
  // A left click opens the same menu, as a menu-bar item does.
  connect(statusItem_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason != QSystemTrayIcon::Trigger || menu_->isVisible()) return;
            const QRect icon = statusItem_->geometry();
            menu_->popup(icon.isEmpty() ? QCursor::pos() : QPoint(icon.left(), icon.bottom() + 1));
          });
}

QString AppDelegate::notListeningText(std::int64_t port) {
  return QStringLiteral("Not listening: UDP port %1 is in use by another program").arg(port);
}

void AppDelegate::reportUnboundPorts(const std::vector<UnboundPort>& unbound) {
  // The bridge has printed its lines; the user also gets a notification and a line per port.
  for (const UnboundPort& endpoint : unbound) {
    notify(
        QString::fromLatin1(kNotificationTitle),
        QStringLiteral("UDP port %1 (%2) is in use by another program; close it and restart Vantora Desktop.")
            .arg(endpoint.port)
            .arg(QString::fromStdString(endpoint.role)));
    showProblem("udp-port-" + std::to_string(endpoint.port), notListeningText(endpoint.port).toStdString());
  }
}

OSCHandler& AppDelegate::oscHandler() const { return bridge_->oscHandler(); }

void AppDelegate::showRunningNotification(const std::vector<std::string>& addressLines) {
  QString text = QString::fromLatin1(kRunningText);
  for (const std::string& line : addressLines) text += QLatin1Char('\n') + QString::fromStdString(line);
  notify(QString::fromLatin1(kNotificationTitle), text);
}

QAction* AppDelegate::newInfoLine(const QString& text) {
  auto* item = new QAction(text, this);
  item->setEnabled(false);
  item->setProperty(FallbackWindow::kInfoLineProperty, true);
  return item;
}

void AppDelegate::showAddressLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    QAction* item = newInfoLine(QString::fromStdString(line));
    menu_->insertAction(infoEnd_, item);
    addressItems_.push_back(item);
  }
}

void AppDelegate::showProblem(const std::string& source, const std::string& text) {
  auto found = std::find_if(problemItems_.begin(), problemItems_.end(),
                            [&source](const auto& entry) { return entry.first == source; });
  if (text.empty()) {
    if (found == problemItems_.end()) return;
    delete found->second;  // leaves the menu and the window with it
    problemItems_.erase(found);
  } else if (found != problemItems_.end()) {
    found->second->setText(QString::fromStdString(text));
  } else {
    QAction* item = newInfoLine(QString::fromStdString(text));
    item->setIcon(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning));
    // Under the status and the problems already shown, above where to connect.
    if (infoEnd_ != nullptr)
      menu_->insertAction(addressItems_.empty() ? infoEnd_ : addressItems_.front(), item);
    problemItems_.emplace_back(source, item);
  }
  refreshStateDisplay();
}

void AppDelegate::showNetwork(const std::optional<NetworkReading>& reading, const std::string& hint) {
  const QString line = reading ? QString::fromStdString(reading->line) : QString();
  const QString newHint = QString::fromStdString(hint);
  const QString shown = networkItem_ != nullptr ? networkItem_->text() : QString();
  // Called at every check and tick: the menu, the window and the tooltip change only with the line.
  if (line == shown && newHint == networkHint_) return;
  networkHint_ = newHint;
  if (line.isEmpty()) {
    delete networkItem_;  // leaves the menu and the window with it
    networkItem_ = nullptr;
  } else if (networkItem_ != nullptr) {
    networkItem_->setText(line);
  } else {
    networkItem_ = newInfoLine(line);
    // Right under the status, above the MIDI source and the problems.
    if (midiSourceItem_ != nullptr) menu_->insertAction(midiSourceItem_, networkItem_);
  }
  refreshStateDisplay();
}

QString AppDelegate::toolTip() const {
  QString tip =
      QStringLiteral("Vantora Desktop\n") + QString::fromLatin1(connectionStatusText(connectionStatus_));
  if (networkItem_ != nullptr) tip += QLatin1Char('\n') + networkItem_->text();
  if (!networkHint_.isEmpty()) tip += QLatin1Char('\n') + networkHint_;
  for (const auto& [source, item] : problemItems_) tip += QLatin1Char('\n') + item->text();
  return tip;
}

IconState AppDelegate::iconStateFor(ConnectionStatus status, bool problemShown) {
  if (problemShown) return IconState::Problem;
  return status == ConnectionStatus::Connected ? IconState::Connected : IconState::Waiting;
}

void AppDelegate::refreshStateDisplay() {
  iconState_ = iconStateFor(connectionStatus_, !problemItems_.empty());
  if (!statusItem_) return;
  drawTrayIcon();
  statusItem_->setToolTip(toolTip());
}

void AppDelegate::drawTrayIcon() {
  if (!statusItem_) return;
  if (trayIconDrawn_ && trayIconState_ == iconState_ && trayIconLit_ == activityLit_ &&
      !statusItem_->icon().isNull())
    return;
  // Drawn once per variant: the light may change ten times a second.
  auto [found, added] = trayIcons_.try_emplace({iconState_, activityLit_});
  if (added)
    found->second = activityLit_ ? withActivityLight(vantoraIcon(iconState_)) : vantoraIcon(iconState_);
  if (found->second.isNull()) return;
  statusItem_->setIcon(found->second);
  trayIconState_ = iconState_;
  trayIconLit_ = activityLit_;
  trayIconDrawn_ = true;
}

void AppDelegate::showActivityLight(bool lit) {
  activityLit_ = lit;
  drawTrayIcon();
  if (fallbackWindow_) fallbackWindow_->setActivityLight(lit);
}

void AppDelegate::notify(const QString& title, const QString& text) {
  notifications_.emplace_back(title, text);
  if (fallbackWindow_) fallbackWindow_->showNotice(title, text);
  if (!statusItem_) return;
  // Qt's tray message would replace the icon and its tooltip there for ten seconds.
  if (desktopNotifications_ != nullptr && desktopNotifications_->send(title, text)) return;
  // Delivered once the icon is in the tray: a balloon needs the icon's place.
  QPointer<QSystemTrayIcon> item = statusItem_.get();
  QMetaObject::invokeMethod(
      this,
      [item, title, text] {
        if (item && item->isVisible()) item->showMessage(title, text, QSystemTrayIcon::Information);
      },
      Qt::QueuedConnection);
}

void AppDelegate::setConnectionStatus(ConnectionStatus status) {
  // The check timer writes every second; the line, icon and tooltip change only with the status.
  if (status == connectionStatus_) return;
  connectionStatus_ = status;
  connectionStatusItem_->setText(QString::fromLatin1(connectionStatusText(status)));
  refreshStateDisplay();
}

bool AppDelegate::isMidiHelperShown() const { return midiHelperPopover_ && midiHelperPopover_->isVisible(); }

void AppDelegate::menuWillOpen() {
  if (isMidiHelperShown()) midiHelperPopover_->hide();
  // The entry may have been added or removed by hand, or by another copy of the program.
  if (startAtLoginItem_ != nullptr) startAtLoginItem_->setChecked(loginItem_->isEnabled());
}

void AppDelegate::setStartAtLogin(bool enabled) {
  if (!loginItem_->setEnabled(enabled)) {
    const std::optional<std::filesystem::path> file = loginItem_->file();
    notify(QString::fromLatin1(kNotificationTitle),
           QStringLiteral("Start at Login could not be changed (%1).")
               .arg(file ? QString::fromStdString(file->string()) : QStringLiteral("no home folder")));
  }
  startAtLoginItem_->setChecked(loginItem_->isEnabled());
}

void AppDelegate::installLiveScripts() { (void)installer_->installLiveScripts(); }

void AppDelegate::showMIDIHelper() { toggleMIDIHelper(); }

void AppDelegate::allNotesOff() { bridge_->midiManager().allNotesOff(); }

void AppDelegate::showMonitor() {
  // Made at the first opening: until then nothing of it exists, and the bridge records nothing.
  if (!monitorWindow_)
    monitorWindow_ = std::make_unique<MonitorWindow>(bridge_->trafficMonitor(), trafficClock);
  monitorWindow_->show();
  monitorWindow_->raise();
  monitorWindow_->activateWindow();
}

void AppDelegate::showItself() {
  std::vector<std::string> addressLines;
  for (const QAction* item : addressItems_) addressLines.push_back(item->text().toStdString());
  showRunningNotification(addressLines);
  if (fallbackWindow_) {
    fallbackWindow_->showNormal();
    fallbackWindow_->raise();
    fallbackWindow_->activateWindow();
  }
}

void AppDelegate::toggleMIDIHelper() {
  if (!midiHelperPopover_) return;
  if (isMidiHelperShown()) {
    midiHelperPopover_->hide();
    return;
  }
  midiHelperPopover_->adjustSize();
  const QRect anchor = midiHelperAnchor();
  QScreen* screen = QGuiApplication::screenAt(anchor.center());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(anchor.topLeft(), QSize(1, 1));
  midiHelperPopover_->move(popoverPosition(anchor, midiHelperPopover_->size(), area));
  midiHelperPopover_->show();
  midiHelperPopover_->raise();
  midiHelperPopover_->activateWindow();
}

QRect AppDelegate::midiHelperAnchor() const {
  if (fallbackWindow_) {
    if (QAbstractButton* button = fallbackWindow_->buttonFor(midiHelperItem_)) {
      return QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
    }
  }
  // A host that draws the icon itself gives no geometry: the click's place stands in for it.
  if (statusItem_) return trayPopupAnchor(statusItem_->geometry(), QCursor::pos());
  // No place for the icon: the top right corner of the screen.
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1, 1);
  return QRect(area.right(), area.top(), 1, 0);
}

QPoint AppDelegate::popoverPosition(const QRect& anchor, const QSize& size, const QRect& screen) {
  int x = anchor.left() + (anchor.width() - size.width()) / 2;
  // Under the icon; above it when the panel is at the bottom of the screen.
  int y = anchor.bottom() + 1;
  if (anchor.top() + anchor.height() / 2 > screen.top() + screen.height() / 2 &&
      anchor.top() - size.height() >= screen.top()) {
    y = anchor.top() - size.height();
  }
  x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
  y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
  return {x, y};
}

void AppDelegate::openDocumentation() {
  if (resourceDir_.empty()) return;
  const QString guide = QString::fromStdString((resourceDir_ / kGuidePath).string());
  if (!QFileInfo(guide).isFile()) return;
  const QUrl url = QUrl::fromLocalFile(guide);
  if (!url.isValid() || openUrl_(url)) return;
  // No browser to hand it to: the user can still open the file by its path.
  dialogs_->showAlert(AlertStyle::Informational, "No web browser could open the user guide.",
                      "Open this file in a web browser:\n" + guide.toStdString());
}

void AppDelegate::writeLogToFile() {
  // The file is written off the main thread; the answer comes back through the main queue.
  QPointer<AppDelegate> self(this);
  MainQueue* queue = &queue_;
  Debug::writeLogFile([self, queue](bool written, const std::filesystem::path& file) {
    queue->post([self, written, file] {
      if (self) self->logFileWritten(written, file);
    });
  });
}

void AppDelegate::logFileWritten(bool written, const std::filesystem::path& file) {
  if (file.empty()) {
    notify(QString::fromLatin1(kNotificationTitle), QStringLiteral("The log could not be written: %1.")
                                                        .arg(QString::fromLatin1(kNoDocumentsFolderReason)));
    return;
  }
  const QString path = QString::fromStdString(file.string());
  notify(
      QString::fromLatin1(kNotificationTitle),
      written
          ? QStringLiteral("Log written to %1").arg(path)
          : QStringLiteral("The log could not be written to %1; the program's output says why.").arg(path));
}

void AppDelegate::terminate() { QCoreApplication::quit(); }

}  // namespace vantora
