#pragma once
// Owner of the bridge and its face towards the controller: the controller-side
// server, the client towards the controller, the return path and the traffic log.

#include <memory>

#include "bridge/BridgeConfig.h"
#include "bridge/MidiPort.h"
#include "bridge/StatusDisplay.h"
#include "net/MainQueue.h"
#include "net/OSCClient.h"
#include "net/OSCServer.h"
#include "net/OSCServerDelegate.h"

namespace vantora {

class OSCMessagesManager;
class MIDIManager;

class OSCHandler final : public OSCServerDelegate {
 public:
  // midiPort: the MIDI service for the manager's MIDIManager (nullptr: the platform port).
  OSCHandler(MainQueue& queue, BridgeConfig config = {}, std::unique_ptr<MidiPort> midiPort = nullptr);
  ~OSCHandler() override;

  // Starts the manager (MIDI, local client and server), then the controller-side server; logs "INIT SERVER".
  // appDelegate may be nullptr (no status shown).
  void start(StatusDisplay* appDelegate);

  void sendBundle(const OSCBundlePtr& bundle);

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
  bool wantsBundles() const override { return false; }

 private:
  MainQueue& queue_;
  BridgeConfig config_;
  std::unique_ptr<OSCMessagesManager> oscMessagesManager_;
  std::unique_ptr<OSCServer> server_;
  std::unique_ptr<OSCClient> client_;
  StatusDisplay* appDelegate_ = nullptr;
};

}  // namespace vantora
