#include "bridge/OSCHandler.h"

#include <type_traits>

#include "bridge/MIDIManager.h"
#include "bridge/OSCMessagesManager.h"
#include "bridge/TrafficMonitor.h"
#include "osc/OSCDecoder.h"
#include "services/Debug.h"

namespace vantora {

OSCHandler::OSCHandler(std::unique_ptr<OSCMessagesManager> oscMessagesManager)
    : oscMessagesManager_(std::move(oscMessagesManager)) {}

OSCHandler::~OSCHandler() {
  // The controller-side server goes first, so no callback reaches a half-destroyed handler.
  server_.reset();
  oscMessagesManager_.reset();
  client_.reset();
}

MIDIManager& OSCHandler::midiManager() { return oscMessagesManager_->midiManager(); }

void OSCHandler::start(StatusDisplay* appDelegate, BridgeEndpoints endpoints) {
  appDelegate_ = appDelegate;
  // The MIDI output and the local endpoints are ready before the first controller message can arrive.
  oscMessagesManager_->start(this, std::move(endpoints.localClient), std::move(endpoints.localServer));
  server_ = std::move(endpoints.controllerServer);
  server_->setDelegate(this);
  server_->start();
  Debug::log("INIT SERVER");
}

void OSCHandler::setTrafficMonitor(TrafficMonitor* monitor) {
  monitor_ = monitor;
  oscMessagesManager_->setTrafficMonitor(monitor);
}

void OSCHandler::sendBundle(const OSCBundlePtr& bundle) {
  if (!bundle) return;
  if (client_) client_->send(*bundle);
  if (monitor_ != nullptr && monitor_->enabled() && client_)
    monitor_->sentBundle(trafficClock(), bundle->elements().size(), client_->address(),
                         static_cast<int>(client_->port()));
  Debug::log("BUNDLE SENT");
  if (!Debug::debugMode) return;  // descriptions cost time; build them only for the log
  for (const OSCElementPtr& element : bundle->elements()) {
    // Nested bundles travel inside the whole but are not listed.
    if (const auto* message = dynamic_cast<const OSCMessage*>(element.get()))
      Debug::log("MESSAGE SENT      |   " + message->description());
  }
}

void OSCHandler::didReceiveData(const Bytes&) {}

void OSCHandler::didReceiveBundle(const OSCBundlePtr&) {
  // Bundles from the controller are dropped whole.
}

void OSCHandler::didReceiveMessage(const OSCMessagePtr& message) {
  if (!message) return;
  // While the monitor is closed the note path pays this one test.
  if (monitor_ != nullptr && monitor_->enabled()) {
    monitorRoute(*message);
  } else {
    oscMessagesManager_->route(*message);
  }
  if (Debug::debugMode) Debug::log("MESSAGE RECEIVED   |   " + message->description());
}

void OSCHandler::didReadMessage(const OSCMessageView& message) {
  // While the monitor is closed and the log is off the note path pays these two tests and
  // builds nothing. The monitor keeps the message's bytes; only the log builds the message.
  const bool monitoring = monitor_ != nullptr && monitor_->enabled();
  if (monitoring) {
    monitorRoute(message);
  } else {
    oscMessagesManager_->route(message);
  }
  if (Debug::debugMode)
    if (const OSCMessagePtr built = decodeMessage(message))
      Debug::log("MESSAGE RECEIVED   |   " + built->description());
}

namespace {

std::string_view addressOf(const OSCMessage& message) { return message.address().string(); }
std::string_view addressOf(const OSCMessageView& message) { return message.address(); }

}  // namespace

template <class Message>
void OSCHandler::monitorRoute(const Message& message) {
  // A connection message is listed before the reply it brings, so the list reads in order.
  const std::string_view address = addressOf(message);
  const char* connection = nullptr;
  if (address == OSCMessagesManager::kCheckAddress) {
    connection = "connection check";
  } else if (address == OSCMessagesManager::kInitAddress || address == OSCMessagesManager::kPingAddress) {
    connection = "handshake";
  } else if (address == OSCMessagesManager::kCloseAddress) {
    connection = "close (the status follows the checks)";
  }
  if (connection != nullptr) {
    monitor_->received(trafficClock(), message, connection);
    oscMessagesManager_->route(message);
    return;
  }
  const MIDIManager& midi = oscMessagesManager_->midiManager();
  const std::uint64_t handedBefore = midi.messagesHanded();
  const RouteResult result = oscMessagesManager_->route(message);
  std::string outcome;
  if (result == RouteResult::Midi) {
    if (midi.messagesHanded() == handedBefore) {
      outcome = "not sent: arguments missing or out of range";
    } else if constexpr (std::is_same_v<Message, OSCMessageView>) {
      // The note path: the bytes are kept and written out only if the line is shown.
      monitor_->receivedMidi(trafficClock(), message, midi.lastMessage(), midi.lastMessageDelivered());
      return;
    } else {
      outcome = TrafficMonitor::midiOutcome(midi.lastMessage());
      if (!midi.lastMessageDelivered()) outcome += TrafficMonitor::kNotDelivered;
    }
  } else if (result == RouteResult::Relayed) {
    if (const OSCClient* local = oscMessagesManager_->localClient()) {
      const int port = static_cast<int>(local->port());
      if (local->address() != relayedHost_ || port != relayedPort_) {
        relayedHost_ = local->address();
        relayedPort_ = port;
        relayedOutcome_ = TrafficMonitor::relayedOutcome(relayedHost_, relayedPort_);
      }
      monitor_->received(trafficClock(), message, relayedOutcome_);
      return;
    }
  } else if (result == RouteResult::NotRelayed) {
    outcome = "not relayed: no local peer";
  }
  monitor_->received(trafficClock(), message, outcome);
}

void OSCHandler::didDropDatagram(std::size_t bytes, DropReason reason) {
  if (monitor_ == nullptr || !monitor_->enabled()) return;
  monitor_->dropped(trafficClock(), bytes,
                    reason == DropReason::TooLong ? "too long" : "over its sender's share");
}

}  // namespace vantora
