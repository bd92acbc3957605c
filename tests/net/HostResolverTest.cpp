// The resolver on a manual main queue: numeric text at once, names through the queue,
// only the newest request answered, nothing after the resolver is gone.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ManualMainQueue.h"
#include "net/DestinationCheck.h"
#include "net/HostResolver.h"

namespace vantora {
namespace {

using Answer = std::pair<std::string, std::optional<std::string>>;

// Runs the queue until pred holds or a few seconds pass.
bool pumpUntil(test::ManualMainQueue& queue, const std::function<bool()>& pred, double seconds = 5.0) {
  // The queue is drained, then pred is checked, with a 2 ms sleep between rounds; false comes back
  // once the deadline passes.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    queue.runPending();
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

class HostResolverTest : public ::testing::Test {
 protected:
  test::ManualMainQueue queue_;
  std::vector<Answer> answers_;
  // The callback records each answer's host and dotted text. It is declared after queue_ and
  // answers_, so both already exist when the resolver is built.
  HostResolver resolver_{queue_, [this](const std::string& host, const std::optional<std::string>& dotted) {
                           answers_.emplace_back(host, dotted);
                         }};
};

TEST_F(HostResolverTest, NumericTextIsAnsweredAtOnce) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1", "127.0.0.1"}, {"192.168.1.20", "192.168.1.20"}, {"0.0.0.0", "0.0.0.0"}};
  for (const auto& [text, dotted] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(resolver_.resolve(text), dotted);
    // Numeric text is answered by the return value alone, so nothing stays pending and nothing is
    // posted to the queue.
    EXPECT_FALSE(resolver_.pending());
  }
  EXPECT_EQ(queue_.pendingCount(), 0u);
  // numeric() parses only; a name such as localhost gives no answer from it.
  EXPECT_EQ(HostResolver::numeric("localhost"), std::nullopt);
}

TEST_F(HostResolverTest, ANameIsAnsweredOnTheMainQueue) {
  EXPECT_EQ(resolver_.resolve("localhost"), std::nullopt);
  EXPECT_TRUE(resolver_.pending());
  // resolve returns nullopt for a name, and the answer can come only while the test runs the
  // queue.
  EXPECT_TRUE(answers_.empty());  // only the queue delivers
  ASSERT_TRUE(pumpUntil(queue_, [&] { return !answers_.empty(); }));
  EXPECT_EQ(answers_, (std::vector<Answer>{{"localhost", "127.0.0.1"}}));
  EXPECT_FALSE(resolver_.pending());
}

TEST_F(HostResolverTest, OnlyTheNewestRequestIsAnswered) {
  EXPECT_EQ(resolver_.resolve("localhost"), std::nullopt);
  // A numeric request after a pending name answers at once and clears the pending state, so the
  // earlier localhost lookup must never be delivered; 0.5 s of pumping checks this.
  EXPECT_EQ(resolver_.resolve("10.0.0.9"), "10.0.0.9");
  EXPECT_FALSE(resolver_.pending());
  EXPECT_FALSE(pumpUntil(
      queue_, [&] { return !answers_.empty(); }, 0.5));

  // Names in a row: the last one is answered, once.
  for (int i = 0; i < 20; ++i) resolver_.resolve("localhost");
  ASSERT_TRUE(pumpUntil(queue_, [&] { return !answers_.empty(); }));
  // After the first answer, another half second must bring no second one from the twenty requests.
  EXPECT_FALSE(pumpUntil(
      queue_, [&] { return answers_.size() > 1; }, 0.5));
  EXPECT_EQ(answers_, (std::vector<Answer>{{"localhost", "127.0.0.1"}}));
}

TEST(HostResolverLifetimeTest, NothingIsDeliveredAfterTheResolverIsGone) {
  test::ManualMainQueue queue;
  int calls = 0;
  {
    HostResolver resolver(queue, [&](const std::string&, const std::optional<std::string>&) { ++calls; });
    resolver.resolve("localhost");
  }  // does not wait for the lookup
  // The lookup was started, but once the resolver is destroyed, pumping must not call its
  // callback.
  EXPECT_FALSE(pumpUntil(
      queue, [&] { return calls > 0; }, 0.5));
}

TEST(DestinationCheckTest, OnlyUnicastAddressesPass) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"127.0.0.1", std::nullopt},      {"192.168.1.20", std::nullopt},   {"0.0.0.0", "unspecified"},
      {"224.0.0.1", "multicast"},       {"239.255.255.250", "multicast"}, {"255.255.255.255", "broadcast"},
      {"127.255.255.255", "broadcast"}, {"not an address", std::nullopt},
  };
  for (const auto& [address, kind] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(nonUnicastKind(address), kind);
  }
}

}  // namespace
}  // namespace vantora
