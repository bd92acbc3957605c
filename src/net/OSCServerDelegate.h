#pragma once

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
};

}  // namespace vantora
