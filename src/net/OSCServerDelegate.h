#pragma once

#include <cstddef>

#include "osc/OSCBundle.h"
#include "osc/OSCMessage.h"

namespace vantora {

// Receiver of an OSCServer's callbacks; every call is made on the main thread.
class OSCServerDelegate {
 public:
  virtual ~OSCServerDelegate() = default;
  virtual void didReceiveData(const Bytes& data) = 0;
  virtual void didReceiveBundle(const OSCBundlePtr& bundle) = 0;
  virtual void didReceiveMessage(const OSCMessagePtr& message) = 0;
  // A delegate that drops every bundle says so, and the server then never holds
  // bundles dated in the future for it (a sender could otherwise pile up memory).
  virtual bool wantsBundles() const { return true; }
  // A datagram that was never decoded: longer than the server takes, or over its sender's
  // share while datagrams waited. Most delegates need not know.
  enum class DropReason { TooLong, OverShare };
  virtual void didDropDatagram(std::size_t bytes, DropReason reason) {
    (void)bytes;
    (void)reason;
  }
};

}  // namespace vantora
