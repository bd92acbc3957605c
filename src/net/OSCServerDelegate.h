#pragma once

#include <cstddef>

#include "osc/OSCBundle.h"
#include "osc/OSCDecoder.h"
#include "osc/OSCMessage.h"
#include "osc/OSCReader.h"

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
  // Every top-level message, read in place over the received bytes and checked, after
  // didReceiveData. A delegate that acts on the bytes as they came (reads a few integers, passes
  // the datagram on) overrides this and allocates nothing; by default the shared message is built
  // and handed to didReceiveMessage.
  virtual void didReadMessage(const OSCMessageView& message) {
    if (OSCMessagePtr built = decodeMessage(message)) didReceiveMessage(built);
  }
  // A datagram that was never decoded: longer than the server takes, or over its sender's
  // share while datagrams waited. Most delegates need not know.
  enum class DropReason { TooLong, OverShare };
  virtual void didDropDatagram(std::size_t bytes, DropReason reason) {
    (void)bytes;
    (void)reason;
  }
};

}  // namespace vantora
