#pragma once
// Root of the running desktop program: the tray icon with its menu (or the
// fallback window), the MIDI helper panel and the bridge (BridgeRuntime, which owns the OSCHandler).

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/BridgeConfig.h"
#include "bridge/BridgeRuntime.h"
#include "bridge/MidiPort.h"
#include "bridge/ProgramOptions.h"
#include "bridge/StatusDisplay.h"
#include "services/DocumentsFolder.h"
#include "shell/RemoteScriptInstaller.h"
#include "shell/TrayAvailability.h"
#include "shell/VantoraIcon.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace vantora {

class ActivityLightDriver;
class DesktopNotifications;
class FallbackWindow;
class LoginItem;
class MonitorWindow;
class MainQueue;
class MidiHelperViewController;
class OSCHandler;
class BridgeRuntime;

enum class ShellMode { Tray, Window };

// What the program takes from the platform and tests replace.
struct AppDelegateParts {
  BridgeConfig bridge;                               // the fixed ports by default
  std::unique_ptr<MidiPort> midiPort;                // nullptr: the platform's MIDI port
  std::unique_ptr<InstallerDialogs> dialogs;         // nullptr: Qt dialogs
  std::optional<std::filesystem::path> resourceDir;  // nullopt: found next to the executable
  std::optional<ShellMode> mode;                     // nullopt: the tray where the desktop has one
  std::function<bool(const QUrl&)> openUrl;          // empty: the desktop's browser
  EnvironmentLookup environment;                     // empty: the process environment
};

class AppDelegate final : public QObject, public StatusDisplay {
  Q_OBJECT

 public:
  static constexpr const char* kNotificationTitle = "Vantora Desktop";
  static constexpr const char* kRunningText = "Vantora Desktop is running. You can connect Vantora Studio.";
  static constexpr const char* kNoTrayText =
      "vantora-desktop: this desktop has no system tray; showing the menu as a window.";
  static constexpr const char* kTrayAppearedText =
      "vantora-desktop: a system tray appeared; the menu moved from the window to the tray icon.";
  static constexpr const char* kGuidePath = "guide/index.html";
  static constexpr const char* kStartAtLogin = "Start at Login";
  // The problem line when the controller's port is taken (another copy of the program, usually).
  static QString notListeningText(std::int64_t port);

  // Creates the tray item (or window), the menu entries, the panel slot and the bridge, unstarted.
  AppDelegate(MainQueue& queue, const ProgramOptions& options, AppDelegateParts parts = {});
  ~AppDelegate() override;

  // The launch sequence: logging switch, bridge, menu, notification, icon, panel, IP discovery.
  void applicationDidFinishLaunching();

  // StatusDisplay: the connection logic sets the status here every tick.
  void setConnectionStatus(ConnectionStatus status) override;
  // StatusDisplay: a disabled line under the status per source; an empty text removes it.
  void showProblem(const std::string& source, const std::string& text) override;
  // StatusDisplay: the network line right under the status, its hint in the tooltip.
  void showNetwork(const std::optional<NetworkReading>& reading, const std::string& hint) override;

  ShellMode mode() const { return mode_; }
  // The kind of tray the icon lives in (None in the window, or when the mode was given).
  TrayKind trayKind() const { return trayKind_; }
  QMenu* menu() const { return menu_.get(); }
  QAction* connectionStatusItem() const { return connectionStatusItem_; }
  QAction* midiHelperItem() const { return midiHelperItem_; }
  QAction* startAtLoginItem() const { return startAtLoginItem_; }
  // The tray icon's variant for a connection status, with or without a problem shown: a
  // problem outranks the connection.
  static IconState iconStateFor(ConnectionStatus status, bool problemShown);
  // The connection status shown now, and the tray icon's variant and tooltip for it and the problems.
  ConnectionStatus connectionStatus() const { return connectionStatus_; }
  IconState iconState() const { return iconState_; }
  QString toolTip() const;
  QAction* allNotesOffItem() const { return allNotesOffItem_; }
  QAction* monitorItem() const { return monitorItem_; }
  // The network line in the menu, or nullptr while there is none.
  QAction* networkItem() const { return networkItem_; }
  MonitorWindow* monitorWindow() const { return monitorWindow_.get(); }
  // Whether the tray icon (or the fallback window's) shows the activity light now.
  bool activityLightShown() const { return activityLit_; }
  QAction* midiSourceItem() const { return midiSourceItem_; }
  QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
  FallbackWindow* fallbackWindow() const { return fallbackWindow_.get(); }
  MidiHelperViewController* midiHelper() const { return midiHelperPopover_.get(); }
  bool isMidiHelperShown() const;
  OSCHandler& oscHandler() const;
  BridgeRuntime& bridge() const { return *bridge_; }
  const std::filesystem::path& resourceDir() const { return resourceDir_; }
  // Every notification given so far (title, text), in order.
  const std::vector<std::pair<QString, QString>>& notifications() const { return notifications_; }

