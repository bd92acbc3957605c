#pragma once
// Address texts: a concrete address (OSCAddress) and a wildcard pattern with its
// derived regular expressions (OSCAddressPattern).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantora {

class OSCAddress {
 public:
  OSCAddress();                           // "/"
  explicit OSCAddress(std::string text);  // invalid text: rejection line, holds "/"
  const std::string& string() const { return string_; }
  // Invalid text: rejection line, previous text kept. Returns whether it was stored.
  bool setString(std::string text);
  static bool isValidAddress(std::string_view text);

 private:
  std::string string_;
};

// An address text read from the wire that is well-formed UTF-8 and a valid pattern. Only
// OSCAddressPattern::validateWireAddress makes one (and the reader, again, for an element of a
// bundle it checked); it views the caller's bytes.
class ValidatedAddress {
 public:
  std::string_view text() const { return text_; }

 private:
  friend class OSCAddressPattern;
  friend struct OSCReaderAccess;
  explicit ValidatedAddress(std::string_view text) : text_(text) {}
  std::string_view text_;
};

class OSCAddressPattern {
 public:
  OSCAddressPattern();                           // "/", "^/$", "^/$"
  explicit OSCAddressPattern(std::string text);  // invalid text: the default value, no line
  OSCAddressPattern(const char* text) : OSCAddressPattern(std::string(text)) {}
  // The pattern for text, or nullopt when isValidPattern rejects it (no line).
  static std::optional<OSCAddressPattern> parse(std::string text);
  // Address bytes read from the wire: nullopt unless well-formed UTF-8 and a valid pattern (no line).
  static std::optional<ValidatedAddress> validateWireAddress(std::string_view bytes);
  // The address that a message's bytes begin with, up to their first zero byte: nullopt when there
  // is no zero byte, or as validateWireAddress judges the text. One pass finds the end and checks.
  static std::optional<ValidatedAddress> readWireAddress(const std::uint8_t* bytes, std::size_t size);
  explicit OSCAddressPattern(ValidatedAddress address);

  OSCAddressPattern(const OSCAddressPattern& other);
  OSCAddressPattern(OSCAddressPattern&& other) noexcept;
  OSCAddressPattern& operator=(const OSCAddressPattern& other);
  OSCAddressPattern& operator=(OSCAddressPattern&& other) noexcept;
  ~OSCAddressPattern();

  const std::string& string() const { return string_; }
  // The expressions are derived on first use: the decoder builds a pattern for every
  // received message, and most of them are only ever compared by their text.
  const std::string& regex() const { return derived().regex; }
  const std::string& regexPath() const { return derived().regexPath; }
  // Invalid text: rejection line, the whole previous pattern kept. Returns whether it was stored.
  bool setString(std::string text);

  static bool isValidPattern(std::string_view text);
  static std::string convertToRegex(std::string_view pattern);
  static std::string buildPathRegex(std::string_view regex);

  bool matches(const OSCAddress& address) const;
  bool matchesPath(const OSCAddress& address) const;  // false when regexPath is not well formed

  // Same text and same derived expressions.
  friend bool operator==(const OSCAddressPattern& a, const OSCAddressPattern& b) {
    return a.string_ == b.string_ && a.isDefault_ == b.isDefault_;
  }

 private:
  struct Derived {
    std::string regex;
    std::string regexPath;
  };
  const Derived& derived() const;
  static bool isValidPatternFull(std::string_view text);
  enum class Quick { valid, invalid, unsure };
  static Quick quickCheck(std::string_view text);
  void resetDerived(Derived* replacement = nullptr);

  std::string string_;
  bool isDefault_ = true;  // the default value keeps "^/$" as its path expression
  // Built once, on first read; safe to read from several threads at the same time.
  mutable std::atomic<Derived*> derived_{nullptr};
};

}  // namespace vantora
