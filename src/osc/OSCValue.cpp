#include "osc/OSCValue.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "osc/WireFormat.h"

namespace vantora {

namespace {

template <class>
[[maybe_unused]] inline constexpr bool kAlwaysFalse = false;

// Lays out the shortest round-trip digits: plain decimal with at least one fractional digit for
// moderate magnitudes, otherwise d.ddde±XX. Descriptions go into the traffic log, which peers
// and people compare line by line, so the same value must always read the same way. `exponentLimit` is the magnitude above which the exponent form takes over.
template <class T>
std::string formatShortest(T value, T exponentLimit) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return "nan";  // cannot happen with this buffer size

  // buffer holds [-]d[.ddd]e±XX
  const char* p = buffer;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  std::string digits;
  const char* e = p;
  while (e < end && *e != 'e') {
    if (*e != '.') digits.push_back(*e);
    ++e;
  }
  int exponent = 0;
  if (e < end) std::from_chars(e[1] == '+' ? e + 2 : e + 1, end, exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  // value = 0.digits x 10^decimalExponent
  const int decimalExponent = exponent + 1;
  const bool zero = digits == "0";

  std::string out;
  if (negative) out.push_back('-');
  if (!zero && (decimalExponent < -3 || std::fabs(value) > exponentLimit)) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    const int shown = decimalExponent - 1;
    out.push_back(shown < 0 ? '-' : '+');
    const int magnitude = shown < 0 ? -shown : shown;
    if (magnitude < 10) out.push_back('0');
    out += std::to_string(magnitude);
    return out;
  }
  if (zero) {
    out += "0.0";
  } else if (decimalExponent <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-decimalExponent), '0');
    out += digits;
  } else if (static_cast<std::size_t>(decimalExponent) < digits.size()) {
    out.append(digits, 0, static_cast<std::size_t>(decimalExponent));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(decimalExponent));
  } else {
    out += digits;
    out.append(static_cast<std::size_t>(decimalExponent) - digits.size(), '0');
    out += ".0";
  }
  return out;
}

}  // namespace

char tagOf(const OSCValue& value) {
  return std::visit(
      [](const auto& v) -> char {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::int64_t>)
          return 'i';
        else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>)
          return 'f';
        else if constexpr (std::is_same_v<T, std::string>)
          return 's';
        else if constexpr (std::is_same_v<T, bool>)
          return v ? 'T' : 'F';
        else if constexpr (std::is_same_v<T, Blob>)
          return 'b';
        else if constexpr (std::is_same_v<T, Impulse>)
          return 'I';
        else if constexpr (std::is_same_v<T, OSCTimetag>)
          return 't';
        else
          static_assert(kAlwaysFalse<T>, "unhandled argument kind");
      },
      value);
}

std::optional<Bytes> payloadOf(const OSCValue& value) {
  const std::optional<std::size_t> size = wire::payloadSize(value);
  if (!size) return std::nullopt;
  Bytes out(*size);
  wire::writePayload(value, out.data());
  return out;
}

std::string describeArgument(const OSCArgument& slot) {
  if (!slot) return " <null>";
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::int64_t>)
          return " Int<" + std::to_string(v) + ">";
        else if constexpr (std::is_same_v<T, float>)
          return " Float<" + formatFloat(v) + ">";
        else if constexpr (std::is_same_v<T, double>)
          return " Float<" + formatDouble(v) + ">";
        else if constexpr (std::is_same_v<T, std::string>)
          return " String<" + v + ">";
        else if constexpr (std::is_same_v<T, bool>)
          return v ? " <true>" : " <false>";
        else if constexpr (std::is_same_v<T, Blob>)
          return " Blob<" + std::to_string(v.bytes.size()) + " bytes>";
        else if constexpr (std::is_same_v<T, Impulse>)
          return " <impulse>";
        else if constexpr (std::is_same_v<T, OSCTimetag>)
          return " Timetag<" + std::to_string(v.value) + ">";
        else
          static_assert(kAlwaysFalse<T>, "unhandled argument kind");
      },
      *slot);
}

// Above 2^24 (float) and 2^54 (double) not every whole number is representable; the exponent
// form there keeps a description from showing digits the value does not hold.
std::string formatFloat(float value) { return formatShortest<float>(value, 16777216.0f); }
std::string formatDouble(double value) { return formatShortest<double>(value, 18014398509481984.0); }

}  // namespace vantora
