// The status line the user reads, made from the value the connection logic passes on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/BridgeRuntime.h"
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

// Where to point Vantora Studio, as the start report tells it: an address beside a port that
// another program holds is no invitation to connect yet.
struct AddressLinesCase {
  const char* name;
  std::optional<std::string> own;
  std::vector<InterfaceAddress> interfaces;
  std::vector<UnboundPort> unbound;
  std::vector<std::string> lines;
};

TEST(UserTextsTest, AddressLinesFollowTheControllerPort) {
  const std::vector<InterfaceAddress> two = {{"enp3s0", "192.168.1.20"}, {"wlp2s0", "10.0.0.7"}};
  const AddressLinesCase cases[] = {
      {"listening",
       "192.168.1.20",
       two,
       {},
       {"Connect Vantora Studio to 192.168.1.20", "or to 10.0.0.7 (wlp2s0)"}},
      {"controller port held",
       "192.168.1.20",
       two,
       {{9003, kFromTheControllerRole}},
       {"Vantora Studio can connect to 192.168.1.20 once port 9003 is free", "or to 10.0.0.7 (wlp2s0)"}},
      {"only the local peer's port held",
       "192.168.1.20",
       {},
       {{9005, kFromTheLocalPeerRole}},
       {"Connect Vantora Studio to 192.168.1.20"}},
      {"no address, port held", std::nullopt, {}, {{9003, kFromTheControllerRole}}, {kNoAddressLine}},
  };
  for (const AddressLinesCase& c : cases) {
    BridgeStartReport report;
    report.ownAddress = c.own;
    report.interfaces = c.interfaces;
    report.unboundPorts = c.unbound;
    EXPECT_EQ(report.addressLines(), c.lines) << c.name;
  }
}

TEST(UserTextsTest, ATerminalIsPointedAtTheGuideFileOrTheReadme) {
  BridgeStartReport report;
  EXPECT_EQ(report.addressLines(noAddressTerminalLine("/usr/share/vantora-desktop/guide/index.html")),
            std::vector<std::string>{"No network address found: see \"ip.txt\" in the guide, "
                                     "/usr/share/vantora-desktop/guide/index.html#ip-txt"});
  EXPECT_EQ(report.addressLines(noAddressTerminalLine("")),
            std::vector<std::string>{"No network address found: see \"ip.txt\" in the README"});
  // The tray keeps the menu's wording.
  EXPECT_EQ(report.addressLines(), std::vector<std::string>{kNoAddressLine});
}

}  // namespace
}  // namespace vantora
