#include "bridge/OSCMessagesManager.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "bridge/MIDIManager.h"
#include "bridge/OSCHandler.h"
#include "bridge/StatusDisplay.h"
#include "bridge/TrafficMonitor.h"
#include "net/DestinationCheck.h"
#include "osc/OSCDecoder.h"
#include "services/Debug.h"
#include "services/IPManager.h"

namespace vantora {
namespace {

constexpr const char* kMessageSent = "MESSAGE SENT      |   ";

// The integer arguments at positions 0..N-1, or nothing if any of them is missing,
// nil or of another kind. Arguments beyond N are ignored.
template <std::size_t N>
std::optional<std::array<std::int64_t, N>> integerArguments(const OSCMessage& message) {
  const auto& arguments = message.arguments();
  if (arguments.size() < N) return std::nullopt;
  std::array<std::int64_t, N> values{};
  for (std::size_t i = 0; i < N; ++i) {
    const OSCArgument& slot = arguments[i];
    if (!slot) return std::nullopt;
    const auto* value = std::get_if<std::int64_t>(&*slot);
    if (value == nullptr) return std::nullopt;
    values[i] = *value;
  }
  return values;
}

// On the wire an integer argument is "i"; a nil or any other tag is not one.
template <std::size_t N>
std::optional<std::array<std::int32_t, N>> integerArguments(const OSCMessageView& message) {
  return message.template integers<N>();
}

std::string_view addressOf(const OSCMessage& message) { return message.address().string(); }
std::string_view addressOf(const OSCMessageView& message) { return message.address(); }

}  // namespace

OSCMessagesManager::OSCMessagesManager(MainQueue& queue, BridgeConfig config,
                                       std::unique_ptr<MIDIManager> midiManager)
    : queue_(queue), config_(std::move(config)), midiManager_(std::move(midiManager)) {
  lastCheckTime_ = now();
  resolver_ = std::make_unique<HostResolver>(
      queue_, [this](const std::string& host, const std::optional<std::string>& dotted) {
        if (oscHandler_ == nullptr) return;
        if (dotted) {
          aimControllerClient(host, *dotted);
        } else {
          Debug::log("Controller address " + host + " does not resolve");
        }
      });
}

OSCMessagesManager::~OSCMessagesManager() {
  resolver_.reset();  // a lookup still running answers no one
  if (checkTimer_) checkTimer_->stop();
  checkTimer_.reset();
  localServer_.reset();  // stops reading before its delegate goes away
  localClient_.reset();
}

double OSCMessagesManager::now() const {
  if (config_.now) return config_.now();
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

void OSCMessagesManager::start(OSCHandler* handler, std::unique_ptr<OSCClient> localClient,
                               std::unique_ptr<OSCServer> localServer) {
  oscHandler_ = handler;
  midiManager_->setup();
  localClient_ = std::move(localClient);
  localServer_ = std::move(localServer);
  localServer_->setDelegate(this);
  localServer_->start();
}

RouteResult OSCMessagesManager::route(const OSCMessage& message) { return routeBy(message); }

RouteResult OSCMessagesManager::route(const OSCMessageView& message) { return routeBy(message); }

template <class Message>
RouteResult OSCMessagesManager::routeBy(const Message& message) {
  const std::string_view address = addressOf(message);
  if (address == kCheckAddress) {
    handleCheck();
    return RouteResult::Check;
  } else if (address == kInitAddress || address == kPingAddress) {
    // Rare: the connection reads a text argument from the shared message.
    if constexpr (std::is_same_v<Message, OSCMessageView>) {
      if (OSCMessagePtr built = decodeMessage(message)) connectController(*built);
    } else {
      connectController(message);
    }
    sendHandshakeReply(address == kInitAddress ? kInitReplyAddress : kPingReplyAddress);
    return RouteResult::Handshake;
  } else if (address == kCloseAddress) {
    // The status follows the checks alone.
    return RouteResult::Close;
  } else if (address == "/live/midi/note_on") {
    if (auto a = integerArguments<3>(message)) midiManager_->sendNoteOn((*a)[0], (*a)[1], (*a)[2]);
  } else if (address == "/live/midi/note_off") {
    if (auto a = integerArguments<3>(message)) midiManager_->sendNoteOff((*a)[0], (*a)[1], (*a)[2]);
  } else if (address == "/live/midi/pitch_bend") {
    if (auto a = integerArguments<2>(message)) midiManager_->sendPitchBend((*a)[0], (*a)[1]);
  } else if (address == "/live/midi/polyphonic_pressure") {
    if (auto a = integerArguments<3>(message))
      midiManager_->sendPolyphonicPressure((*a)[0], (*a)[1], (*a)[2]);
  } else if (address == "/live/midi/channel_pressure") {
    if (auto a = integerArguments<2>(message)) midiManager_->sendChannelPressure((*a)[0], (*a)[1]);
  } else if (address == "/live/midi/channel_timbre") {
    // Timbre is MPE's "slide": control change 74.
    if (auto a = integerArguments<2>(message)) midiManager_->sendControlChange((*a)[0], 74, (*a)[1]);
  } else if (address == "/live/midi/control_change") {
    if (auto a = integerArguments<3>(message)) midiManager_->sendControlChange((*a)[0], (*a)[1], (*a)[2]);
  } else if (localClient_) {
    if constexpr (std::is_same_v<Message, OSCMessageView>) {
      localClient_->sendBytes(message.bytes());  // exactly what came
    } else {
      localClient_->send(message);
    }
    return RouteResult::Relayed;
  } else {
    return RouteResult::NotRelayed;
  }
  return RouteResult::Midi;
}

void OSCMessagesManager::handleCheck() {
  lastCheckTime_ = now();
  quality_.addCheck(lastCheckTime_);
  showNetwork();
  sendCheckReply();
}

void OSCMessagesManager::showNetwork() {
  if (oscHandler_ == nullptr) return;
  const std::optional<NetworkReading>& reading = quality_.reading();
  if (StatusDisplay* display = oscHandler_->appDelegate()) display->showNetwork(reading, quality_.hint());
  const std::optional<NetworkState> state = reading ? std::optional(reading->state) : std::nullopt;
  if (state == loggedState_) return;
  loggedState_ = state;
  Debug::log(reading ? reading->line : std::string("Network: no line"));
}

void OSCMessagesManager::monitorSent(const OSCMessage& message) {
  if (monitor_ == nullptr || !monitor_->enabled() || oscHandler_ == nullptr) return;
  if (const OSCClient* client = oscHandler_->client())
    monitor_->sent(trafficClock(), message, client->address(), static_cast<int>(client->port()));
}

void OSCMessagesManager::connectController(const OSCMessage& message) {
  if (oscHandler_ == nullptr) return;
  const auto& arguments = message.arguments();
  if (arguments.empty() || !arguments[0]) return;
  const auto* address = std::get_if<std::string>(&*arguments[0]);
  if (address == nullptr) return;
  // A name is looked up off the main thread; until it resolves there is no client, so
  // whatever would go to the controller is dropped, as for a name that does not resolve.
  if (std::optional<std::string> dotted = resolver_->resolve(*address)) {
    aimControllerClient(*address, *dotted);
  } else {
    oscHandler_->setClient(nullptr);
  }
  // The first init or ping starts the rhythm; later ones keep it. Restarting it here let a
  // sender that pings faster than once a second hold the status at Connected for ever.
  if (!checkTimer_) checkTimer_ = queue_.startRepeating(kCheckInterval, [this] { check(); });
  Debug::log("INIT CLIENT");
}

void OSCMessagesManager::aimControllerClient(const std::string& named, const std::string& dotted) {
  if (std::optional<std::string> kind = nonUnicastKind(dotted)) {
    oscHandler_->setClient(nullptr);
    Debug::log("Refused controller address " + named + " (" + *kind + "): nothing is sent there");
    return;
  }
  // Without broadcast permission the kernel refuses a broadcast route that appears later.
  oscHandler_->setClient(std::make_unique<OSCClient>(dotted, config_.controllerClientPort, false));
}

void OSCMessagesManager::sendHandshakeReply(const std::string& replyAddress) {
  std::optional<std::string> ownAddress = IPManager::getIPAddress();
  OSCArgument first = ownAddress ? OSCArgument(OSCValue(*ownAddress)) : OSCArgument();
  OSCMessage reply(OSCAddressPattern(replyAddress), {first, OSCArgument(OSCValue(std::string()))});
  if (oscHandler_ == nullptr) return;
  if (OSCClient* client = oscHandler_->client()) client->send(reply);
  monitorSent(reply);
  Debug::log(kMessageSent + reply.description());
}

void OSCMessagesManager::sendCheckReply() {
  OSCMessage reply(OSCAddressPattern(kCheckReplyAddress), {OSCArgument(OSCValue(std::string()))});
  if (oscHandler_ == nullptr) return;
  if (OSCClient* client = oscHandler_->client()) client->send(reply);
  monitorSent(reply);
  Debug::log(kMessageSent + reply.description());
}

void OSCMessagesManager::check() {
  double elapsed = now() - lastCheckTime_;
  if (oscHandler_ == nullptr) return;
  StatusDisplay* display = oscHandler_->appDelegate();
  const ConnectionStatus status =
      elapsed > kConnectedWithin ? ConnectionStatus::Disconnected : ConnectionStatus::Connected;
  const bool turnedDisconnected = status == ConnectionStatus::Disconnected && shown_ != status;
  shown_ = status;
  // The line goes with the connection; the next check starts a new window.
  if (turnedDisconnected) quality_.reset();
  if (display != nullptr) display->setConnectionStatus(status);
  showNetwork();
  Debug::log(status == ConnectionStatus::Connected ? "CONNECTED" : "DISCONNECTED");
  // The controller went silent mid-phrase: its note-offs will not come.
  if (turnedDisconnected) midiManager_->releaseHeldNotes();
}

void OSCMessagesManager::relayToController(const OSCMessage& message) {
  if (oscHandler_ == nullptr) return;
  if (OSCClient* client = oscHandler_->client()) client->send(message);
  monitorSent(message);
  if (Debug::debugMode) Debug::log(kMessageSent + message.description());
}

void OSCMessagesManager::didReceiveData(const Bytes&) {}

void OSCMessagesManager::didReceiveBundle(const OSCBundlePtr& bundle) {
  if (oscHandler_ != nullptr && bundle) oscHandler_->sendBundle(bundle);
}

void OSCMessagesManager::didReceiveMessage(const OSCMessagePtr& message) {
  if (message) relayToController(*message);
}

void OSCMessagesManager::didReadMessage(const OSCMessageView& message) {
  if (oscHandler_ == nullptr) return;
  if (OSCClient* client = oscHandler_->client()) client->sendBytes(message.bytes());
  if (!Debug::debugMode) return;  // descriptions cost time; build them only for the log
  if (OSCMessagePtr built = decodeMessage(message)) Debug::log(kMessageSent + built->description());
}

}  // namespace vantora
