/*
 * Turns reader views into shared message and bundle objects. The byte overloads first check the
 * bytes through the reader and give nullptr when it rejects them, while the view overloads build
 * directly from a view that was already checked.
 */
#include "osc/OSCDecoder.h"

namespace vantora {

OSCMessagePtr decodeMessage(const OSCMessageView& message) {
  // The view's address was validated when it was read, so the pattern is built from it without a
  // second check.
  auto decoded = std::make_shared<OSCMessage>(message.checkedAddress());
  std::vector<OSCArgument>& arguments = decoded->arguments();
  arguments.reserve(message.argumentCount());
  for (const OSCArgumentView& argument : message) argument.appendTo(arguments);
  return decoded;
}

OSCBundlePtr decodeBundle(const OSCBundleView& bundle) {
  auto decoded = std::make_shared<OSCBundle>(bundle.timetag());
  // Nested bundles recurse through decodePacket, one level per bundle.
  for (const OSCPacketView& element : bundle) decoded->elements().push_back(decodePacket(element));
  return decoded;
}

OSCElementPtr decodePacket(const OSCPacketView& packet) {
  if (const auto* message = std::get_if<OSCMessageView>(&packet)) return decodeMessage(*message);
  return decodeBundle(std::get<OSCBundleView>(packet));
}

OSCElementPtr decodePacket(const std::uint8_t* bytes, std::size_t size) {
  const std::optional<OSCPacketView> packet = readPacket(bytes, size);
  return packet ? decodePacket(*packet) : nullptr;
}

OSCMessagePtr decodeMessage(const std::uint8_t* bytes, std::size_t size) {
  const std::optional<OSCMessageView> message = readMessage(bytes, size);
  return message ? decodeMessage(*message) : nullptr;
}

OSCBundlePtr decodeBundle(const std::uint8_t* bytes, std::size_t size) {
  const std::optional<OSCBundleView> bundle = readBundle(bytes, size);
  return bundle ? decodeBundle(*bundle) : nullptr;
}

}  // namespace vantora