  // A second copy was started: remind the user of this one (notification, window raised).
  void showItself();

  // Top-left corner for a panel of the given size under anchor, kept inside screen.
  static QPoint popoverPosition(const QRect& anchor, const QSize& size, const QRect& screen);

 public slots:
  void menuWillOpen();
  void installLiveScripts();
  // The "MIDI Helper" entry's action: shows the panel, or hides it when it is shown.
  void showMIDIHelper();
  void allNotesOff();
  // The "Monitor" entry's action: shows the live monitor, made at its first opening.
  void showMonitor();
  void openDocumentation();
  void writeLogToFile();
  // The writer's answer, on the main thread: a notification naming the file.
  void logFileWritten(bool written, const std::filesystem::path& file);
  void terminate();

 private:
  void buildMenu();
  void showRunningNotification(const std::vector<std::string>& addressLines);
  void showAddressLines(const std::vector<std::string>& lines);
  void reportUnboundPorts(const std::vector<UnboundPort>& unbound);
  void setStartAtLogin(bool enabled);
  void refreshStateDisplay();
  // Puts the icon of the current state on the tray, lit or not.
  void drawTrayIcon();
  void showActivityLight(bool lit);
  QAction* newInfoLine(const QString& text);
  void toggleMIDIHelper();
  void notify(const QString& title, const QString& text);
  QRect midiHelperAnchor() const;
  // A tray appeared after start: the menu leaves the window for a tray icon.
  void moveToTray(TrayKind kind);
  void attachStatusItem();
  // A StatusNotifierItem host draws the menu and the notifications itself.
  void adaptToTrayHost();

  // Field order follows construction order; the bridge is destroyed first.
  ConnectionStatus connectionStatus_ = ConnectionStatus::Ready;
  MainQueue& queue_;
  ProgramOptions options_;
  TrayKind trayKind_;
  ShellMode mode_;
  std::filesystem::path resourceDir_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> statusItem_;
  QAction* connectionStatusItem_ = nullptr;  // owned by this (QObject child)
  QAction* midiHelperItem_ = nullptr;        // owned by this (QObject child)
  // Information lines right under the status line: problems first, then where to connect;
  // infoEnd_ is the separator after them. All owned by this (QObject children).
  std::vector<std::pair<std::string, QAction*>> problemItems_;
  std::vector<QAction*> addressItems_;
  QAction* infoEnd_ = nullptr;
  QAction* startAtLoginItem_ = nullptr;  // owned by this (QObject child)
  IconState iconState_ = IconState::Waiting;
  std::function<bool(const QUrl&)> openUrl_;
  std::unique_ptr<LoginItem> loginItem_;
  InstallerDialogs* dialogs_ = nullptr;  // owned by installer_
  QAction* allNotesOffItem_ = nullptr;   // owned by the menu
  QAction* monitorItem_ = nullptr;       // owned by the menu
  QAction* networkItem_ = nullptr;       // owned by this; nullptr while there is no line
  QString networkHint_;
  bool activityLit_ = false;
  // What the tray shows now, so that only a change is drawn; the icons drawn so far.
  IconState trayIconState_ = IconState::Waiting;
  bool trayIconLit_ = false;
  bool trayIconDrawn_ = false;
  std::map<std::pair<IconState, bool>, QIcon> trayIcons_;
  QAction* midiSourceItem_ = nullptr;  // owned by this: "MIDI: Vantora Studio (JACK)"
  std::unique_ptr<MidiHelperViewController> midiHelperPopover_;
  std::unique_ptr<FallbackWindow> fallbackWindow_;
  std::unique_ptr<RemoteScriptInstaller> installer_;
  std::vector<std::pair<QString, QString>> notifications_;
  // Watches for a tray while the window stands in for it (when the mode was not given).
  std::unique_ptr<TrayAvailability> trayAvailability_;
  DesktopNotifications* desktopNotifications_ = nullptr;  // owned by this (QObject child)
  std::unique_ptr<BridgeRuntime> bridge_;
  // After the bridge: they go before it, the monitor window reading the bridge's monitor.
  std::unique_ptr<ActivityLightDriver> activityLight_;
  std::unique_ptr<MonitorWindow> monitorWindow_;
};

}  // namespace vantora
