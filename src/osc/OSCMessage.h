#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "osc/OSCAddressPattern.h"
#include "osc/OSCElement.h"

namespace vantora {

class OSCMessage final : public OSCElement {
 public:
  explicit OSCMessage(OSCAddressPattern address);
  OSCMessage(OSCAddressPattern address, std::vector<OSCArgument> arguments);
  OSCMessage(OSCAddressPattern address, std::initializer_list<OSCArgument> arguments);
  // A message without arguments whose address is built in place (the decoder's path).
  explicit OSCMessage(ValidatedAddress address);

  const OSCAddressPattern& address() const { return address_; }
  OSCAddressPattern& address() { return address_; }
  void setAddress(OSCAddressPattern address) { address_ = std::move(address); }

  const std::vector<OSCArgument>& arguments() const { return arguments_; }
  std::vector<OSCArgument>& arguments() { return arguments_; }
  void setArguments(std::vector<OSCArgument> arguments) { arguments_ = std::move(arguments); }

  // add(): one nil slot. add(list): appends the slots in order.
  void add();
  void add(std::vector<OSCArgument> slots);
  void add(std::initializer_list<OSCArgument> slots);

  std::optional<Bytes> data() const override;
  bool appendData(Bytes& out) const override;
  // OSCMessage [Address</a/b> Int<1> <null> String<x> <true>]
  std::string description() const override;

 private:
  OSCAddressPattern address_;
  std::vector<OSCArgument> arguments_;
};

using OSCMessagePtr = std::shared_ptr<OSCMessage>;

}  // namespace vantora
