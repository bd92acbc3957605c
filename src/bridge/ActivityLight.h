#pragma once
// When the icon shows that MIDI went out: lit for a moment after each message, redrawn at
// most ten times a second however fast the notes come, and never while the MIDI source is
// missing. Only the timing lives here; the shell draws. Main thread only.

#include <optional>

namespace vantora {

class ActivityLight {
 public:
  static constexpr double kLitSeconds = 0.1;
  static constexpr double kRedrawSpacingSeconds = 0.1;  // at most 10 redraws a second

  // A MIDI message went out. Cheap enough for the note path: true only when the caller has to
  // arrange a call of step() (now), that is when none is arranged yet.
  bool noteMidi(double nowSeconds);
  // The MIDI source appeared or went away; while it is missing the light stays off. True when
  // a step() is to be arranged.
  bool setSourceAvailable(bool available);

  struct Step {
    std::optional<bool> draw;      // redraw the icon now, lit or not
    std::optional<double> nextAt;  // call step() again at this time
  };
  // Decides what the icon shows now. The caller redraws as told and calls again at nextAt.
  Step step(double nowSeconds);

  bool drawnLit() const { return drawnLit_; }

 private:
  bool wanted(double nowSeconds) const;

  bool sourceAvailable_ = true;
  std::optional<double> lastMidi_;
  std::optional<double> lastRedraw_;
  bool drawnLit_ = false;
  bool stepArranged_ = false;
};

}  // namespace vantora
