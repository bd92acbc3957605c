// OSCServer on the program's own main queue: the Qt loop reads the socket itself. Every callback
// on the main thread, in arrival order, each datagram's raw bytes just before its message,
// oversized datagrams dropped whole.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "NetTestSupport.h"
#include "QtSpin.h"
#include "diagnostics/Diagnostics.h"
#include "mainloop/QtMainQueue.h"
#include "net/OSCServer.h"
#include "net/UDPClient.h"

namespace vantora {
namespace {

using Kind = test::RecordingDelegate::Kind;

using test::spinUntil;

// Each test gets a free loopback port, a UDPClient aimed at it, and a server bound to it on the Qt
// main queue.
class OSCServerOnQtLoopTest : public ::testing::Test {
 protected:
  OSCServerOnQtLoopTest() : port_(test::freeUdpPort()), sender_("127.0.0.1", port_) {
    server_ = std::make_unique<OSCServer>(queue_, "", port_);
  }
  ~OSCServerOnQtLoopTest() override {
    // The server is reset before the sender closes, and queue_, declared first, is destroyed last,
    // so the server never outlives the queue it runs on.
    server_.reset();
    sender_.close();
  }

  QtMainQueue queue_;
  std::int64_t port_;
  UDPClient sender_;
  std::unique_ptr<OSCServer> server_;
};

TEST_F(OSCServerOnQtLoopTest, ABurstArrivesWholeInOrderOnTheMainThread) {
  test::RecordingDelegate delegate;
  server_->setDelegate(&delegate);
  server_->start();
  constexpr int kCount = 500;
  for (int i = 0; i < kCount; ++i) {
    ASSERT_TRUE(sender_.send(*OSCMessage(OSCAddressPattern("/n/" + std::to_string(i)), {}).data()).ok);
  }
  // Each datagram yields two events, Data and then Message, so 500 sends must give 1000 events; on
  // failure the count reached is printed.
  ASSERT_TRUE(spinUntil([&] { return delegate.count() == 2 * kCount; })) << delegate.count();
  const auto events = delegate.events();
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(events[2 * i].kind, Kind::Data);
    ASSERT_EQ(events[2 * i + 1].kind, Kind::Message);
    // The raw bytes recorded for a datagram equal the serialized form of the message parsed from
    // it.
    EXPECT_EQ(events[2 * i].data, *events[2 * i + 1].message->data());
    EXPECT_EQ(events[2 * i + 1].message->address().string(), "/n/" + std::to_string(i));
    EXPECT_EQ(events[2 * i].thread, std::this_thread::get_id());
    EXPECT_EQ(events[2 * i + 1].thread, std::this_thread::get_id());
  }
  // The datagramsOverShare counter must stay at zero for this burst.
  EXPECT_EQ(server_->datagramsOverShare(), 0u);
}

TEST_F(OSCServerOnQtLoopTest, OversizedDatagramsAreDroppedWhole) {
  test::RecordingDelegate delegate;
  server_->setDelegate(&delegate);
  server_->start();
  Bytes big = *OSCMessage(OSCAddressPattern("/big"), {OSCValue(Blob{Bytes(9200, 1)})}).data();
  // The padding makes the datagram 100 bytes longer than kReceiveBufferSize, whatever size the
  // encoded blob message has.
  big.resize(OSCServer::kReceiveBufferSize + 100, 0);
  const Bytes ping = *OSCMessage(OSCAddressPattern("/ping"), {}).data();
  Diagnostics::reset();
  // Diagnostics are reset and stdout is captured before sending, so the drop report is caught in
  // out.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(sender_.send(big).ok);
  ASSERT_TRUE(sender_.send(ping).ok);
  const bool arrived = spinUntil([&] { return delegate.count() == 2; });
  // Capture ends before the assertion, so a failed spin does not leave stdout captured for later
  // tests.
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(arrived);
  // Only the ping gives events; the oversized datagram produces neither Data nor Message.
  EXPECT_EQ(delegate.kinds(), (std::vector<Kind>{Kind::Data, Kind::Message}));
  EXPECT_EQ(delegate.events()[0].data, ping);
  EXPECT_NE(out.find("longer than 9216 bytes was dropped"), std::string::npos) << out;
  // The dropped datagram still counts as received, giving 2.
  EXPECT_EQ(server_->datagramsReceived(), 2u);
}

}  // namespace
}  // namespace vantora
