/*
 * Runs UDPServer, UDPClient and the udp_* primitives against real sockets on this host. Server
 * tests check the socket options and bound address chosen by the address text, refusal of a port
 * another server holds, truncation to the expected length, and the sender fields after a good, an
 * empty and a failed receive. Client tests check name resolution, the "socket not open" answer
 * once closed or unresolved, text cut at its first NUL, and that sending to a broadcast address
 * needs enableBroadcast. Results are compared as SocketResult pairs of a success flag and a
 * message text.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "NetTestSupport.h"
#include "net/SocketPrimitives.h"
#include "net/UDPClient.h"
#include "net/UDPServer.h"

namespace vantora {
namespace {

using test::freeUdpPort;
using test::receiveWithin;

#if defined(__linux__)
// Expected SO_REUSEADDR for a server bound to a named address; it feeds the third branch case
// below.
constexpr int kNamedReuse = 0;  // Linux would let a second socket share the port
#else
constexpr int kNamedReuse = 1;
#endif

// One construction branch: the address text passed, the SO_BROADCAST and SO_REUSEADDR values
// expected as 0 or 1, and the address the socket ends up bound to.
struct ServerBranchCase {
  const char* address;
  int broadcast;
  int reuse;
  const char* boundAddress;
};

class UdpServerBranchTest : public ::testing::TestWithParam<ServerBranchCase> {};

TEST_P(UdpServerBranchTest, BindsWithTheBranchOptions) {
  const auto& c = GetParam();
  const auto port = freeUdpPort();
  UDPServer server(c.address, port);
  ASSERT_TRUE(server.isOpen());
  const int fd = *server.fd();
  EXPECT_EQ(test::socketFlag(fd, SO_BROADCAST), c.broadcast);
  EXPECT_EQ(test::socketFlag(fd, SO_REUSEADDR), c.reuse);
  EXPECT_EQ(test::localAddressOf(fd), c.boundAddress);
  EXPECT_EQ(test::localPortOf(fd), port);
  EXPECT_EQ(server.addr(), c.address);
  EXPECT_EQ(server.port(), port);
  EXPECT_EQ(server.close(), (SocketResult{true, "close success"}));
}

// Empty text and the all-ones broadcast address both bind the wildcard with broadcast on; a named
// loopback address binds itself with broadcast off.
INSTANTIATE_TEST_SUITE_P(Branches, UdpServerBranchTest,
                         ::testing::Values(ServerBranchCase{"", 1, 0, "0.0.0.0"},
                                           ServerBranchCase{"255.255.255.255", 1, 0, "0.0.0.0"},
                                           ServerBranchCase{"127.0.0.1", 0, kNamedReuse, "127.0.0.1"}));

TEST(UdpServerTest, SecondServerOnHeldLoopbackPortStaysClosed) {
  // A second copy of the program must not share the local peer's port unnoticed.
  const auto port = freeUdpPort();
  UDPServer first("127.0.0.1", port);
  ASSERT_TRUE(first.isOpen());
  // The port is held by first, so this bind fails and the server stays closed.
  UDPServer second("127.0.0.1", port);
  EXPECT_FALSE(second.isOpen());
  first.close();
}

TEST(UdpServerTest, SecondServerOnHeldPortStaysClosed) {
  const auto port = freeUdpPort();
  UDPServer first("", port);
  ASSERT_TRUE(first.isOpen());
  UDPServer second("", port);
  EXPECT_FALSE(second.isOpen());
  ReceiveResult r = second.receive(16);  // returns at once: nothing to block on
  EXPECT_FALSE(r.bytes.has_value());
  EXPECT_EQ(r.addr, "no ip");
  EXPECT_EQ(r.port, 0);
  EXPECT_EQ(second.close(), (SocketResult{false, "socket not open"}));
  first.close();
}

TEST(UdpServerTest, TextThatIsNotADottedAddressDoesNotBind) {
  UDPServer server("not-an-address", freeUdpPort());
  EXPECT_FALSE(server.isOpen());
}

TEST(UdpServerTest, ReceiveCutsToExpectedLengthAndReportsSender) {
  UDPServer server("127.0.0.1", freeUdpPort());
  UDPClient client("127.0.0.1", server.port());
  ASSERT_TRUE(server.isOpen());
  ASSERT_TRUE(client.isOpen());
  const Bytes twenty = test::bytesOf("0123456789abcdefghij");
  ASSERT_EQ(client.send(twenty), (SocketResult{true, "send success"}));
  // Waits for the datagram to be readable, so the receive below finds it already there.
  ASSERT_TRUE(test::readable(*server.fd(), 5000));
  // Twenty bytes sent, sixteen expected: the result is the first sixteen, "0123456789abcdef".
  ReceiveResult r = server.receive(16);
  ASSERT_TRUE(r.bytes.has_value());
  EXPECT_EQ(*r.bytes, Bytes(twenty.begin(), twenty.begin() + 16));
  EXPECT_EQ(r.addr, "127.0.0.1");
  EXPECT_EQ(server.addr(), "127.0.0.1");
  EXPECT_EQ(r.port, test::localPortOf(*client.fd()));
  client.close();
  server.close();
}

TEST(UdpServerTest, EmptyDatagramGivesNoBytes) {
  UDPServer server("127.0.0.1", freeUdpPort());
  // The client is given a name while the server is bound to the dotted loopback address, so
  // resolution must yield 127.0.0.1.
  UDPClient client("localhost", server.port());
  EXPECT_EQ(client.send(Bytes{}), (SocketResult{true, "send success"}));
  auto r = receiveWithin(server);
  ASSERT_TRUE(r.has_value());
  // A zero-length datagram gives no byte vector at all, yet the sender is still reported.
  EXPECT_FALSE(r->bytes.has_value());
  EXPECT_EQ(r->addr, "127.0.0.1");
  client.close();
  server.close();
}

TEST(UdpServerTest, FailedReceiveReportsZeroSender) {
  UDPServer server("127.0.0.1", freeUdpPort());
  ASSERT_TRUE(server.isOpen());
  fcntl(*server.fd(), F_SETFL, O_NONBLOCK);  // nothing waiting: recvfrom fails at once
  ReceiveResult r = server.receive(64);
  EXPECT_FALSE(r.bytes.has_value());
  // The failed recvfrom reports the zero address and port, and also overwrites the server's
  // addr().
  EXPECT_EQ(r.addr, "0.0.0.0");
  EXPECT_EQ(r.port, 0);
  EXPECT_EQ(server.addr(), "0.0.0.0");
  server.close();
}

// A name to resolve, the addr() text expected afterwards, and whether the client should end up
// open.
struct ResolveCase {
  const char* name;
  const char* addr;
  bool open;
};

class UdpClientResolveTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(UdpClientResolveTest, ResolvesOrStaysClosed) {
  const auto& c = GetParam();
  UDPClient client(c.name, 45000);
  EXPECT_EQ(client.addr(), c.addr);
  // The port is kept only when the client opened; an unresolved client reports 0.
  EXPECT_EQ(client.port(), c.open ? 45000 : 0);
  EXPECT_EQ(client.isOpen(), c.open);
  client.close();
}

// A host name resolves to dotted text, dotted text is kept as given, and a reserved .invalid name
// or empty text leaves the client closed with empty addr().
INSTANTIATE_TEST_SUITE_P(Names, UdpClientResolveTest,
                         ::testing::Values(ResolveCase{"localhost", "127.0.0.1", true},
                                           ResolveCase{"127.0.0.1", "127.0.0.1", true},
                                           ResolveCase{"10.20.30.40", "10.20.30.40", true},
                                           ResolveCase{"no-such-host.invalid", "", false},
                                           ResolveCase{"", "", false}));

TEST(UdpClientTest, ClosedClientAnswersSocketNotOpen) {
  UDPClient client("no-such-host.invalid", 45000);
  ASSERT_FALSE(client.isOpen());
  client.enableBroadcast();  // no effect, no crash
  const SocketResult notOpen{false, "socket not open"};
  EXPECT_EQ(client.send(test::bytesOf("x")), notOpen);
  EXPECT_EQ(client.sendText("x"), notOpen);
  EXPECT_EQ(client.close(), notOpen);
}

TEST(UdpClientTest, SendTextStopsAtFirstNul) {
  UDPServer server("127.0.0.1", freeUdpPort());
  UDPClient client("127.0.0.1", server.port());
  // Five bytes, "ab", NUL, "cd": only "ab" arrives.
  EXPECT_EQ(client.sendText(std::string("ab\0cd", 5)), (SocketResult{true, "send success"}));
  auto r = receiveWithin(server);
  ASSERT_TRUE(r.has_value() && r->bytes.has_value());
  EXPECT_EQ(*r->bytes, test::bytesOf("ab"));
  client.close();
  server.close();
}

TEST(UdpClientTest, CloseTwice) {
  UDPClient client("127.0.0.1", 45000);
  UDPServer server("", freeUdpPort());
  EXPECT_EQ(client.close(), (SocketResult{true, "close success"}));
  EXPECT_EQ(client.close(), (SocketResult{false, "socket not open"}));
  // After close() the descriptor is cleared, so fd() holds no value.
  EXPECT_FALSE(client.fd().has_value());
  EXPECT_EQ(server.close(), (SocketResult{true, "close success"}));
  EXPECT_EQ(server.close(), (SocketResult{false, "socket not open"}));
}

TEST(UdpClientTest, SendAfterCloseIsNotOpen) {
  UDPClient client("127.0.0.1", 45000);
  client.close();
  EXPECT_EQ(client.send(test::bytesOf("x")), (SocketResult{false, "socket not open"}));
}

// 127.255.255.255 is the loopback network's broadcast address: the datagram stays on this host.
TEST(UdpClientTest, BroadcastNeedsPermission) {
  // Bound to the wildcard address, so it also receives datagrams sent to the loopback broadcast
  // address.
  UDPServer server("", freeUdpPort());
  UDPClient client("127.255.255.255", server.port());
  ASSERT_TRUE(client.isOpen());
  EXPECT_EQ(test::socketFlag(*client.fd(), SO_REUSEADDR), 1);
  // Without SO_BROADCAST the kernel refuses a broadcast destination, which send() reports as "send
  // error".
  EXPECT_EQ(client.send(test::bytesOf("denied")), (SocketResult{false, "send error"}));
  client.enableBroadcast();
  EXPECT_EQ(client.send(test::bytesOf("allowed")), (SocketResult{true, "send success"}));
  auto r = receiveWithin(server);
  ASSERT_TRUE(r.has_value() && r->bytes.has_value());
  EXPECT_EQ(*r->bytes, test::bytesOf("allowed"));
  client.close();
  server.close();
}

TEST(SocketPrimitivesTest, ResolveHostWritesDottedText) {
  // The output buffer takes the dotted text; on failure the call returns -1 and leaves it empty.
  char out[kAddressTextSize] = {};
  EXPECT_EQ(udp_resolve_host("localhost", out), 0);
  EXPECT_STREQ(out, "127.0.0.1");
  char dotted[kAddressTextSize] = {};
  EXPECT_EQ(udp_resolve_host("255.255.255.255", dotted), 0);
  EXPECT_STREQ(dotted, "255.255.255.255");
  char none[kAddressTextSize] = {};
  EXPECT_EQ(udp_resolve_host("no-such-host.invalid", none), -1);
  EXPECT_STREQ(none, "");
}

TEST(SocketPrimitivesTest, SendToRefusesTextThatIsNotAnAddress) {
  int fd = udp_open_client();
  ASSERT_GT(fd, 0);
  const std::uint8_t byte = 1;
  // inet_addr would read this as 255.255.255.255 and broadcast it.
  EXPECT_EQ(udp_send_to(fd, &byte, 1, "garbage", static_cast<std::int32_t>(freeUdpPort())), -1);
  EXPECT_EQ(udp_close(fd), 0);
}

TEST(SocketPrimitivesTest, ReceiveFromReportsSenderAndCount) {
  // The port comes from freeUdpPort and is read back from the socket, which confirms the bind.
  int server = udp_open_server("127.0.0.1", static_cast<std::int32_t>(freeUdpPort()));
  ASSERT_GT(server, 0);
  const auto port = static_cast<std::int32_t>(test::localPortOf(server));
  int client = udp_open_client();
  const std::uint8_t payload[3] = {1, 2, 3};
  ASSERT_EQ(udp_send_to(client, payload, 3, "127.0.0.1", port), 3);
  ASSERT_TRUE(test::readable(server, 5000));
  std::uint8_t buffer[8] = {};
  char sender[kAddressTextSize] = {};
  std::int32_t senderPort = 0;
  // The return is the byte count, 3, although the buffer holds 8; the sender's text and port come
  // back through the last two arguments.
  EXPECT_EQ(udp_receive_from(server, buffer, sizeof buffer, sender, &senderPort), 3);
  EXPECT_EQ(std::memcmp(buffer, payload, 3), 0);
  EXPECT_STREQ(sender, "127.0.0.1");
  EXPECT_EQ(senderPort, test::localPortOf(client));
  EXPECT_EQ(udp_enable_broadcast(client), 0);
  EXPECT_EQ(test::socketFlag(client, SO_BROADCAST), 1);
  udp_close(client);
  udp_close(server);
}

}  // namespace
}  // namespace vantora
