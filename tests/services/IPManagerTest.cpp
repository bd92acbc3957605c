/*
 * Checks how IPManager finds the address to report. It reads an interface list from a replaceable
 * source, keeps the last IPv4 interface that passes isAcceptedInterface, and otherwise reads
 * ip.txt from the documents folder. A found address is cached, and a search that found nothing is
 * remembered in failedAt for kFailureMemorySeconds, measured on a replaceable clock. Each step of
 * a search is logged, which is what most tests compare.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "LogLines.h"
#include "TempDir.h"
#include "services/DocumentsFolder.h"
#include "services/IPManager.h"

namespace vantora {
namespace {

using test::loggedTexts;
using test::TempHome;

constexpr unsigned kUp = IFF_UP | IFF_RUNNING;

class IPManagerTest : public ::testing::Test {
 protected:
  // cachedAddress and failedAt are static and outlive a test, so they are reset here and again in
  // the destructor. The clock reads clock_, so time moves only when a test advances it.
  IPManagerTest() {
    IPManager::cachedAddress.reset();
    IPManager::failedAt.reset();
    IPManager::setClock([this] { return clock_; });
    setDocumentsFolderSource([this] { return std::optional<std::filesystem::path>(home_.documents()); });
  }
  ~IPManagerTest() override {
    IPManager::setInterfaceSource({});
    IPManager::setClock({});
    IPManager::cachedAddress.reset();
    IPManager::failedAt.reset();
    setDocumentsFolderSource({});
  }
  void useInterfaces(std::optional<std::vector<InterfaceEntry>> entries) {
    // The entries are copied into the source, and each read of the list counts in searches_, so a
    // test can tell a real search from a cached or remembered answer.
    IPManager::setInterfaceSource([this, entries] {
      ++searches_;
      return entries;
    });
  }
  // Lets a remembered failure run out.
  void forgetFailure() { clock_ += IPManager::kFailureMemorySeconds; }

  double clock_ = 1000.0;
  int searches_ = 0;  // how often the interface list was read
  void writeUserFile(const std::string& content) {
    test::writeFile(home_.documents() / "Vantora Studio" / "ip.txt", content);
  }

  TempHome home_;
  test::ScopedDebugLog log_;
};

TEST_F(IPManagerTest, LastAcceptedInterfaceWins) {
  useInterfaces(std::vector<InterfaceEntry>{{"lo", AF_INET, "127.0.0.1", kUp | IFF_LOOPBACK},
                                            {"eth0", AF_INET, "192.168.1.20", kUp},
                                            {"eth0", AF_INET6, "", kUp},
                                            {"wlan0", AF_INET, "10.0.0.7", kUp}});
  EXPECT_EQ(IPManager::getIPAddress(), "10.0.0.7");
  // Every entry logs its family (2 is AF_INET, 10 is AF_INET6). Only IPv4 entries log a name, and
  // only accepted ones log an address. wlan0 comes last, so it wins over eth0.
  EXPECT_EQ(loggedTexts(),
            (std::vector<std::string>{"Try getting IP from device...", "Address family : 2",
                                      "Interface name : lo", "Address family : 2", "Interface name : eth0",
                                      "Address : 192.168.1.20", "Address family : 10", "Address family : 2",
                                      "Interface name : wlan0", "Address : 10.0.0.7", "Address = 10.0.0.7"}));
}

TEST_F(IPManagerTest, AcceptedAddressesListsEveryAcceptedInterfaceWithoutLogging) {
  useInterfaces(std::vector<InterfaceEntry>{{"lo", AF_INET, "127.0.0.1", kUp | IFF_LOOPBACK},
                                            {"eth0", AF_INET, "192.168.1.20", kUp},
                                            {"eth0", AF_INET6, "", kUp},
                                            {"docker0", AF_INET, "172.17.0.1", kUp},
                                            {"wlan1", AF_INET, "10.0.0.9", 0},
                                            {"wlan0", AF_INET, "10.0.0.7", kUp}});
  // Loopback, docker0, the down wlan1 (flags 0) and the IPv6 entry are left out, and the accepted
  // ones keep the list's order. This call neither logs nor fills the cache.
  const std::vector<InterfaceAddress> found = IPManager::acceptedAddresses();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "eth0");
  EXPECT_EQ(found[0].address, "192.168.1.20");
  EXPECT_EQ(found[1].name, "wlan0");
  EXPECT_EQ(found[1].address, "10.0.0.7");
  EXPECT_TRUE(loggedTexts().empty());
  EXPECT_FALSE(IPManager::cachedAddress.has_value());

  useInterfaces(std::nullopt);  // getifaddrs failed
  EXPECT_TRUE(IPManager::acceptedAddresses().empty());
}

TEST_F(IPManagerTest, SecondCallUsesTheCacheAndLogsNothing) {
  useInterfaces(std::vector<InterfaceEntry>{{"enp3s0", AF_INET, "192.168.1.20", kUp}});
  EXPECT_EQ(IPManager::getIPAddress(), "192.168.1.20");
  useInterfaces(std::vector<InterfaceEntry>{{"enp3s0", AF_INET, "192.168.9.9", kUp}});
  Debug::logBuffer.clear();
  // The second answer ignores the changed list and logs nothing, because the cached address is
  // returned first.
  EXPECT_EQ(IPManager::getIPAddress(), "192.168.1.20");
  EXPECT_TRUE(Debug::logBuffer.empty());
}

TEST_F(IPManagerTest, NoAcceptedInterfaceAndNoUserFileLogsTheWholeSearchEachTime) {
  useInterfaces(std::vector<InterfaceEntry>{{"lo", AF_INET, "127.0.0.1", kUp | IFF_LOOPBACK},
                                            {"docker0", AF_INET, "172.17.0.1", kUp},
                                            {"eth1", AF_INET, "192.168.1.20", IFF_RUNNING}});
  for (int call = 0; call < 2; ++call) {
    // The clock is moved on before each call so the remembered failure does not cut the search
    // short and the full log is written both times.
    forgetFailure();
    Debug::logBuffer.clear();
    EXPECT_EQ(IPManager::getIPAddress(), std::nullopt);
    std::vector<std::string> texts = loggedTexts();
    ASSERT_EQ(texts.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 8),
              (std::vector<std::string>{"Try getting IP from device...", "Address family : 2",
                                        "Interface name : lo", "Address family : 2",
                                        "Interface name : docker0", "Address family : 2",
                                        "Interface name : eth1", "Try getting IP from user file..."}));
    // eth1 has IFF_RUNNING without IFF_UP and is refused. After the 7 interface lines come the
    // user-file attempt, the open error with the path and errno text, and the final line.
    EXPECT_NE(texts[8].find("ip.txt"), std::string::npos) << texts[8];
    EXPECT_NE(texts[8].find("No such file or directory"), std::string::npos) << texts[8];
    EXPECT_EQ(texts[9], "Could not find a valid IP address");
    EXPECT_FALSE(IPManager::cachedAddress);
  }
}

TEST_F(IPManagerTest, UserFileIsReadUntrimmed) {
  useInterfaces(std::vector<InterfaceEntry>{{"eth0", AF_INET6, "", kUp}});
  writeUserFile("192.168.1.30\n");
  // The file content is returned byte for byte, trailing line feed included.
  EXPECT_EQ(IPManager::getIPAddress(), "192.168.1.30\n");
  EXPECT_EQ(loggedTexts().back(), "Address = 192.168.1.30\\n");  // the log escapes the line feed
}

TEST_F(IPManagerTest, EmptyUserFileCountsAsFoundAndIsCached) {
  useInterfaces(std::vector<InterfaceEntry>{{"lo", AF_INET, "127.0.0.1", kUp | IFF_LOOPBACK}});
  writeUserFile("");
  // An empty file still counts as found and is cached, so the later file content is never read.
  EXPECT_EQ(IPManager::getIPAddress(), "");
  EXPECT_EQ(IPManager::cachedAddress, "");
  writeUserFile("10.1.1.1");
  EXPECT_EQ(IPManager::getIPAddress(), "");
}

TEST_F(IPManagerTest, UserFileThatIsNotUtf8IsRefused) {
  useInterfaces(std::vector<InterfaceEntry>{{"lo", AF_INET, "127.0.0.1", kUp | IFF_LOOPBACK}});
  writeUserFile("10.0.0.\xff\n");
  EXPECT_EQ(IPManager::getIPAddress(), std::nullopt);
  std::vector<std::string> texts = loggedTexts();
  ASSERT_GE(texts.size(), 2u);
  // The line before the last one gives the reason the file was refused.
  EXPECT_NE(texts[texts.size() - 2].find("UTF-8"), std::string::npos);
  EXPECT_EQ(texts.back(), "Could not find a valid IP address");
}

struct UserFileCase {
  const char* name;
  std::function<void(const std::filesystem::path&)> make;
  const char* reason;  // in the logged line
};

// Only a small regular file is read. Anything else in its place is refused like an
// unreadable file, and never holds the search up: a FIFO nobody writes would block a plain open.
TEST_F(IPManagerTest, UserFileThatIsNotASmallRegularFileIsRefusedAtOnce) {
  const UserFileCase cases[] = {
      {"FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       "not a regular file"},
      {"folder", [](const std::filesystem::path& p) { std::filesystem::create_directories(p); },
       "not a regular file"},
      {"257 bytes", [](const std::filesystem::path& p) { test::writeFile(p, std::string(257, '1')); },
       "larger than 256 bytes"},
      {"20 MB", [](const std::filesystem::path& p) { test::writeFile(p, std::string(20'000'000, '1')); },
       "larger than 256 bytes"},
  };
  useInterfaces(std::vector<InterfaceEntry>{{"lo", AF_INET, "127.0.0.1", kUp | IFF_LOOPBACK}});
  const auto file = home_.documents() / "Vantora Studio" / "ip.txt";
  for (const UserFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(file);
    std::filesystem::create_directories(file.parent_path());
    c.make(file);
    forgetFailure();
    Debug::logBuffer.clear();
    // The search runs on its own thread so that a blocking open shows up as a timeout and not as a
    // hung test.
    auto search = std::async(std::launch::async, [] { return IPManager::getIPAddress(); });
    if (search.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Let a reader stuck in open() go: a writer appears and leaves at once.
      int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      search.wait();
      FAIL() << "the search did not return";
    }
    EXPECT_EQ(search.get(), std::nullopt);
    std::vector<std::string> texts = loggedTexts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_NE(texts[texts.size() - 2].find(c.reason), std::string::npos) << texts[texts.size() - 2];
    EXPECT_EQ(texts.back(), "Could not find a valid IP address");
    EXPECT_FALSE(IPManager::cachedAddress);
  }
  // 256 bytes is still read.
  std::filesystem::remove_all(file);
  writeUserFile(std::string(256, '7'));
  forgetFailure();
  // 256 bytes is the largest size accepted, one byte under the 257 case that is refused.
  EXPECT_EQ(IPManager::getIPAddress(), std::string(256, '7'));
}

TEST_F(IPManagerTest, FailedOrEmptyInterfaceListEndsTheSearchWithoutTheUserFile) {
  writeUserFile("10.1.1.1");
  useInterfaces(std::nullopt);
  EXPECT_EQ(IPManager::getIPAddress(), std::nullopt);
  // A failed list read stops the search at once with "No address", and the user file is never
  // tried.
  EXPECT_EQ(loggedTexts(), (std::vector<std::string>{"Try getting IP from device...", "No address"}));

  Debug::logBuffer.clear();
  useInterfaces(std::vector<InterfaceEntry>{});
  EXPECT_EQ(IPManager::getIPAddress(), std::nullopt);
  // An empty list stops with "First address is invalid", again without the user file.
  EXPECT_EQ(loggedTexts(),
            (std::vector<std::string>{"Try getting IP from device...", "First address is invalid"}));
  EXPECT_FALSE(IPManager::cachedAddress);
}

struct FailureCase {
  const char* name;
  std::optional<std::vector<InterfaceEntry>> entries;
  const char* lastLine;  // of the search that found nothing
};

// Every init and ping asks for the address: a search that found nothing is remembered for a
// few seconds, whichever way it failed, and the lookup order is unchanged when it runs again.
TEST_F(IPManagerTest, AFailedSearchIsRememberedForAFewSeconds) {
  const FailureCase cases[] = {
      {"getifaddrs failed", std::nullopt, "No address"},
      {"empty list", std::vector<InterfaceEntry>{}, "First address is invalid"},
      {"no accepted interface, no user file",
       std::vector<InterfaceEntry>{{"lo", AF_INET, "127.0.0.1", kUp | IFF_LOOPBACK}},
       "Could not find a valid IP address"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is removed so that the third case really has no user file on its first search.
    std::filesystem::remove_all(home_.documents() / "Vantora Studio");
    useInterfaces(c.entries);
    searches_ = 0;
    Debug::logBuffer.clear();
    EXPECT_EQ(IPManager::getIPAddress(), std::nullopt);
    EXPECT_EQ(searches_, 1);
    ASSERT_FALSE(loggedTexts().empty());
    EXPECT_EQ(loggedTexts().back(), c.lastLine);

    // Pings every half second: no search, nothing logged, until the memory runs out.
    Debug::logBuffer.clear();
    // The user file appears only now. Finding it later proves that the remembered failure, not a
    // missing file, kept the pings quiet.
    writeUserFile("10.1.1.1");
    for (double t = 0.5; t < IPManager::kFailureMemorySeconds; t += 0.5) {
      clock_ += 0.5;
      EXPECT_EQ(IPManager::getIPAddress(), std::nullopt);
    }
    EXPECT_EQ(searches_, 1);
    EXPECT_TRUE(Debug::logBuffer.empty());

    clock_ += 0.5;  // kFailureMemorySeconds after the failed search: the whole search again
    // Only a non-empty list reaches the user file, as the two cases above show.
    const bool readsUserFile = c.entries && !c.entries->empty();
    EXPECT_EQ(IPManager::getIPAddress(),
              readsUserFile ? std::optional<std::string>("10.1.1.1") : std::nullopt);
    EXPECT_EQ(searches_, 2);
    EXPECT_EQ(loggedTexts().front(), "Try getting IP from device...");
    // A successful search caches its address, which would answer the next case without a search.
    IPManager::cachedAddress.reset();
  }
}

TEST_F(IPManagerTest, ANetworkThatComesUpIsFoundOnceTheMemoryRunsOut) {
  std::vector<InterfaceEntry> live;  // the interfaces as they are now
  // The list is captured by reference, so a change to live is seen at the next read.
  IPManager::setInterfaceSource([&live] { return std::optional<std::vector<InterfaceEntry>>(live); });
  EXPECT_EQ(IPManager::getIPAddress(), std::nullopt);
  EXPECT_TRUE(IPManager::failedAt);
  live = {{"eth0", AF_INET, "192.168.1.20", kUp}};
  clock_ += IPManager::kFailureMemorySeconds - 0.1;
  // 0.1 s before the memory runs out the failure still answers. At exactly kFailureMemorySeconds
  // the search runs again, and success clears failedAt.
  EXPECT_EQ(IPManager::getIPAddress(), std::nullopt);
  clock_ += 0.1;
  EXPECT_EQ(IPManager::getIPAddress(), "192.168.1.20");
  EXPECT_FALSE(IPManager::failedAt);
}

TEST_F(IPManagerTest, NoDocumentsFolderSaysWhyOnStdout) {
  setDocumentsFolderSource([] { return std::optional<std::filesystem::path>(); });
  useInterfaces(std::vector<InterfaceEntry>{{"lo", AF_INET, "127.0.0.1", kUp | IFF_LOOPBACK}});
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(IPManager::getIPAddress(), std::nullopt);
  // A missing documents folder is reported once on stdout, and the search still ends with its
  // usual final log line.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Unable to read the IP address file: no documents folder (HOME is not set)\n");
  EXPECT_EQ(loggedTexts().back(), "Could not find a valid IP address");
}

struct AcceptCase {
  const char* name;
  InterfaceEntry entry;
  bool accepted;
};

class AcceptedInterfaceTest : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(AcceptedInterfaceTest, FollowsTheLinuxNamingRule) {
  EXPECT_EQ(IPManager::isAcceptedInterface(GetParam().entry), GetParam().accepted);
}

// The accepted names start with eth, en or wl in lower case, and the interface must be IPv4 with
// both IFF_UP and IFF_RUNNING set and IFF_LOOPBACK clear. The loopback flag refuses even an eth
// name.
INSTANTIATE_TEST_SUITE_P(
    Names, AcceptedInterfaceTest,
    ::testing::Values(AcceptCase{"Eth0", {"eth0", AF_INET, "1.2.3.4", kUp}, true},
                      AcceptCase{"PredictableWired", {"enp3s0", AF_INET, "1.2.3.4", kUp}, true},
                      AcceptCase{"En0", {"en0", AF_INET, "1.2.3.4", kUp}, true},
                      AcceptCase{"Wireless", {"wlp2s0", AF_INET, "1.2.3.4", kUp}, true},
                      AcceptCase{"Wlan", {"wlan0", AF_INET, "1.2.3.4", kUp}, true},
                      AcceptCase{"Down", {"eth0", AF_INET, "1.2.3.4", IFF_RUNNING}, false},
                      AcceptCase{"Loopback", {"lo", AF_INET, "127.0.0.1", kUp | IFF_LOOPBACK}, false},
                      AcceptCase{
                          "LoopbackFlagOnEth", {"eth9", AF_INET, "127.0.0.2", kUp | IFF_LOOPBACK}, false},
                      AcceptCase{"Bridge", {"docker0", AF_INET, "172.17.0.1", kUp}, false},
                      AcceptCase{"Tunnel", {"tun0", AF_INET, "10.8.0.1", kUp}, false},
                      AcceptCase{"CaseMatters", {"ETH0", AF_INET, "1.2.3.4", kUp}, false},
                      AcceptCase{"Ipv6", {"eth0", AF_INET6, "", kUp}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IPManagerSystemTest, RealInterfaceListHasNumericIpv4Addresses) {
  std::optional<std::vector<InterfaceEntry>> entries = IPManager::systemInterfaces();
  ASSERT_TRUE(entries);
  bool sawLoopback = false;
  for (const InterfaceEntry& entry : *entries) {
    EXPECT_FALSE(entry.name.empty());
    if (entry.family != AF_INET) continue;
    in_addr parsed{};
    EXPECT_EQ(inet_pton(AF_INET, entry.address.c_str(), &parsed), 1) << entry.name << " " << entry.address;
    if (entry.flags & IFF_LOOPBACK) {
      sawLoopback = true;
      // On the real system a loopback interface must exist and carry a 127.x address.
      EXPECT_EQ(entry.address.rfind("127.", 0), 0u) << entry.address;
    }
  }
  EXPECT_TRUE(sawLoopback);

  // The search over the real list returns the last accepted entry, or falls through to the user file.
  test::TempHome home;
  IPManager::cachedAddress.reset();
  IPManager::failedAt.reset();
  std::optional<std::string> expected;
  // The expected result uses the same rule: the last accepted entry, or nothing when none passes,
  // since TempHome's documents folder has no ip.txt.
  for (const InterfaceEntry& entry : *entries)
    if (IPManager::isAcceptedInterface(entry)) expected = entry.address;
  EXPECT_EQ(IPManager::getIPAddress(), expected);
  IPManager::cachedAddress.reset();
}

}  // namespace
}  // namespace vantora
