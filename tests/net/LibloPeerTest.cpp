// Interoperation with an OSC implementation written elsewhere: liblo's command-line
// tools (Debian package liblo-tools) talk to our server and listen to our client.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "NetTestSupport.h"
#include "PollMainQueue.h"
#include "net/OSCClient.h"
#include "net/OSCServer.h"
#include "osc/OSCBundle.h"
#include "osc/OSCMessage.h"

// posix_spawnp needs the environment passed in explicitly, and environ supplies it.
extern char** environ;

namespace vantora {
namespace {

using Kind = test::RecordingDelegate::Kind;
using test::freeUdpPort;
using test::waitUntil;

bool haveTool(const std::string& name) {
  // The shell built-in command -v is used to find the tool on PATH, with its output discarded.
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a tool to completion and returns its exit status (-1 when it could not run).
int runTool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // A spawn that fails gives -1 at once, before any wait.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A tool killed by a signal, not exiting, also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A child process whose standard output we read.
class Child {
 public:
  // The child's stdout becomes the write end of a pipe. The parent closes its own copy so that
  // only the child holds it, and it reads the other end without blocking. If pipe fails, pid_ and
  // out_ stay -1 and started() is false.
  explicit Child(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  ~Child() {
    if (pid_ > 0) {
      // The child is stopped with SIGTERM and waited for, so it does not outlive the test.
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  bool started() const { return pid_ > 0; }

  // Everything the child has printed so far.
  const std::string& output() {
    char buffer[4096];
    for (;;) {
      ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      text_.append(buffer, static_cast<std::size_t>(n));
    }
    return text_;
  }
  bool printed(const std::string& needle) { return output().find(needle) != std::string::npos; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

class LibloPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"oscsend", "oscsendfile", "oscdump"}) {
      // Each test skips, not fails, when any of the three tools is missing.
      if (!haveTool(tool)) GTEST_SKIP() << tool << " (Debian package liblo-tools) is not installed";
    }
  }
};

TEST_F(LibloPeerTest, ServerReceivesMessageAndBundleFromOscsend) {
  test::PollMainQueue queue(test::PollMainQueue::Time::Real);
  test::RecordingDelegate delegate;
  const auto port = freeUdpPort();
  auto server = std::make_unique<OSCServer>(queue, "", port);
  server->setDelegate(&delegate);
  server->start();

  // The typetags ifsTF send an int, a float, a string, true and false; oscsend must exit with 0.
  ASSERT_EQ(
      runTool({"oscsend", "127.0.0.1", std::to_string(port), "/from/liblo", "ifsTF", "42", "2.5", "hello"}),
      0);
  ASSERT_TRUE(queue.runUntil([&] { return delegate.count(Kind::Message) == 1; }));

  // oscsendfile sends lines that share a time stamp as one bundle.
  const std::string file = ::testing::TempDir() + "vantora_bundle_" + std::to_string(port) + ".txt";
  {
    std::ofstream out(file);
    out << "e0000000.00000000 /in/first i 7\n"
        << "e0000000.00000000 /in/second s \"two\"\n";
  }
  ASSERT_EQ(runTool({"oscsendfile", "127.0.0.1", std::to_string(port), file}), 0);
  ASSERT_TRUE(queue.runUntil([&] { return delegate.count(Kind::Bundle) == 1; }));
  // The bundle file is removed only after the bundle has arrived.
  std::remove(file.c_str());

  // The server is destroyed before the events are read, so no more can be added.
  server.reset();
  auto events = delegate.events();
  // Each datagram gives a Data event before the Message or Bundle parsed from it.
  ASSERT_EQ(delegate.kinds(), (std::vector<Kind>{Kind::Data, Kind::Message, Kind::Data, Kind::Bundle}));

  const auto& message = events[1].message;
  EXPECT_EQ(message->address().string(), "/from/liblo");
  ASSERT_EQ(message->arguments().size(), 5u);
  // The OSC int arrives as the std::int64_t alternative of the argument variant.
  EXPECT_EQ(std::get<std::int64_t>(*message->arguments()[0]), 42);
  EXPECT_EQ(std::get<float>(*message->arguments()[1]), 2.5f);
  EXPECT_EQ(std::get<std::string>(*message->arguments()[2]), "hello");
  EXPECT_EQ(std::get<bool>(*message->arguments()[3]), true);
  EXPECT_EQ(std::get<bool>(*message->arguments()[4]), false);

  const auto& bundle = events[3].bundle;
  ASSERT_EQ(bundle->elements().size(), 2u);
  auto first = std::dynamic_pointer_cast<OSCMessage>(bundle->elements()[0]);
  auto second = std::dynamic_pointer_cast<OSCMessage>(bundle->elements()[1]);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->address().string(), "/in/first");
  EXPECT_EQ(std::get<std::int64_t>(*first->arguments()[0]), 7);
  EXPECT_EQ(second->address().string(), "/in/second");
  EXPECT_EQ(std::get<std::string>(*second->arguments()[0]), "two");
  // Every callback ran on the thread that turned the poll queue.
  for (const auto& e : events) EXPECT_EQ(e.thread, std::this_thread::get_id());
}

TEST_F(LibloPeerTest, OscdumpPrintsWhatTheClientSends) {
  const auto port = freeUdpPort();
  Child dump({"oscdump", "-L", std::to_string(port)});
  ASSERT_TRUE(dump.started());
  OSCClient client("127.0.0.1", port);

  // oscdump binds some time after it starts: knock until it answers.
  const OSCMessage ready(OSCAddressPattern("/ready"));
  ASSERT_TRUE(waitUntil(
      [&] {
        client.send(ready);
        // Each knock waits up to 50 ms for /ready in the output before the outer wait sends it
        // again, for up to 10 s in all.
        return waitUntil([&] { return dump.printed("/ready"); }, std::chrono::milliseconds(50));
      },
      std::chrono::milliseconds(10000)))
      << dump.output();

  // The arguments are int64 5, a float, a string, true and an empty argument, which oscdump is
  // expected to print with typetags ifsTN and as Nil.
  client.send(OSCMessage(OSCAddressPattern("/to/liblo"),
                         {OSCArgument(OSCValue(std::int64_t{5})), OSCValue(0.5f), OSCValue(std::string("hi")),
                          OSCValue(true), std::nullopt}));
  client.send(OSCBundle(
      Timetag{1}, {std::make_shared<OSCMessage>(OSCAddressPattern("/b/one"),
                                                std::vector<OSCArgument>{OSCValue(std::int64_t{1})}),
                   std::make_shared<OSCMessage>(OSCAddressPattern("/b/two"),
                                                std::vector<OSCArgument>{OSCValue(std::string("two"))})}));
  // /b/two is the last thing sent, so once it is printed everything before it should be in the
  // output too.
  EXPECT_TRUE(waitUntil([&] { return dump.printed("/b/two"); })) << dump.output();
  const std::string out = dump.output();
  EXPECT_NE(out.find("/to/liblo ifsTN 5 0.500000 \"hi\" #T Nil"), std::string::npos) << out;
  EXPECT_NE(out.find("/b/one i 1"), std::string::npos) << out;
  EXPECT_NE(out.find("/b/two s \"two\""), std::string::npos) << out;
  // The bundle's elements are printed in the order they were added.
  EXPECT_LT(out.find("/b/one"), out.find("/b/two"));
}

}  // namespace
}  // namespace vantora
