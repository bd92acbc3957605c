/*
 * Checks that OSCClient sends each encodable element as one UDP datagram to a loopback UDPServer,
 * and refuses anything over 9216 bytes or anything that cannot be encoded with one line on
 * standard output. Each refusal test sends a sentinel message afterwards, so seeing the sentinel
 * first shows that the refused packet never reached the socket. Other tests cover the socket
 * itself: names that do not resolve, SO_BROADCAST on the first and on replacement sockets, and the
 * new socket that port and address writes create.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "NetTestSupport.h"
#include "net/OSCClient.h"
#include "net/UDPServer.h"
#include "osc/OSCBundle.h"
#include "osc/OSCDecoder.h"
#include "osc/OSCMessage.h"

namespace vantora {
namespace {

using test::freeUdpPort;
using test::receiveWithin;

// The exact standard-output line expected for a refused oversized packet, compared whole, newline
// included.
constexpr const char* kRefusal = "OSCPacket is too large. Must be smaller than 9200 bytes\n";

// An element with arbitrary packet bytes, to reach sizes that no well-formed
// message has (OSC packets are multiples of four bytes).
class RawElement final : public OSCElement {
 public:
  explicit RawElement(std::optional<Bytes> bytes) : bytes_(std::move(bytes)) {}
  std::optional<Bytes> data() const override { return bytes_; }
  // Fails with nothing appended when built with nullopt, which reproduces an element that cannot
  // be encoded.
  bool appendData(Bytes& out) const override {
    if (!bytes_) return false;
    out.insert(out.end(), bytes_->begin(), bytes_->end());
    return true;
  }
  std::string description() const override { return "RawElement"; }

 private:
  std::optional<Bytes> bytes_;
};

// Worked size: 8 + 4 + 4 = 16 bytes of header, so a 9200-byte blob gives 9216 bytes and a
// 9204-byte blob gives 9220, one on each side of the limit.
OSCMessage blobMessage(std::size_t blobSize) {
  // "/big" (8) + ",b" (4) + length (4) + blob padded to four bytes.
  return OSCMessage(OSCAddressPattern("/big"), {OSCArgument(OSCValue(Blob{Bytes(blobSize, 0xAB)}))});
}

class OSCClientTest : public ::testing::Test {
 protected:
  // A fresh free port for each test keeps the tests from sharing a listening socket.
  OSCClientTest() : server_("127.0.0.1", freeUdpPort()) {}
  ~OSCClientTest() override { server_.close(); }

  // The next datagram that arrives; a sentinel sent after a refused packet
  // proves that the refused one never left.
  std::optional<Bytes> nextDatagram() {
    auto r = receiveWithin(server_);
    if (!r) return std::nullopt;
    // A result without bytes becomes an empty buffer, so "a datagram came" (a value) stays
    // distinct from "nothing within the wait" (nullopt).
    return r->bytes ? *r->bytes : Bytes{};
  }

  UDPServer server_;
  // No arguments, so it is small and always encodable; its bytes are what tests compare against
  // after a refusal.
  const OSCMessage sentinel_{OSCAddressPattern("/sentinel")};
};

TEST_F(OSCClientTest, SendsOneDatagramPerMessage) {
  OSCClient client("127.0.0.1", server_.port());
  OSCMessage message(OSCAddressPattern("/ping"), {OSCArgument(OSCValue(std::int64_t{7}))});
  client.send(message);
  auto got = nextDatagram();
  ASSERT_TRUE(got.has_value());
  // Byte-for-byte equality shows the client adds no framing of its own around the encoded message.
  EXPECT_EQ(*got, *message.data());
}

TEST_F(OSCClientTest, SendsBundles) {
  // Uses a host name rather than a dotted address, so the bundle also goes through name
  // resolution.
  OSCClient client("localhost", server_.port());
  OSCBundle bundle(Timetag{1}, {std::make_shared<OSCMessage>(OSCAddressPattern("/a"))});
  client.send(bundle);
  auto got = nextDatagram();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, *bundle.data());
}

struct SizeCase {
  std::size_t size;
  bool sent;
};

class OSCClientSizeTest : public OSCClientTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(OSCClientSizeTest, LimitIs9216Bytes) {
  const auto& c = GetParam();
  OSCClient client("127.0.0.1", server_.port());
  // Filler bytes of any value are enough here, since only the length decides whether the client
  // sends or refuses.
  RawElement element(Bytes(c.size, 0x2F));
  ::testing::internal::CaptureStdout();
  client.send(element);
  client.send(sentinel_);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, c.sent ? "" : kRefusal);
  auto first = nextDatagram();
  ASSERT_TRUE(first.has_value());
  // An accepted packet arrives first at its full length, so the sentinel is the second datagram; a
  // refused one leaves the sentinel first.
  if (c.sent) {
    EXPECT_EQ(first->size(), c.size);
    first = nextDatagram();
    ASSERT_TRUE(first.has_value());
  }
  EXPECT_EQ(*first, *sentinel_.data());
}

INSTANTIATE_TEST_SUITE_P(Sizes, OSCClientSizeTest,
                         ::testing::Values(SizeCase{9216, true}, SizeCase{9217, false},
                                           SizeCase{20000, false}));

// The same limit checked with real encoded messages: the 9216-byte one arrives, the 9220-byte one
// is refused.
TEST_F(OSCClientTest, WellFormedMessagesAroundTheLimit) {
  OSCClient client("127.0.0.1", server_.port());
  const OSCMessage fits = blobMessage(9200);
  const OSCMessage tooBig = blobMessage(9204);
  ASSERT_EQ(fits.data()->size(), 9216u);
  ASSERT_EQ(tooBig.data()->size(), 9220u);
  ::testing::internal::CaptureStdout();
  client.send(fits);
  client.send(tooBig);
  client.send(sentinel_);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), kRefusal);
  auto first = nextDatagram();
  auto second = nextDatagram();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *fits.data());
  EXPECT_EQ(*second, *sentinel_.data());
}

TEST_F(OSCClientTest, UnencodableElementPrintsOneLineAndSendsNothing) {
  OSCClient client("127.0.0.1", server_.port());
  // 1 << 40 is outside the range this argument can be encoded in, so data() gives nullopt, as the
  // next line asserts.
  OSCMessage outOfRange(OSCAddressPattern("/n"), {OSCArgument(OSCValue(std::int64_t{1} << 40))});
  ASSERT_FALSE(outOfRange.data().has_value());
  ::testing::internal::CaptureStdout();
  client.send(outOfRange);
  client.send(RawElement(std::nullopt));
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Two refusals give exactly two lines, one each; the sentinel afterwards shows that neither of
  // them sent anything.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
  EXPECT_NE(out.find("cannot be encoded"), std::string::npos);
  client.send(sentinel_);
  auto first = nextDatagram();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, *sentinel_.data());
}

TEST_F(OSCClientTest, UnresolvableNameSendsAndPrintsNothing) {
  OSCClient client("no-such-host.invalid", server_.port());
  EXPECT_EQ(client.address(), "no-such-host.invalid");
  EXPECT_EQ(client.port(), server_.port());
  // A failed lookup leaves the client with no open socket, while its address and port still report
  // what was asked for.
  EXPECT_FALSE(client.client().isOpen());
  ::testing::internal::CaptureStdout();
  client.send(sentinel_);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(test::readable(*server_.fd(), 200));
}

TEST_F(OSCClientTest, BroadcastIsPermittedFromTheStart) {
  // An empty address binds to every interface, which a socket needs in order to receive datagrams
  // sent to the loopback broadcast address.
  UDPServer anyInterface("", freeUdpPort());
  OSCClient client("127.255.255.255", anyInterface.port());
  ASSERT_TRUE(client.client().isOpen());
  EXPECT_EQ(test::socketFlag(*client.client().fd(), SO_BROADCAST), 1);
  client.send(sentinel_);
  auto r = receiveWithin(anyInterface);
  ASSERT_TRUE(r && r->bytes);
  EXPECT_EQ(*r->bytes, *sentinel_.data());
  anyInterface.close();
}

TEST_F(OSCClientTest, WithoutBroadcastPermissionTheKernelRefusesBroadcast) {
  UDPServer anyInterface("", freeUdpPort());
  // The third argument turns off the broadcast permission on the socket.
  OSCClient client("127.255.255.255", anyInterface.port(), false);
  ASSERT_TRUE(client.client().isOpen());
  EXPECT_EQ(test::socketFlag(*client.client().fd(), SO_BROADCAST), 0);
  client.send(sentinel_);
  // Changing the port replaces the socket, and the replacement must also be made without
  // SO_BROADCAST.
  client.setPort(anyInterface.port());  // a replacement socket asks for no permission either
  EXPECT_EQ(test::socketFlag(*client.client().fd(), SO_BROADCAST), 0);
  client.send(sentinel_);
  // Neither of the two broadcast sends arrives, because the kernel refuses them without the flag.
  EXPECT_FALSE(test::readable(*anyInterface.fd(), 200));
  // Unicast is unaffected.
  OSCClient unicast("127.0.0.1", anyInterface.port(), false);
  unicast.send(sentinel_);
  auto r = receiveWithin(anyInterface);
  ASSERT_TRUE(r && r->bytes);
  anyInterface.close();
}

TEST_F(OSCClientTest, PortWriteSendsFromANewSocketToTheNewPort) {
  UDPServer other("127.0.0.1", freeUdpPort());
  OSCClient client("127.0.0.1", server_.port());
  client.send(sentinel_);
  auto before = receiveWithin(server_);
  ASSERT_TRUE(before && before->bytes);

  client.setPort(other.port());
  EXPECT_EQ(client.port(), other.port());
  EXPECT_EQ(client.client().port(), other.port());
  ASSERT_TRUE(client.client().isOpen());
  // The replacement keeps the broadcast permission the client promises.
  EXPECT_EQ(test::socketFlag(*client.client().fd(), SO_BROADCAST), 1);
  client.send(sentinel_);
  auto after = receiveWithin(other);
  ASSERT_TRUE(after && after->bytes);
  EXPECT_EQ(*after->bytes, *sentinel_.data());
  // A different source port shows that setPort opened a new local socket rather than reusing the
  // old one.
  EXPECT_NE(after->port, before->port);  // a fresh local socket
  EXPECT_FALSE(test::readable(*server_.fd(), 100));
  other.close();
}

TEST_F(OSCClientTest, AddressWriteResolvesAgain) {
  OSCClient client("no-such-host.invalid", server_.port());
  ASSERT_FALSE(client.client().isOpen());
  // Setting the address looks the name up again, which opens a socket the failed first lookup
  // never got.
  client.setAddress("localhost");
  EXPECT_EQ(client.client().addr(), "127.0.0.1");
  client.send(sentinel_);
  auto got = nextDatagram();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, *sentinel_.data());
}

}  // namespace
}  // namespace vantora
