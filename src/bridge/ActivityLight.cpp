#include "bridge/ActivityLight.h"

#include <algorithm>

namespace vantora {

bool ActivityLight::noteMidi(double nowSeconds) {
  if (!sourceAvailable_) return false;
  lastMidi_ = nowSeconds;
  if (stepArranged_) return false;
  stepArranged_ = true;
  return true;
}

bool ActivityLight::setSourceAvailable(bool available) {
  sourceAvailable_ = available;
  if (!available) lastMidi_.reset();
  // Going dark is not left to a step arranged for later.
  if (available || !drawnLit_) return false;
  stepArranged_ = true;
  return true;
}

bool ActivityLight::wanted(double nowSeconds) const {
  // The same sum as the time step() asks to be called back at, so that call finds it over.
  return sourceAvailable_ && lastMidi_ && nowSeconds < *lastMidi_ + kLitSeconds;
}

ActivityLight::Step ActivityLight::step(double nowSeconds) {
  Step result;
  const bool want = wanted(nowSeconds);
  const std::optional<double> redrawAllowedAt =
      lastRedraw_ ? std::optional<double>(*lastRedraw_ + kRedrawSpacingSeconds) : std::nullopt;
  if (want != drawnLit_) {
    if (!redrawAllowedAt || nowSeconds >= *redrawAllowedAt) {
      drawnLit_ = want;
      lastRedraw_ = nowSeconds;
      result.draw = want;
    } else {
      result.nextAt = *redrawAllowedAt;
    }
  }
  // While lit, come back when the last message's moment is over (not before a redraw is allowed).
  if (drawnLit_ && !result.nextAt)
    result.nextAt = std::max(*lastMidi_ + kLitSeconds, *lastRedraw_ + kRedrawSpacingSeconds);
  stepArranged_ = result.nextAt.has_value();
  return result;
}

}  // namespace vantora
