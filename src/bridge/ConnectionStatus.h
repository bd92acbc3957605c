#pragma once
// The controller connection as the displays show it.

namespace vantora {

enum class ConnectionStatus {
  Ready,         // from launch until the first tick of the check timer
  Connected,     // the last check is at most 2.0 seconds old
  Disconnected,  // it is older
};

}  // namespace vantora
