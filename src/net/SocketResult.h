#pragma once
// Outcome of a socket operation: a flag and one of a few fixed texts.

#include <string>

namespace vantora {

struct SocketResult {
  bool ok = false;
  std::string message;

  static constexpr const char* kNotOpen = "socket not open";
  static constexpr const char* kSendSuccess = "send success";
  static constexpr const char* kSendError = "send error";
  static constexpr const char* kCloseSuccess = "close success";

  friend bool operator==(const SocketResult&, const SocketResult&) = default;
};

}  // namespace vantora
