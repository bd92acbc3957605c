#include "shell/AppDelegate.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QUrl>
#include <algorithm>
#include <cstdio>

#include "bridge/MIDIManager.h"
#include "bridge/OSCHandler.h"
#include "bridge/OSCMessagesManager.h"
#include "services/Debug.h"
#include "shell/FallbackWindow.h"
#include "shell/MidiHelperViewController.h"
#include "shell/QtInstallerDialogs.h"
#include "shell/ResourceLocator.h"
#include "shell/VantoraIcon.h"

namespace vantora {

namespace {

ShellMode chooseMode(const std::optional<ShellMode>& requested) {
  if (requested) return *requested;
  return QSystemTrayIcon::isSystemTrayAvailable() ? ShellMode::Tray : ShellMode::Window;
}

}  // namespace

AppDelegate::AppDelegate(MainQueue& queue, const ProgramOptions& options, AppDelegateParts parts)
    : queue_(queue),
      options_(options),
      mode_(chooseMode(parts.mode)),
      resourceDir_(parts.resourceDir ? *parts.resourceDir : findResourceDir()),
      menu_(std::make_unique<QMenu>()),
      connectionStatusItem_(new QAction(this)),
      midiHelperItem_(new QAction(this)) {
  if (mode_ == ShellMode::Tray) statusItem_ = std::make_unique<QSystemTrayIcon>();
  auto dialogs = parts.dialogs ? std::move(parts.dialogs) : std::make_unique<QtInstallerDialogs>();
  installer_ = std::make_unique<RemoteScriptInstaller>(resourceDir_, std::move(dialogs));
  bridge_ = std::make_unique<BridgeRuntime>(queue_, std::move(parts.bridge), std::move(parts.midiPort));
}

AppDelegate::~AppDelegate() {
  // The bridge goes first: its receive threads post to the queue and its manager
  // holds a plain pointer to this status display.
  bridge_.reset();
  if (fallbackWindow_) fallbackWindow_->disconnect(this);
  midiHelperPopover_.reset();
  fallbackWindow_.reset();
  statusItem_.reset();
}

void AppDelegate::applicationDidFinishLaunching() {
  const BridgeStartReport report = bridge_->start(this, options_.debug);
  buildMenu();
  reportUnboundPorts(report.unboundPorts);
  showRunningNotification();
  const QIcon icon = vantoraIcon();
  menu_->setIcon(icon);
  if (statusItem_) {
    if (!icon.isNull()) statusItem_->setIcon(icon);
    statusItem_->setToolTip(QStringLiteral("Vantora Desktop"));
    statusItem_->show();
  }
  midiHelperPopover_ = makeMidiHelperController(&bridge_->midiManager());
  if (mode_ == ShellMode::Window) {
    std::printf("%s\n", kNoTrayText);
    std::fflush(stdout);
    fallbackWindow_ = std::make_unique<FallbackWindow>(menu_.get());
    fallbackWindow_->setWindowIcon(icon);
    // The window is the program here: closing it quits.
    connect(fallbackWindow_.get(), &FallbackWindow::closed, this, &AppDelegate::terminate);
    for (const auto& [title, text] : notifications_) fallbackWindow_->showNotice(title, text);
    fallbackWindow_->show();
  }
}

void AppDelegate::buildMenu() {
  connectionStatusItem_->setText(statusReady_);
  connectionStatusItem_->setEnabled(false);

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
  midiSourceItem_ =
      menu_->addAction(QString::fromStdString(midiSourceLine(bridge_->midiManager().backendName())));
  midiSourceItem_->setEnabled(false);
  menu_->addSeparator();
  addEntry(QStringLiteral("Install Ableton Live remote scripts"),
           QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I), &AppDelegate::installLiveScripts);
  menu_->addAction(midiHelperItem_);
  allNotesOffItem_ = addEntry(QStringLiteral("All Notes Off"), QKeySequence(), &AppDelegate::allNotesOff);
  addEntry(QStringLiteral("Documentation"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D),
           &AppDelegate::openDocumentation);
  if (Debug::debugMode) {
    menu_->addSeparator();
    addEntry(QStringLiteral("Write log to file"), QKeySequence(Qt::CTRL | Qt::Key_W),
             &AppDelegate::writeLogToFile);
  }
  menu_->addSeparator();
  addEntry(QStringLiteral("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), &AppDelegate::terminate);

  connect(menu_.get(), &QMenu::aboutToShow, this, &AppDelegate::menuWillOpen);
  if (statusItem_) {
    statusItem_->setContextMenu(menu_.get());
    // A left click opens the same menu, as a menu-bar item does.
    connect(statusItem_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
              if (reason != QSystemTrayIcon::Trigger || menu_->isVisible()) return;
              const QRect icon = statusItem_->geometry();
              menu_->popup(icon.isEmpty() ? QCursor::pos() : QPoint(icon.left(), icon.bottom() + 1));
            });
  }
}

void AppDelegate::reportUnboundPorts(const std::vector<UnboundPort>& unbound) {
  // The bridge has printed its lines; the user also gets a notification per port.
  for (const UnboundPort& endpoint : unbound) {
    notify(
        QString::fromLatin1(kNotificationTitle),
        QStringLiteral("UDP port %1 (%2) is in use by another program; close it and restart Vantora Desktop.")
            .arg(endpoint.port)
            .arg(QString::fromStdString(endpoint.role)));
  }
}

OSCHandler& AppDelegate::oscHandler() const { return bridge_->oscHandler(); }

void AppDelegate::showRunningNotification() {
  notify(QString::fromLatin1(kNotificationTitle), QString::fromLatin1(kRunningText));
}

void AppDelegate::notify(const QString& title, const QString& text) {
  notifications_.emplace_back(title, text);
  if (fallbackWindow_) fallbackWindow_->showNotice(title, text);
  if (!statusItem_) return;
  // Delivered once the icon is in the tray: a balloon needs the icon's place.
  QPointer<QSystemTrayIcon> item = statusItem_.get();
  QMetaObject::invokeMethod(
      this,
      [item, title, text] {
        if (item && item->isVisible()) item->showMessage(title, text, QSystemTrayIcon::Information);
      },
      Qt::QueuedConnection);
}

void AppDelegate::setConnectionStatus(const std::string& title) {
  connectionStatusItem_->setText(QString::fromStdString(title));
}

bool AppDelegate::isMidiHelperShown() const { return midiHelperPopover_ && midiHelperPopover_->isVisible(); }

void AppDelegate::menuWillOpen() {
  if (isMidiHelperShown()) midiHelperPopover_->hide();
}

void AppDelegate::installLiveScripts() { (void)installer_->installLiveScripts(); }

void AppDelegate::showMIDIHelper() { toggleMIDIHelper(); }

void AppDelegate::allNotesOff() { bridge_->midiManager().allNotesOff(); }

void AppDelegate::showItself() {
  showRunningNotification();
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
    if (QPushButton* button = fallbackWindow_->buttonFor(midiHelperItem_)) {
      return QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
    }
  }
  if (statusItem_) {
    const QRect geometry = statusItem_->geometry();
    if (geometry.isValid() && !geometry.isEmpty()) return geometry;
  }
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
  if (url.isValid()) QDesktopServices::openUrl(url);
}

void AppDelegate::writeLogToFile() { Debug::writeLogFile(); }

void AppDelegate::terminate() { QCoreApplication::quit(); }

}  // namespace vantora
