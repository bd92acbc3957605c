#include "bridge/OSCHandler.h"

#include "bridge/MIDIManager.h"
#include "bridge/OSCMessagesManager.h"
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

void OSCHandler::sendBundle(const OSCBundlePtr& bundle) {
  if (!bundle) return;
  if (client_) client_->send(*bundle);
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
  oscMessagesManager_->route(*message);
  if (Debug::debugMode) Debug::log("MESSAGE RECEIVED   |   " + message->description());
}

void OSCHandler::didReadMessage(const OSCMessageView& message) {
  oscMessagesManager_->route(message);
  if (!Debug::debugMode) return;  // descriptions cost time; build them only for the log
  if (OSCMessagePtr built = decodeMessage(message))
    Debug::log("MESSAGE RECEIVED   |   " + built->description());
}

}  // namespace vantora
