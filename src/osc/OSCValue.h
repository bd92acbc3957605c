#pragma once
// Argument values of an OSC message: a closed set of eight kinds plus the nil slot.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantora {

using Bytes = std::vector<std::uint8_t>;

// NTP time stamp: seconds since 1900-01-01 00:00:00 UTC times 2^32. 1 means "now".
using Timetag = std::uint64_t;

struct Impulse {
  friend bool operator==(Impulse, Impulse) { return true; }
};

struct Blob {
  Bytes bytes;
  friend bool operator==(const Blob&, const Blob&) = default;
};

// A time tag carried as an argument (tag "t"); distinct from the integer kind.
struct OSCTimetag {
  Timetag value = 1;
  friend bool operator==(const OSCTimetag&, const OSCTimetag&) = default;
};

// integer, float, double, text, boolean, blob, impulse, time tag.
using OSCValue = std::variant<std::int64_t, float, double, std::string, bool, Blob, Impulse, OSCTimetag>;

// One argument slot; std::nullopt is the nil slot (tag "N" on the wire).
using OSCArgument = std::optional<OSCValue>;

// The one-character type tag of a value ("i", "f", "s", "b", "T"/"F", "I", "t").
char tagOf(const OSCValue& value);

// The value's wire payload. std::nullopt when it cannot be encoded (an integer outside int32).
std::optional<Bytes> payloadOf(const OSCValue& value);

// The text that a message description shows for one slot, with its leading space (" Int<1>", " <null>").
std::string describeArgument(const OSCArgument& slot);

// Shortest round-trip text of a float/double: "1.0", "0.5", "-2.25", "1e-05".
std::string formatFloat(float value);
std::string formatDouble(double value);

}  // namespace vantora
