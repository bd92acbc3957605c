// The status line the user reads, made from the value the connection logic passes on.

#include <gtest/gtest.h>

#include <string>

#include "bridge/UserTexts.h"

namespace vantora {
namespace {

TEST(UserTextsTest, EachConnectionStatusHasItsOwnLine) {
  const std::pair<ConnectionStatus, std::string> cases[] = {
      {ConnectionStatus::Ready, "STATUS: Ready to connect"},
      {ConnectionStatus::Connected, "STATUS: Connected!"},
      {ConnectionStatus::Disconnected, "STATUS: Disconnected..."},
  };
  for (const auto& [status, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(connectionStatusText(status), text);
  }
}

}  // namespace
}  // namespace vantora
