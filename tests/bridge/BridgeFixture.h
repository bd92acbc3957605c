#pragma once
// A whole bridge on loopback for the tests of its connection and of what it shows: the manual
// queue is its clock, a recording MIDI port, peers for the controller and the local peer, and one
// network interface, eth0 at 192.168.1.20.

#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/socket.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "BridgeTestSupport.h"
#include "LogLines.h"
#include "bridge/BridgeRuntime.h"
#include "bridge/OSCHandler.h"
#include "services/Debug.h"
#include "services/IPManager.h"

namespace vantora::test {

class BridgeFixture : public ::testing::Test {
 protected:
  BridgeFixture() {
    IPManager::cachedAddress.reset();
    IPManager::setInterfaceSource([] {
      return std::optional<std::vector<InterfaceEntry>>({{"eth0", AF_INET, "192.168.1.20", IFF_UP}});
    });
    BridgeConfig config;
    config.controllerServerPort = freeUdpPort();
    config.controllerClientPort = controller_.port();
    config.localServerPort = freeUdpPort();
    config.localClientPort = localPeer_.port();
    config.now = [this] { return queue_.now(); };
    bridge_ = std::make_unique<BridgeRuntime>(queue_, config, std::make_unique<RecordingMidiPort>(midi_));
    bridge_->start(&status_);
    IPManager::getIPAddress();  // fills the cache, so the logs below hold the bridge's own lines only
    Debug::logBuffer.clear();
  }
  ~BridgeFixture() override {
    bridge_.reset();
    IPManager::setInterfaceSource({});
    IPManager::cachedAddress.reset();
  }

  // A message from the controller, as the server hands it on.
  void receive(const char* address, std::vector<OSCArgument> arguments = {}) {
    handler().didReceiveMessage(
        std::make_shared<OSCMessage>(OSCAddressPattern(address), std::move(arguments)));
  }
  void init() { receive("/travonel/init/network", {OSCValue(std::string("127.0.0.1"))}); }
  OSCHandler& handler() { return bridge_->oscHandler(); }

  ScopedDebugLog debug_;
  ManualMainQueue queue_;
  StatusRecorder status_{queue_};
  UdpPeer controller_;
  UdpPeer localPeer_;
  std::shared_ptr<MidiLog> midi_ = std::make_shared<MidiLog>();
  std::unique_ptr<BridgeRuntime> bridge_;
};

}  // namespace vantora::test
