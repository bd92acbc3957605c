#pragma once
// Root of the running desktop program: the tray icon with its menu (or the
// fallback window), the MIDI helper panel and the bridge (BridgeRuntime, which owns the OSCHandler).

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <filesystem>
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
#include "shell/RemoteScriptInstaller.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace vantora {

class FallbackWindow;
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
};

class AppDelegate final : public QObject, public StatusDisplay {
  Q_OBJECT

 public:
  static constexpr const char* kNotificationTitle = "Vantora Desktop";
  static constexpr const char* kRunningText = "Vantora Desktop is running. You can connect Vantora Studio.";
  static constexpr const char* kNoTrayText =
      "vantora-desktop: this desktop has no system tray; showing the menu as a window.";
  static constexpr const char* kGuidePath = "guide/index.html";

  // Creates the tray item (or window), the menu entries, the panel slot and the bridge, unstarted.
  AppDelegate(MainQueue& queue, const ProgramOptions& options, AppDelegateParts parts = {});
  ~AppDelegate() override;

  // The launch sequence: logging switch, bridge, menu, notification, icon, panel, IP discovery.
  void applicationDidFinishLaunching();

  // StatusDisplay: the connection logic writes the status line here every tick.
  void setConnectionStatus(const std::string& title) override;

  ShellMode mode() const { return mode_; }
  QMenu* menu() const { return menu_.get(); }
  QAction* connectionStatusItem() const { return connectionStatusItem_; }
  QAction* midiHelperItem() const { return midiHelperItem_; }
  QAction* allNotesOffItem() const { return allNotesOffItem_; }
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
  void showMIDIHelper();
  void allNotesOff();
  void openDocumentation();
  void writeLogToFile();
  void terminate();

 private:
  void buildMenu();
  void showRunningNotification();
  void reportUnboundPorts(const std::vector<UnboundPort>& unbound);
  void toggleMIDIHelper();
  void notify(const QString& title, const QString& text);
  QRect midiHelperAnchor() const;

  // Field order follows construction order; the bridge is destroyed first.
  const QString statusReady_ = QString::fromLatin1(kStatusReady);
  const QString statusConnected_ = QString::fromLatin1(kStatusConnected);
  const QString statusDisconnected_ = QString::fromLatin1(kStatusDisconnected);
  MainQueue& queue_;
  ProgramOptions options_;
  ShellMode mode_;
  std::filesystem::path resourceDir_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> statusItem_;
  QAction* connectionStatusItem_ = nullptr;  // owned by this (QObject child)
  QAction* midiHelperItem_ = nullptr;        // owned by this (QObject child)
  QAction* allNotesOffItem_ = nullptr;       // owned by the menu
  QAction* midiSourceItem_ = nullptr;        // owned by the menu: "MIDI: Vantora Studio (JACK)"
  std::unique_ptr<MidiHelperViewController> midiHelperPopover_;
  std::unique_ptr<FallbackWindow> fallbackWindow_;
  std::unique_ptr<RemoteScriptInstaller> installer_;
  std::vector<std::pair<QString, QString>> notifications_;
  std::unique_ptr<BridgeRuntime> bridge_;
};

}  // namespace vantora
