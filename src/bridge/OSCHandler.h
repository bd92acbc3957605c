#pragma once
// Owner of the bridge and its face towards the controller: the controller-side
// server, the client towards the controller, the return path and the traffic log.

#include <memory>
#include <string>

#include "bridge/StatusDisplay.h"
#include "net/OSCClient.h"
#include "net/OSCServer.h"
#include "net/OSCServerDelegate.h"

namespace vantora {

class OSCMessagesManager;
class MIDIManager;
class TrafficMonitor;

// The bridge's three fixed endpoints, bound by the bridge's owner and started by the objects
// that keep them. Nothing they receive is delivered before its keeper starts it.
struct BridgeEndpoints {
  std::unique_ptr<OSCServer> controllerServer;  // from the controller: the handler's server
  std::unique_ptr<OSCClient> localClient;       // to the local peer: the manager's
  std::unique_ptr<OSCServer> localServer;       // from the local peer: the manager's
};

class OSCHandler final : public OSCServerDelegate {
 public:
  // oscMessagesManager: the router and connection logic, never nullptr; unstarted.
  explicit OSCHandler(std::unique_ptr<OSCMessagesManager> oscMessagesManager);
  ~OSCHandler() override;

  // Starts the manager (MIDI, local client and server), then the controller-side server; logs "INIT SERVER".
  // appDelegate may be nullptr (no status shown); every endpoint is given.
  void start(StatusDisplay* appDelegate, BridgeEndpoints endpoints);

  void sendBundle(const OSCBundlePtr& bundle);
  // The live monitor told of what comes in and goes out (nullptr: none). Owned by the bridge,
  // which sets it before start.
  void setTrafficMonitor(TrafficMonitor* monitor);

  OSCMessagesManager& oscMessagesManager() { return *oscMessagesManager_; }
  MIDIManager& midiManager();
  OSCServer* server() { return server_.get(); }
  OSCClient* client() { return client_.get(); }
  void setClient(std::unique_ptr<OSCClient> client) { client_ = std::move(client); }
  StatusDisplay* appDelegate() const { return appDelegate_; }

  // OSCServerDelegate (the controller-side server)
  void didReceiveData(const Bytes& data) override;
  void didReceiveBundle(const OSCBundlePtr& bundle) override;
  void didReceiveMessage(const OSCMessagePtr& message) override;
  // The road of nearly every datagram: routed in place, built into a message only for the log.
  void didReadMessage(const OSCMessageView& message) override;
  bool wantsBundles() const override { return false; }
  void didDropDatagram(std::size_t bytes, DropReason reason) override;

 private:
  std::unique_ptr<OSCMessagesManager> oscMessagesManager_;
  std::unique_ptr<OSCServer> server_;
  std::unique_ptr<OSCClient> client_;
  StatusDisplay* appDelegate_ = nullptr;
  TrafficMonitor* monitor_ = nullptr;
  // "relayed to 127.0.0.1:9004" for the local peer it names, built again only when that changes.
  std::string relayedOutcome_;
  std::string relayedHost_;
  int relayedPort_ = -1;

  // Routes what came (the shared message, or the view over the received bytes) and lists it
  // with what became of it.
  template <class Message>
  void monitorRoute(const Message& message);
};

}  // namespace vantora
