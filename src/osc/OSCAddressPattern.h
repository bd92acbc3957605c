#pragma once
// Address texts: a concrete address (OSCAddress) and a wildcard pattern with its
// derived regular expressions (OSCAddressPattern).

#include <string>
#include <string_view>

namespace vantora {

class OSCAddress {
 public:
  OSCAddress();                          // "/"
  explicit OSCAddress(std::string text);  // invalid text: rejection line, holds "/"
  const std::string& string() const { return string_; }
  // Invalid text: rejection line, previous text kept. Returns whether it was stored.
  bool setString(std::string text);
  static bool isValidAddress(std::string_view text);

 private:
  std::string string_;
};

class OSCAddressPattern {
 public:
  OSCAddressPattern();                          // "/", "^/$", "^/$"
  explicit OSCAddressPattern(std::string text);  // invalid text: the default value, no line
  OSCAddressPattern(const char* text) : OSCAddressPattern(std::string(text)) {}

  const std::string& string() const { return string_; }
  const std::string& regex() const { return regex_; }
  const std::string& regexPath() const { return regexPath_; }
  // Invalid text: rejection line, the whole previous pattern kept. Returns whether it was stored.
  bool setString(std::string text);

  static bool isValidPattern(std::string_view text);
  static std::string convertToRegex(std::string_view pattern);
  static std::string buildPathRegex(std::string_view regex);

  bool matches(const OSCAddress& address) const;
  bool matchesPath(const OSCAddress& address) const;  // false when regexPath is not well formed

 private:
  std::string string_;
  std::string regex_;
  std::string regexPath_;
};

}  // namespace vantora
