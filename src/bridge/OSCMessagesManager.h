#pragma once
// Routing of the controller's messages (MIDI, connection, relay to the local peer)
// and the connection with the controller: handshake replies, check replies and the
// once-a-second status. Also the return path from the local peer. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "bridge/BridgeConfig.h"
#include "bridge/ConnectionStatus.h"
#include "bridge/NetworkQuality.h"
#include "net/HostResolver.h"
#include "net/MainQueue.h"
#include "net/OSCClient.h"
#include "net/OSCServer.h"
#include "net/OSCServerDelegate.h"

namespace vantora {

class OSCHandler;
class MIDIManager;
class TrafficMonitor;

// What route() made of a controller message; the live monitor says it beside the message.
enum class RouteResult { Midi, Check, Handshake, Close, Relayed, NotRelayed };

class OSCMessagesManager final : public OSCServerDelegate {
 public:
  static constexpr const char* kCheckAddress = "/travonel/check/network";
  static constexpr const char* kInitAddress = "/travonel/init/network";
  static constexpr const char* kPingAddress = "/travonel/ping/network";
  static constexpr const char* kCloseAddress = "/travonel/close/network";
  static constexpr const char* kInitReplyAddress = "/travonel_desktop/init/network";
  static constexpr const char* kPingReplyAddress = "/travonel_desktop/ping/network";
  static constexpr const char* kCheckReplyAddress = "/travonel_desktop/check/network";
  static constexpr double kCheckInterval = 1.0;    // seconds between status ticks
  static constexpr double kConnectedWithin = 2.0;  // a check at most this old means connected

  // midiManager: the MIDI output, never nullptr. Nothing is opened until start().
  OSCMessagesManager(MainQueue& queue, BridgeConfig config, std::unique_ptr<MIDIManager> midiManager);
  ~OSCMessagesManager() override;
  OSCMessagesManager(const OSCMessagesManager&) = delete;
  OSCMessagesManager& operator=(const OSCMessagesManager&) = delete;

  // Sets up the MIDI output, then takes the local client and the local server, and starts the
  // server with this manager as its delegate.
  void start(OSCHandler* handler, std::unique_ptr<OSCClient> localClient,
             std::unique_ptr<OSCServer> localServer);

  // One message from the controller: MIDI, connection, or passed on to the local peer.
  RouteResult route(const OSCMessage& message);
  // The same, read in place over the received bytes: MIDI arguments are read where they lie and
  // a message for the local peer leaves as those bytes, so neither allocates.
  RouteResult route(const OSCMessageView& message);
  // The live monitor told of what goes out (nullptr: none). Owned by the bridge.
  void setTrafficMonitor(TrafficMonitor* monitor) { monitor_ = monitor; }
  // How steadily the checks arrive; its line goes to the status display.
  const NetworkQuality& networkQuality() const { return quality_; }

  // Names the controller from argument 0 of an init or ping; the first one starts the check timer.
  void connectController(const OSCMessage& message);
  void sendHandshakeReply(const std::string& replyAddress);
  void sendCheckReply();
  // The check timer's action: shows Connected or Disconnected, and releases the notes still on
  // when the status turns Disconnected.
  void check();
  // A message from the local peer, on its way to the controller.
  void relayToController(const OSCMessage& message);

  OSCHandler* oscHandler() const { return oscHandler_; }
  MIDIManager& midiManager() { return *midiManager_; }
  OSCServer* localServer() { return localServer_.get(); }
  OSCClient* localClient() { return localClient_.get(); }
  bool hasCheckTimer() const { return checkTimer_ != nullptr; }
  double lastCheckTime() const { return lastCheckTime_; }

  // OSCServerDelegate (the local server)
  void didReceiveData(const Bytes& data) override;
  void didReceiveBundle(const OSCBundlePtr& bundle) override;
  void didReceiveMessage(const OSCMessagePtr& message) override;
  // Passes the local peer's message on to the controller as the bytes that came.
  void didReadMessage(const OSCMessageView& message) override;

 private:
  // The one table of addresses behind both kinds of route.
  template <class Message>
  RouteResult routeBy(const Message& message);
  double now() const;
  void handleCheck();
  // Aims the controller client at a resolved address, unless it names more than one host.
  void aimControllerClient(const std::string& named, const std::string& dotted);
  // The network line to the display after each check and tick; the log gets each change of state.
  void showNetwork();
  // A message sent to the controller, for the live monitor while it records.
  void monitorSent(const OSCMessage& message);

  MainQueue& queue_;
  BridgeConfig config_;
  OSCHandler* oscHandler_ = nullptr;
  std::unique_ptr<MIDIManager> midiManager_;
  std::unique_ptr<OSCServer> localServer_;
  std::unique_ptr<OSCClient> localClient_;
  std::unique_ptr<RepeatingTimer> checkTimer_;
  double lastCheckTime_ = 0.0;
  std::unique_ptr<HostResolver> resolver_;            // the controller's address, never on the main thread
  ConnectionStatus shown_ = ConnectionStatus::Ready;  // what the last tick showed
  NetworkQuality quality_;
  std::optional<NetworkState> loggedState_;  // the network line's state as last logged
  TrafficMonitor* monitor_ = nullptr;
};

}  // namespace vantora
