// The whole program, as a musician runs it: build/vantora-desktop --headless on a
// real JACK server (dummy driver, a name of its own), MIDI read back by a JACK MIDI
// client connected to "Vantora Studio", OSC sent with liblo's oscsend, and fake
// controller / local peer sockets on 127.0.0.1:9002 and 9004.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "LoopbackUdp.h"
#include "OscWire.h"
#include "PrivateNamespace.h"

namespace vantora::e2e {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kMidiPort = "voz.ezuvararadezar.odezerivir:Vantora Studio";
constexpr int kControllerPort = 9002;    // the desktop answers the controller here
constexpr int kProgramPort = 9003;       // the desktop listens to the controller here
constexpr int kPeerPort = 9004;          // the desktop relays to the local peer here
constexpr int kReturnPort = 9005;        // the desktop listens to the local peer here
constexpr double kStartSeconds = 30;     // start-up bound (sanitizer builds on a busy machine are slow)
constexpr double kEventSeconds = 10;     // bound for one message to come through
constexpr double kPortWaitSeconds = 60;  // bound for the fixed ports to become free

// The tests' own OSC encoder, so that the test does not trust the code under test.
using Osc = test::oscwire::Message;
using test::oscwire::bundle;
using test::oscwire::putString;

std::string hex(const Bytes& b) {
  std::string out;
  char two[4];
  for (auto c : b) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// Reads the OSC string at offset (for checking the address argument of a reply).
std::optional<std::string> stringAt(const Bytes& b, std::size_t offset) {
  std::string out;
  for (std::size_t i = offset; i < b.size(); ++i) {
    if (b[i] == 0) return out;
    out += static_cast<char>(b[i]);
  }
  return std::nullopt;
}

using test::Udp;

// --- Running tools. ---

std::vector<std::string> g_jackEnv;  // set by the fixture for the server it started

// Runs a tool to its end within a bound; its exit code, or -1 when it did not end.
int runTool(const std::vector<std::string>& argv, std::string* out = nullptr) {
  ChildProcess tool;
  if (!tool.start(argv, g_jackEnv)) return -1;
  auto code = tool.waitExit(deadlineIn(kEventSeconds));
  if (out) *out = tool.allStdout();
  return code.value_or(-1);
}

// oscsend 127.0.0.1 PORT ADDRESS [TYPES VALUES...]
void oscsend(int port, const std::vector<std::string>& message) {
  std::vector<std::string> argv{VANTORA_OSCSEND, "127.0.0.1", std::to_string(port)};
  argv.insert(argv.end(), message.begin(), message.end());
  int code = runTool(argv);
  ASSERT_EQ(code, 0) << "oscsend failed for " << message.front();
}

bool jackListsPort(const std::string& port) {
  std::string out;
  return runTool({VANTORA_JACK_LSP}, &out) == 0 && out.find(port + "\n") != std::string::npos;
}

// --- The fixture: a JACK server, the program, the MIDI reader, a fake controller and peer. ---

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {VANTORA_JACKD, VANTORA_JACK_LSP, VANTORA_OSCSEND, VANTORA_PROGRAM})
      ASSERT_EQ(::access(tool, X_OK), 0) << tool << " is missing (install jackd2 and liblo-tools)";

    static int serial = 0;
    serverName_ = "vantora_e2e_" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
    // A lock folder of its own: a copy the user runs does not stop the program under test.
    runtimeDir_ = std::filesystem::temp_directory_path() / (serverName_ + "_run");
    std::filesystem::create_directories(runtimeDir_);
    g_jackEnv = {"JACK_DEFAULT_SERVER=" + serverName_, "JACK_NO_START_SERVER=1",
                 "JACK_NO_AUDIO_RESERVATION=1", "XDG_RUNTIME_DIR=" + runtimeDir_.string()};
    jackdLog_ = (std::filesystem::temp_directory_path() / (serverName_ + ".log")).string();
    // -S (synchronous): a client that the busy machine runs late is waited for, not skipped,
    // so the test does not lose events to scheduling of its own server.
    // Like the reader below, jackd now and then cannot start a thread on a loaded machine
    // ("Cannot start thread"), and then exits: it gets up to three tries.
    ASSERT_NO_FATAL_FAILURE(startJackd());

    // Another copy of the program (another test run, a user's) may hold the fixed ports for a while.
    std::string busy;
    bool free = waitFor(
        [&] {
          controller_ = std::make_unique<Udp>(kControllerPort);
          peer_ = std::make_unique<Udp>(kPeerPort);
          Udp programSide(kProgramPort, "0.0.0.0"), returnSide(kReturnPort);
          busy = !controller_->ok()  ? "9002"
                 : !peer_->ok()      ? "9004"
                 : !programSide.ok() ? "9003"
                 : !returnSide.ok()  ? "9005"
                                     : "";
          return busy.empty();
        },
        kPortWaitSeconds);
    ASSERT_TRUE(free) << "UDP port " << busy << " stayed in use by another process for " << kPortWaitSeconds
                      << " s; the whole-program tests need 9002-9005";
  }

  void TearDown() override {
    reader_.stop();
    // Every run ends the way a user ends it, and must end cleanly: exit code 0, and no
    // sanitizer report (a leak, a race, undefined behaviour) on the way. A program that
    // ended by itself (a crash) is caught here too.
    bool wasRunning = program_.running();
    if (wasRunning) program_.sendSignal(SIGTERM);
    auto code = program_.waitExit(deadlineIn(kStartSeconds));
    if (wasRunning) {
      EXPECT_TRUE(code) << "the program did not stop on SIGTERM";
    }
    if (code) {
      EXPECT_EQ(*code, 0) << program_.stderrSoFar(0);
    }
    for (const char* report : {"Sanitizer", "runtime error:"})
      EXPECT_EQ(program_.stderrSoFar(0).find(report), std::string::npos) << program_.stderrSoFar(0);
    program_.stop();
    jackd_.stop();
    g_jackEnv.clear();
    if (!HasFailure()) std::filesystem::remove(jackdLog_);
    std::filesystem::remove_all(runtimeDir_);
  }

  // An empty home for the program started next (HOME and XDG_CONFIG_HOME); the test removes it.
  std::filesystem::path homeOfItsOwn() {
    auto home = std::filesystem::temp_directory_path() / (serverName_ + "_home");
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    g_jackEnv.push_back("HOME=" + home.string());
    g_jackEnv.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    return home;
  }

  void startJackd() {
    bool up = false;
    for (int attempt = 0; attempt < 3 && !up; ++attempt) {
      ASSERT_TRUE(jackd_.start(
          {VANTORA_JACKD, "--no-realtime", "-S", "-n", serverName_, "-d", "dummy", "-r", "48000", "-p", "64"},
          g_jackEnv, jackdLog_));
      up = waitFor([&] { return !jackd_.running() || runTool({VANTORA_JACK_LSP}) == 0; }, kStartSeconds) &&
           jackd_.running();
    }
    ASSERT_TRUE(up) << "the JACK server did not come up: " << readFile(jackdLog_);
  }

  // Starts the program and waits for its first status line and its MIDI source.
  void startProgram(std::vector<std::string> extraArgs = {}) {
    std::vector<std::string> argv{VANTORA_PROGRAM, "--headless"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    ASSERT_TRUE(program_.start(argv, g_jackEnv));
    auto first = program_.nextLine(deadlineIn(kStartSeconds));
    ASSERT_EQ(first.value_or("<nothing>"), "STATUS: Ready to connect") << program_.allStderr();
    auto midiLine = program_.nextLine(deadlineIn(kStartSeconds));
    ASSERT_EQ(midiLine.value_or("<nothing>"), "MIDI: Vantora Studio (JACK)") << program_.allStderr();
    // Then, once, where to point the controller (this machine's address, or how to give one).
    addressLine_ = program_.nextLine(deadlineIn(kStartSeconds)).value_or("<nothing>");
    ASSERT_TRUE(addressLine_.starts_with("Connect Vantora Studio to ") ||
                addressLine_.starts_with("Vantora Studio can connect to ") ||
                addressLine_.starts_with("No network address found"))
        << addressLine_;
    ASSERT_TRUE(waitFor([] { return jackListsPort(kMidiPort); }, kStartSeconds))
        << "no MIDI source \"" << kMidiPort << "\"; stderr: " << program_.allStderr();
  }

  void startReader() {
    // libjack now and then fails to start a client's thread on a loaded machine
    // ("Start thread error"); that is the test's own client, so it gets a second try.
    std::string errors;
    for (int attempt = 0; attempt < 3; ++attempt) {
      ASSERT_TRUE(reader_.start({VANTORA_MIDI_READER, kMidiPort}, g_jackEnv));
      auto deadline = deadlineIn(kStartSeconds);
      while (Clock::now() < deadline && reader_.running() &&
             !reader_.waitForStderr("connected", std::min(deadline, deadlineIn(0.2)))) {
      }
      if (reader_.allStderr().find("connected") != std::string::npos) return;
      errors += reader_.stderrSoFar() + "\n";
      reader_.stop();
    }
    FAIL() << "the MIDI reader could not connect to " << kMidiPort << ":\n" << errors << diagnostics();
  }

  void startAll() {
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(startReader());
  }

  // What the three processes said on stderr, for a failure message.
  std::string diagnostics() {
    auto tail = [](const std::string& text) {
      return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
    };
    return "\n--- program stderr:\n" + tail(program_.stderrSoFar()) + "\n--- jackd log " + jackdLog_ + ":\n" +
           tail(readFile(jackdLog_)) + "\n--- reader stderr:\n" + tail(reader_.stderrSoFar());
  }

  std::string addressLine_;  // the first line after the MIDI line: where to connect
  std::string nextMidi() { return reader_.nextLine(deadlineIn(kEventSeconds)).value_or("<no MIDI>"); }

  // Sends a note-on that nothing else sends, and expects it to be the next MIDI event:
  // whatever was sent before it produced no MIDI.
  void expectNothingBeforeMarker(int marker, const std::string& what) {
    ASSERT_NO_FATAL_FAILURE(
        oscsend(kProgramPort, {"/live/midi/note_on", "iii", "9", std::to_string(marker), "1"}));
    char expected[16];
    std::snprintf(expected, sizeof expected, "99 %02x 01", marker);
    EXPECT_EQ(nextMidi(), expected) << what << " produced MIDI, or MIDI stopped." << diagnostics();
  }

  // The controller announces itself at 127.0.0.1; returns the desktop's reply.
  std::optional<Bytes> handshake(const std::string& kind) {
    oscsend(kProgramPort, {"/travonel/" + kind + "/network", "s", "127.0.0.1"});
    return controller_->receive();
  }

  static bool waitFor(const std::function<bool()>& done, double seconds) {
    auto deadline = deadlineIn(seconds);
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      ::usleep(20 * 1000);
    }
    return true;
  }

  static std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string serverName_;
  std::filesystem::path runtimeDir_;
  std::string jackdLog_;
  ChildProcess jackd_;
  ChildProcess program_;
  ChildProcess reader_;
  std::unique_ptr<Udp> controller_;  // the fake controller, 127.0.0.1:9002
  std::unique_ptr<Udp> peer_;        // the fake local peer, 127.0.0.1:9004
};

// --- MIDI ---

struct Row {
  const char* name;
  std::vector<std::string> message;  // address, types, values
  const char* midi;                  // what the reader must print
};

TEST_F(ProgramTest, EachMidiAddressBecomesItsMidiMessage) {
  ASSERT_NO_FATAL_FAILURE(startAll());
  const Row rows[] = {
      {"note_on", {"/live/midi/note_on", "iii", "0", "60", "100"}, "90 3c 64"},
      {"note_off", {"/live/midi/note_off", "iii", "1", "60", "0"}, "81 3c 00"},
      {"pitch_bend", {"/live/midi/pitch_bend", "ii", "0", "8192"}, "e0 00 40"},
      {"pitch_bend top", {"/live/midi/pitch_bend", "ii", "0", "16383"}, "e0 7f 7f"},
      {"polyphonic_pressure", {"/live/midi/polyphonic_pressure", "iii", "4", "61", "50"}, "a4 3d 32"},
      {"channel_pressure", {"/live/midi/channel_pressure", "ii", "3", "90"}, "d3 5a"},
      {"channel_timbre", {"/live/midi/channel_timbre", "ii", "2", "64"}, "b2 4a 40"},
      {"control_change", {"/live/midi/control_change", "iii", "15", "7", "127"}, "bf 07 7f"},
      {"note_on, four arguments", {"/live/midi/note_on", "iiii", "0", "60", "100", "5"}, "90 3c 64"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NO_FATAL_FAILURE(oscsend(kProgramPort, row.message));
    EXPECT_EQ(nextMidi(), row.midi) << diagnostics();
  }
  EXPECT_TRUE(program_.running());
}

TEST_F(ProgramTest, MalformedMidiMessagesProduceNoMidi) {
  ASSERT_NO_FATAL_FAILURE(startAll());
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"float note", {"/live/midi/note_on", "ifi", "0", "60.0", "100"}},
      {"double velocity", {"/live/midi/note_on", "iid", "0", "60", "100"}},
      {"text channel", {"/live/midi/note_on", "sii", "0", "60", "100"}},
      {"boolean velocity", {"/live/midi/note_on", "iiT", "0", "60"}},
      {"missing velocity", {"/live/midi/note_on", "ii", "0", "60"}},
      {"no arguments", {"/live/midi/note_off"}},
      {"nil note", {"/live/midi/note_on", "iNi", "0", "100"}},
      {"missing pressure", {"/live/midi/channel_pressure", "i", "3"}},
      {"float timbre", {"/live/midi/channel_timbre", "if", "2", "64.0"}},
      {"note 128", {"/live/midi/note_on", "iii", "0", "128", "100"}},
      {"channel 16", {"/live/midi/note_on", "iii", "16", "60", "100"}},
      {"negative velocity", {"/live/midi/note_on", "iii", "0", "60", "-1"}},
      {"negative channel", {"/live/midi/note_off", "iii", "-1", "60", "0"}},
      {"control value 200", {"/live/midi/control_change", "iii", "0", "7", "200"}},
      {"pitch bend 16384", {"/live/midi/pitch_bend", "ii", "0", "16384"}},
      {"pitch bend -1", {"/live/midi/pitch_bend", "ii", "0", "-1"}},
      {"pressure 300", {"/live/midi/polyphonic_pressure", "iii", "0", "60", "300"}},
      {"upper-case address", {"/live/midi/Note_on", "iii", "0", "60", "100"}},
      {"trailing slash", {"/live/midi/note_on/", "iii", "0", "60", "100"}},
      {"wildcard", {"/live/midi/note_o?", "iii", "0", "60", "100"}},
  };
  int marker = 1;
  for (const auto& [what, message] : cases) {
    SCOPED_TRACE(what);
    ASSERT_NO_FATAL_FAILURE(oscsend(kProgramPort, message));
    ASSERT_NO_FATAL_FAILURE(expectNothingBeforeMarker(marker++, what));
  }
  EXPECT_TRUE(program_.running());
}

TEST_F(ProgramTest, BundlesAndBrokenPacketsFromTheControllerProduceNoMidi) {
  ASSERT_NO_FATAL_FAILURE(startAll());
  Udp sender(0);
  ASSERT_TRUE(sender.ok());
  Bytes noteOn = Osc("/live/midi/note_on").i(0).i(60).i(100).bytes();
  Bytes truncated(noteOn.begin(), noteOn.end() - 3);
  const std::vector<std::pair<const char*, Bytes>> packets = {
      {"bundle, immediate", bundle(1, {noteOn})},
      {"bundle, in the past", bundle(std::uint64_t{1} << 32, {noteOn, noteOn})},
      {"nested bundle", bundle(1, {bundle(1, {noteOn})})},
      {"truncated message", truncated},
      {"bundle with a lying size",
       [&] {
         Bytes b = bundle(1, {noteOn});
         b[19] = 0xff;  // element size larger than the packet
         return b;
       }()},
      {"not OSC at all", Bytes{'h', 'e', 'l', 'l', 'o'}},
      {"empty datagram", Bytes{}},
  };
  int marker = 40;
  for (const auto& [what, packet] : packets) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(sender.sendTo(kProgramPort, packet));
    ASSERT_NO_FATAL_FAILURE(expectNothingBeforeMarker(marker++, what));
  }
  EXPECT_TRUE(program_.running());
}

TEST_F(ProgramTest, NotesSentInQuickSuccessionAllArriveInOrder) {
  ASSERT_NO_FATAL_FAILURE(startAll());
  Udp sender(0);
  ASSERT_TRUE(sender.ok());
  constexpr int kBurst = 16;
  for (int first = 0; first < 128; first += kBurst) {
    for (int note = first; note < first + kBurst; ++note)
      ASSERT_TRUE(
          sender.sendTo(kProgramPort, Osc("/live/midi/note_on").i(note % 16).i(note).i(127 - note).bytes()));
    for (int note = first; note < first + kBurst; ++note) {
      char expected[16];
      std::snprintf(expected, sizeof expected, "%02x %02x %02x", 0x90 + note % 16, note, 127 - note);
      ASSERT_EQ(nextMidi(), expected) << "note " << note;
    }
  }
}

// --- Connection and relay ---

// The desktop's reply to init or ping: its own IPv4 address text or nil, then "".
void expectHandshakeReply(const std::optional<Bytes>& reply, const std::string& address) {
  ASSERT_TRUE(reply) << "no reply to the controller";
  Bytes prefix;
  putString(prefix, address);
  auto tags = stringAt(*reply, prefix.size());
  ASSERT_TRUE(tags) << hex(*reply);
  if (*tags == ",ss") {
    Bytes tagBytes;
    putString(tagBytes, *tags);
    auto ip = stringAt(*reply, prefix.size() + tagBytes.size());
    ASSERT_TRUE(ip);
    EXPECT_TRUE(std::regex_match(*ip, std::regex(R"(\d{1,3}(\.\d{1,3}){3})"))) << *ip;
    EXPECT_EQ(hex(*reply), hex(Osc(address).s(*ip).s("").bytes()));
  } else {
    EXPECT_EQ(hex(*reply), hex(Osc(address).nil().s("").bytes()));
  }
}

TEST_F(ProgramTest, InitPingAndCheckAreAnsweredByteExact) {
  ASSERT_NO_FATAL_FAILURE(startAll());
  expectHandshakeReply(handshake("init"), "/travonel_desktop/init/network");
  expectHandshakeReply(handshake("ping"), "/travonel_desktop/ping/network");
  oscsend(kProgramPort, {"/travonel/check/network"});
  auto check = controller_->receive();
  ASSERT_TRUE(check);
  EXPECT_EQ(hex(*check), hex(Osc("/travonel_desktop/check/network").s("").bytes()));
}

TEST_F(ProgramTest, CloseIsNeitherAnsweredNorPassedOn) {
  ASSERT_NO_FATAL_FAILURE(startAll());
  expectHandshakeReply(handshake("init"), "/travonel_desktop/init/network");
  oscsend(kProgramPort, {"/travonel/close/network"});
  oscsend(kProgramPort, {"/relay/marker"});
  auto atPeer = peer_->receive();
  ASSERT_TRUE(atPeer);
  EXPECT_EQ(hex(*atPeer), hex(Osc("/relay/marker").bytes())) << "close reached the local peer";
  oscsend(kProgramPort, {"/travonel/check/network"});
  auto atController = controller_->receive();
  ASSERT_TRUE(atController);
  EXPECT_EQ(hex(*atController), hex(Osc("/travonel_desktop/check/network").s("").bytes()))
      << "close was answered";
}

TEST_F(ProgramTest, OtherMessagesAreRelayedUnchangedBothWays) {
  ASSERT_NO_FATAL_FAILURE(startAll());
  Udp controllerSender(0);
  ASSERT_TRUE(controllerSender.ok());

  // Controller to local peer: any other address, near misses of MIDI addresses included.
  for (const Bytes& message :
       {Osc("/live/song/tempo").i(120).s("x").bytes(), Osc("/live/midi/Note_on").i(0).i(60).i(1).bytes(),
        Osc("/live/midi/note_on/").i(0).i(60).i(1).bytes(), Osc("/a").bytes()}) {
    ASSERT_TRUE(controllerSender.sendTo(kProgramPort, message));
    auto got = peer_->receive();
    ASSERT_TRUE(got) << "not relayed: " << hex(message);
    EXPECT_EQ(hex(*got), hex(message));
  }

  // A bundle from the controller is not relayed: the marker is the next thing the peer sees.
  ASSERT_TRUE(controllerSender.sendTo(kProgramPort, bundle(1, {Osc("/live/song/tempo").i(1).bytes()})));
  ASSERT_TRUE(controllerSender.sendTo(kProgramPort, Osc("/relay/marker").bytes()));
  auto afterBundle = peer_->receive();
  ASSERT_TRUE(afterBundle);
  EXPECT_EQ(hex(*afterBundle), hex(Osc("/relay/marker").bytes()));

  // Local peer to controller, once the controller has announced itself.
  expectHandshakeReply(handshake("init"), "/travonel_desktop/init/network");
  Bytes fromPeer = Osc("/live/clip/info").i(3).s("clip").nil().bytes();
  ASSERT_TRUE(peer_->sendTo(kReturnPort, fromPeer));
  auto relayed = controller_->receive();
  ASSERT_TRUE(relayed);
  EXPECT_EQ(hex(*relayed), hex(fromPeer));

  Bytes peerBundle =
      bundle(1, {Osc("/x").i(1).bytes(), Osc("/y").s("z").bytes(), bundle(1, {Osc("/w").bytes()})});
  ASSERT_TRUE(peer_->sendTo(kReturnPort, peerBundle));
  auto relayedBundle = controller_->receive();
  ASSERT_TRUE(relayedBundle);
  EXPECT_EQ(hex(*relayedBundle), hex(peerBundle));

  // A MIDI address from the local peer goes to the controller and makes no MIDI.
  Bytes peerNote = Osc("/live/midi/note_on").i(0).i(60).i(100).bytes();
  ASSERT_TRUE(peer_->sendTo(kReturnPort, peerNote));
  auto relayedNote = controller_->receive();
  ASSERT_TRUE(relayedNote);
  EXPECT_EQ(hex(*relayedNote), hex(peerNote));
  ASSERT_NO_FATAL_FAILURE(expectNothingBeforeMarker(77, "a note-on from the local peer"));

  // The bundle went once: the next datagram at the controller is the check reply.
  oscsend(kProgramPort, {"/travonel/check/network"});
  auto next = controller_->receive();
  ASSERT_TRUE(next);
  EXPECT_EQ(hex(*next), hex(Osc("/travonel_desktop/check/network").s("").bytes()));
}

TEST_F(ProgramTest, StatusLineFollowsTheControllersChecks) {
  ASSERT_NO_FATAL_FAILURE(startProgram());  // "STATUS: Ready to connect" already seen
  expectHandshakeReply(handshake("init"), "/travonel_desktop/init/network");

  // Checks every 0.3 s keep it connected; the first tick comes a second after init.
  std::optional<std::string> line;
  auto deadline = deadlineIn(kStartSeconds);
  while (!line && Clock::now() < deadline) {
    oscsend(kProgramPort, {"/travonel/check/network"});
    line = program_.nextLine(deadlineIn(0.3));
  }
  EXPECT_EQ(line.value_or("<nothing>"), "STATUS: Connected!");

  // No more checks: more than 2.0 s later a tick shows the loss.
  EXPECT_EQ(program_.nextLine(deadlineIn(kStartSeconds)).value_or("<nothing>"), "STATUS: Disconnected...");

  oscsend(kProgramPort, {"/travonel/check/network"});
  EXPECT_EQ(program_.nextLine(deadlineIn(kStartSeconds)).value_or("<nothing>"), "STATUS: Connected!");
}

// The reader of standard output goes away (a pipe into `head`, a closed log viewer): the next
// status line finds no reader, and the program must go on playing rather than die of SIGPIPE.
TEST_F(ProgramTest, AStandardOutputReaderThatLeavesEndsNothing) {
  ASSERT_NO_FATAL_FAILURE(startAll());
  program_.closeStdout();
  expectHandshakeReply(handshake("init"), "/travonel_desktop/init/network");
  // Checks for longer than a tick: "STATUS: Connected!" is written into the closed pipe.
  for (int i = 0; i < 8; ++i) {
    oscsend(kProgramPort, {"/travonel/check/network"});
    ::usleep(200 * 1000);
  }
  ASSERT_TRUE(program_.running()) << "the program ended when its output reader left";
  oscsend(kProgramPort, {"/live/midi/note_on", "iii", "0", "60", "100"});
  EXPECT_EQ(nextMidi(), "90 3c 64") << diagnostics();
  ASSERT_TRUE(program_.sendSignal(SIGTERM));
  EXPECT_EQ(program_.waitExit(deadlineIn(kStartSeconds)).value_or(-1), 0);
}

// --- Life cycle ---

TEST_F(ProgramTest, SigtermAndSigintEndTheProgramWithExitCodeZero) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    ASSERT_NO_FATAL_FAILURE(startProgram());
    expectHandshakeReply(handshake("init"), "/travonel_desktop/init/network");  // threads and timer running
    ASSERT_TRUE(program_.sendSignal(signal));
    auto code = program_.waitExit(deadlineIn(kStartSeconds));
    ASSERT_TRUE(code) << "still running after the signal";
    EXPECT_EQ(*code, 0) << program_.allStderr();
    program_.stop();
  }
}

TEST_F(ProgramTest, AHeldPortIsNamedOnStandardErrorAndTheProgramKeepsRunning) {
  Udp holder(kProgramPort, "0.0.0.0");
  ASSERT_TRUE(holder.ok()) << holder.error();
  ASSERT_NO_FATAL_FAILURE(startProgram());
  EXPECT_TRUE(program_.waitForStderr("UDP port 9003", deadlineIn(kEventSeconds))) << program_.allStderr();
  EXPECT_NE(program_.allStderr().find("Vantora Desktop"), std::string::npos) << program_.allStderr();
  EXPECT_EQ(program_.allStderr().find("9005"), std::string::npos) << "9005 was free";
  // Nothing listens on 9003 yet: the address is not offered as if it did.
  EXPECT_FALSE(addressLine_.starts_with("Connect Vantora Studio to ")) << addressLine_;
  if (!addressLine_.starts_with("No network address found")) {
    EXPECT_TRUE(addressLine_.ends_with(" once port 9003 is free")) << addressLine_;
  }

  // Still alive, with its MIDI source, and it still stops cleanly.
  ASSERT_NO_FATAL_FAILURE(startReader());
  EXPECT_TRUE(program_.running());
  ASSERT_TRUE(program_.sendSignal(SIGTERM));
  EXPECT_EQ(program_.waitExit(deadlineIn(kStartSeconds)).value_or(-1), 0);
}

TEST_F(ProgramTest, WithoutAMidiServiceItSaysSoAndKeepsRelaying) {
  // A server name nobody runs: the program finds no JACK (and this machine has no ALSA sequencer).
  g_jackEnv = {"JACK_DEFAULT_SERVER=" + serverName_ + "_absent", "JACK_NO_START_SERVER=1"};
  // librtmidi leaks a little when no server answers; the leak suppression needs whole
  // stacks through libjack, which has no frame pointers (no effect without ASan).
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string asanOptions =
      std::string(asan && *asan ? std::string(asan) + ":" : "") + "fast_unwind_on_malloc=0";
  std::vector<std::string> env = g_jackEnv;
  env.push_back("ASAN_OPTIONS=" + asanOptions);
  ASSERT_TRUE(program_.start({VANTORA_PROGRAM, "--headless"}, env));
  ASSERT_EQ(program_.nextLine(deadlineIn(kStartSeconds)).value_or("<nothing>"), "STATUS: Ready to connect");
  EXPECT_TRUE(program_.waitForStderr("MIDI source \"Vantora Studio\" could not be created",
                                     deadlineIn(kEventSeconds)))
      << program_.allStderr();

  Udp sender(0);
  ASSERT_TRUE(sender.ok());
  ASSERT_TRUE(sender.sendTo(kProgramPort, Osc("/live/midi/note_on").i(0).i(60).i(100).bytes()));
  ASSERT_TRUE(sender.sendTo(kProgramPort, Osc("/live/song/tempo").i(120).bytes()));
  auto relayed = peer_->receive();
  ASSERT_TRUE(relayed) << "the relay stopped with the MIDI output";
  EXPECT_EQ(hex(*relayed), hex(Osc("/live/song/tempo").i(120).bytes()));
  ASSERT_TRUE(program_.sendSignal(SIGTERM));
  EXPECT_EQ(program_.waitExit(deadlineIn(kStartSeconds)).value_or(-1), 0);
}

TEST_F(ProgramTest, WithDebugSigusr1WritesTheLogFile) {
  // A home of its own, so that the log lands in <home>/Documents/Vantora Studio/log.txt.
  const std::filesystem::path home = homeOfItsOwn();
  ASSERT_TRUE(std::filesystem::is_directory(home));
  ASSERT_NO_FATAL_FAILURE(startProgram({"--debug"}));
  expectHandshakeReply(handshake("init"), "/travonel_desktop/init/network");

  const auto logFile = home / "Documents" / "Vantora Studio" / "log.txt";
  ASSERT_TRUE(program_.sendSignal(SIGUSR1));
  std::string log;
  waitFor([&] { return (log = readFile(logFile.string())).find("MESSAGE RECEIVED") != std::string::npos; },
          kEventSeconds);
  EXPECT_NE(log.find("   |   INIT SERVER\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("   |   INIT CLIENT\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("   |   MESSAGE RECEIVED   |   OSCMessage [Address</travonel/init/network>"),
            std::string::npos)
      << log;
  EXPECT_TRUE(program_.running()) << "SIGUSR1 must not end a --debug run";
  std::filesystem::remove_all(home);
}

// A burst of SIGUSR1 with a full log (16 MiB: each write request copies it) used to queue one
// copy per signal on the main thread: notes stalled and SIGTERM waited behind them for ever.
// Now one turn of the loop asks for one write at most, none while one is under way, and a quit
// goes first.
TEST_F(ProgramTest, AStormOfSigusr1HoldsUpNeitherNotesNorQuitting) {
  const std::filesystem::path home = homeOfItsOwn();
  ASSERT_TRUE(std::filesystem::is_directory(home));
  ASSERT_NO_FATAL_FAILURE(startProgram({"--debug"}));
  ASSERT_NO_FATAL_FAILURE(startReader());

  // Fill the log: each of these is one line of about 4 KiB.
  Udp sender(0);
  ASSERT_TRUE(sender.ok());
  const Bytes filler = Osc("/fill/the/log").s(std::string(4000, 'f')).bytes();
  // In rounds that the program has taken in before the next, so that a slow build (a sanitizer)
  // loses none to a full socket.
  for (int round = 0; round < 22; ++round) {
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(sender.sendTo(kProgramPort, filler));
      if (i % 20 == 19) ::usleep(2 * 1000);  // within the socket's buffer
    }
    ASSERT_NO_FATAL_FAILURE(expectNothingBeforeMarker(92, "the filler"));
  }
  const auto folder = home / "Documents" / "Vantora Studio";
  ASSERT_TRUE(program_.sendSignal(SIGUSR1));
  std::error_code ec;
  ASSERT_TRUE(waitFor(
      [&] {
        const auto size = std::filesystem::file_size(folder / "log.txt", ec);
        return !ec && size > 12u * 1024 * 1024;
      },
      kEventSeconds))
      << "the log did not fill up";
  // A write killed half way left this behind; the next write removes it.
  const auto orphan = folder / ("log.txt.tmp-" + std::to_string(program_.pid()) + "-99");
  std::ofstream(orphan) << "half a log";

  // The storm: a signal every half millisecond until the program is gone.
  std::atomic<bool> storming{true};
  const pid_t pid = program_.pid();
  std::thread storm([&] {
    while (storming && ::kill(pid, SIGUSR1) == 0) ::usleep(500);
  });
  ::usleep(300 * 1000);
  // Notes still come out one by one during it.
  for (int note = 60; note < 63; ++note) {
    oscsend(kProgramPort, {"/live/midi/note_on", "iii", "0", std::to_string(note), "100"});
    char expected[16];
    std::snprintf(expected, sizeof expected, "90 %02x 64", note);
    EXPECT_EQ(nextMidi(), expected) << "MIDI stalled in the storm" << diagnostics();
  }
  ASSERT_TRUE(program_.sendSignal(SIGTERM));
  auto code = program_.waitExit(deadlineIn(kEventSeconds));
  storming = false;
  storm.join();
  ASSERT_TRUE(code) << "SIGTERM waited behind the storm";
  EXPECT_EQ(*code, 0) << program_.allStderr();
  EXPECT_FALSE(std::filesystem::exists(orphan));
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    EXPECT_EQ(entry.path().filename(), "log.txt") << "left behind: " << entry.path();
  std::filesystem::remove_all(home);
}

TEST_F(ProgramTest, WithoutADisplayTheProgramSaysSoAndRunsHeadless) {
  std::vector<std::string> env = g_jackEnv;
  env.insert(env.end(), {"DISPLAY=", "WAYLAND_DISPLAY="});  // empty counts as unset
  ASSERT_TRUE(program_.start({VANTORA_PROGRAM}, env));
  auto note = program_.nextLine(deadlineIn(kStartSeconds));
  ASSERT_TRUE(note);
  EXPECT_NE(note->find("running headless"), std::string::npos) << *note;
  EXPECT_EQ(program_.nextLine(deadlineIn(kStartSeconds)).value_or("<nothing>"), "STATUS: Ready to connect");
  ASSERT_TRUE(waitFor([] { return jackListsPort(kMidiPort); }, kStartSeconds)) << program_.stderrSoFar();
}

// --- Hostile input from the network ---

// Counts the lines of out that contain part.
std::size_t countLinesWith(const std::string& out, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = out.find(part); at != std::string::npos; at = out.find(part, at + part.size())) ++n;
  return n;
}

// How many diagnostic lines there are is up to whoever sends datagrams. Nobody reads the
// program's standard output here after its first line, so the pipe fills up: a flood of
// "unknown osc type" and "Invalid OSCPacket" lines must neither block the program nor be
// printed in full. It keeps relaying and playing, and a SIGTERM ends it at once.
TEST_F(ProgramTest, AFloodOfDiagnosticLinesNeitherBlocksTheProgramNorFillsItsOutput) {
  ASSERT_NO_FATAL_FAILURE(startAll());
  Udp sender(0);
  ASSERT_TRUE(sender.ok());
  Bytes unknownTags;
  putString(unknownTags, "/x");
  putString(unknownTags, "," + std::string(9200, 'Q'));  // 9,200 lines each, before the fix
  ASSERT_LE(unknownTags.size(), 9216u);
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(sender.sendTo(kProgramPort, unknownTags));
    ASSERT_TRUE(sender.sendTo(kProgramPort, Bytes{'a', 'b', 'c', 'd'}));  // one stderr line each
    if (i % 10 == 9) ::usleep(5 * 1000);                                  // within the socket's buffer
  }
  const Bytes marker = Osc("/relay/after/flood").bytes();
  ASSERT_TRUE(sender.sendTo(kProgramPort, marker));
  auto relayed = peer_->receive();
  ASSERT_TRUE(relayed) << "relaying stopped" << diagnostics();
  EXPECT_EQ(hex(*relayed), hex(marker));
  ASSERT_NO_FATAL_FAILURE(expectNothingBeforeMarker(91, "the flood"));

  ASSERT_TRUE(program_.sendSignal(SIGTERM));
  auto code = program_.waitExit(deadlineIn(5));
  ASSERT_TRUE(code) << "SIGTERM did not end the program";
  EXPECT_EQ(*code, 0);
  const std::string& out = program_.allStdout();
  const std::size_t unknownLines = countLinesWith(out, "unknown osc type\n");
  EXPECT_GE(unknownLines, 1u);
  EXPECT_LE(unknownLines, 50u) << "of 920,000";
  EXPECT_NE(out.find("\"unknown osc type\" lines left out)"), std::string::npos) << out.substr(0, 2000);
  EXPECT_LE(countLinesWith(program_.allStderr(), "Invalid OSCPacket"), 50u);
}

// A datagram longer than 9,216 bytes used to be read cut: cut inside its type tags it became
// a message with no arguments, and was relayed so. It is dropped whole, in both directions.
TEST_F(ProgramTest, DatagramsLongerThan9216BytesAreNeitherRelayedNorPlayed) {
  ASSERT_NO_FATAL_FAILURE(startAll());
  Udp sender(0);
  ASSERT_TRUE(sender.ok());
  Osc big("/relay/big");
  for (int i = 0; i < 12000; ++i) big.i(i);  // about 60 KB; 9,216 bytes end inside the type tags
  const Bytes bigBytes = big.bytes();
  ASSERT_GT(bigBytes.size(), 60000u);
  Bytes longNote = Osc("/live/midi/note_on").i(0).i(60).i(100).bytes();
  longNote.resize(20000, 0);  // a note followed by padding, longer than a datagram may be

  const Bytes marker = Osc("/relay/marker").bytes();
  ASSERT_TRUE(sender.sendTo(kProgramPort, bigBytes));
  ASSERT_TRUE(sender.sendTo(kProgramPort, longNote));
  ASSERT_TRUE(sender.sendTo(kProgramPort, marker));
  auto first = peer_->receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(hex(*first), hex(marker)) << "something of the long datagram was relayed";
  ASSERT_NO_FATAL_FAILURE(expectNothingBeforeMarker(92, "a long datagram"));

  expectHandshakeReply(handshake("init"), "/travonel_desktop/init/network");
  ASSERT_TRUE(peer_->sendTo(kReturnPort, bigBytes));
  ASSERT_TRUE(peer_->sendTo(kReturnPort, marker));
  auto toController = controller_->receive();
  ASSERT_TRUE(toController);
  EXPECT_EQ(hex(*toController), hex(marker)) << "something of the long datagram reached the controller";
  EXPECT_TRUE(program_.running());
}

// --- On a shared network: what any host on the Wi-Fi can send ---

// The controller names a broadcast address: nothing may go there, neither replies nor the
// local peer's traffic. A listener on every interface would get a broadcast on loopback.
TEST_F(ProgramTest, ABroadcastControllerAddressReachesNoOne) {
  ASSERT_NO_FATAL_FAILURE(startProgram());
  controller_.reset();
  Udp everyone(kControllerPort, "0.0.0.0");
  ASSERT_TRUE(everyone.ok()) << everyone.error();
  oscsend(kProgramPort, {"/travonel/init/network", "s", "127.255.255.255"});
  ASSERT_TRUE(peer_->sendTo(kReturnPort, Osc("/from/peer/1").bytes()));
  auto leaked = everyone.receive(0.5);
  EXPECT_FALSE(leaked) << "sent to the broadcast address: " << hex(leaked.value_or(Bytes{}));
  // Then a controller at a plain address: the first datagram it gets is its own ping reply.
  oscsend(kProgramPort, {"/travonel/ping/network", "s", "127.0.0.1"});
  expectHandshakeReply(everyone.receive(), "/travonel_desktop/ping/network");
  ASSERT_TRUE(peer_->sendTo(kReturnPort, Osc("/from/peer/2").bytes()));
  auto next = everyone.receive();
  ASSERT_TRUE(next);
  EXPECT_EQ(hex(*next), hex(Osc("/from/peer/2").bytes()));
}

// SIGUSR1 writes the log in a --debug headless run; anywhere else it must not end the program.
TEST_F(ProgramTest, Sigusr1WithoutDebugIsIgnored) {
  ASSERT_NO_FATAL_FAILURE(startProgram());
  ASSERT_TRUE(program_.sendSignal(SIGUSR1));
  ASSERT_TRUE(program_.sendSignal(SIGUSR1));
  expectHandshakeReply(handshake("init"), "/travonel_desktop/init/network");
  EXPECT_TRUE(program_.running());  // TearDown checks that SIGTERM still ends it with 0

  // The tray program too (Qt's offscreen platform stands in for a display).
  const auto suppressions =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "shell" / "lsan-program.supp";
  std::vector<std::string> env = g_jackEnv;
  env.insert(env.end(), {"DISPLAY=:vantora-offscreen", "QT_QPA_PLATFORM=offscreen",
                         "LSAN_OPTIONS=suppressions=" + suppressions.string()});
  program_.sendSignal(SIGTERM);
  ASSERT_EQ(program_.waitExit(deadlineIn(kStartSeconds)).value_or(-1), 0);
  program_.stop();
  ASSERT_TRUE(waitFor([] { return !jackListsPort(kMidiPort); }, kStartSeconds));
  ChildProcess tray;
  ASSERT_TRUE(tray.start({VANTORA_PROGRAM}, env));
  ASSERT_TRUE(waitFor([] { return jackListsPort(kMidiPort); }, kStartSeconds)) << tray.stderrSoFar();
  ASSERT_TRUE(tray.sendSignal(SIGUSR1));
  expectHandshakeReply(handshake("ping"), "/travonel_desktop/ping/network");
  EXPECT_TRUE(tray.running()) << "SIGUSR1 ended the tray program";
  tray.stop();
}

// A private mount and network namespace for this test process and all it starts: loopback
// up, a /dev/shm of its own, and /etc/resolv.conf naming a name server on 127.0.0.1 that the test holds and
// that never answers. A lookup there hangs for minutes (30 s per try, 5 tries).
class PrivateNetwork {
 public:
  bool enter(std::string& why) {
    // Loopback up, and JACK's server registry (8 entries, shared by the whole machine) in a
    // /dev/shm of its own, so servers of other runs cannot fill it.
    if (!namespace_.enter(why)) return false;
    resolvConf_ = std::filesystem::temp_directory_path() / ("vantora-resolv-" + std::to_string(::getpid()));
    {
      std::ofstream out(resolvConf_);
      out << "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n";
    }
    if (::mount(resolvConf_.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
      why = std::string("bind-mount /etc/resolv.conf: ") + std::strerror(errno);
      return false;
    }
    nameServer_ = std::make_unique<Udp>(53);
    if (!nameServer_->ok()) {
      why = std::string("bind 127.0.0.1:53: ") + std::strerror(errno);
      return false;
    }
    return true;
  }

  // Waits for a query naming host (as DNS labels) at the silent name server.
  bool sawQueryFor(const std::string& host, double seconds) {
    Bytes labels;
    std::size_t start = 0;
    while (start <= host.size()) {
      std::size_t dot = std::min(host.find('.', start), host.size());
      labels.push_back(static_cast<std::uint8_t>(dot - start));
      labels.insert(labels.end(), host.begin() + static_cast<std::ptrdiff_t>(start),
                    host.begin() + static_cast<std::ptrdiff_t>(dot));
      start = dot + 1;
    }
    auto deadline = deadlineIn(seconds);
    while (Clock::now() < deadline) {
      auto query = nameServer_->receive(0.2);
      if (query && std::search(query->begin(), query->end(), labels.begin(), labels.end()) != query->end())
        return true;
    }
    return false;
  }

  ~PrivateNetwork() {
    nameServer_.reset();
    namespace_.leave();  // its mounts go with the namespace
    if (!resolvConf_.empty()) std::filesystem::remove(resolvConf_);
  }

 private:
  test::PrivateNamespace namespace_;
  std::filesystem::path resolvConf_;
  std::unique_ptr<Udp> nameServer_;
};

class IsolatedProgramTest : public ProgramTest {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(network_->enter(why)) << "cannot make a private network: " << why;
    ProgramTest::SetUp();
  }
  void TearDown() override {
    ProgramTest::TearDown();
    network_.reset();
  }
  std::optional<PrivateNetwork> network_{std::in_place};
};

// The controller names a host whose lookup never ends: the main thread must not wait for it.
TEST_F(IsolatedProgramTest, AHangingNameLookupHoldsUpNeitherMidiNorQuitting) {
  ASSERT_NO_FATAL_FAILURE(startAll());
  oscsend(kProgramPort, {"/travonel/ping/network", "s", "slow.example"});
  ASSERT_TRUE(network_->sawQueryFor("slow.example", kEventSeconds)) << "no lookup reached the name server";

  // The lookup now hangs. Notes still come out one by one, as they are played.
  for (int note = 60; note < 64; ++note) {
    oscsend(kProgramPort, {"/live/midi/note_on", "iii", "0", std::to_string(note), "100"});
    char expected[16];
    std::snprintf(expected, sizeof expected, "90 %02x 64", note);
    ASSERT_EQ(nextMidi(), expected) << "MIDI stopped while the name was looked up" << diagnostics();
  }
  // A numeric address is used at once, the lookup still hanging.
  expectHandshakeReply(handshake("init"), "/travonel_desktop/init/network");

  ASSERT_TRUE(program_.sendSignal(SIGTERM));
  auto code = program_.waitExit(deadlineIn(kEventSeconds));
  ASSERT_TRUE(code) << "SIGTERM waited for the lookup";
  EXPECT_EQ(*code, 0) << program_.allStderr();
}

// A private network has no address to offer: a terminal has no "Documentation" menu, so the
// line names the guide's file (beside the program in a build tree with the shell).
TEST_F(IsolatedProgramTest, WithoutAnAddressTheTerminalLineNamesTheGuideFile) {
  ASSERT_NO_FATAL_FAILURE(startProgram());
  const std::filesystem::path guide =
      std::filesystem::path(VANTORA_PROGRAM).parent_path() / "resources" / "guide" / "index.html";
  if (std::filesystem::is_regular_file(guide)) {
    EXPECT_EQ(addressLine_, "No network address found: see \"ip.txt\" in the guide, " +
                                std::filesystem::weakly_canonical(guide).string() + "#ip-txt");
  } else {
    EXPECT_EQ(addressLine_, "No network address found: see \"ip.txt\" in the README");
  }
  EXPECT_EQ(addressLine_.find("(Documentation)"), std::string::npos);
  ASSERT_TRUE(program_.sendSignal(SIGTERM));
  EXPECT_EQ(program_.waitExit(deadlineIn(kStartSeconds)).value_or(-1), 0);
}

// --- Stage safety: the audio server, a silent controller, a second copy, the backend ---

TEST_F(ProgramTest, AfterAJackRestartTheSourceAndTheReadersConnectionAreBack) {
  ASSERT_NO_FATAL_FAILURE(startAll());
  ASSERT_NO_FATAL_FAILURE(oscsend(kProgramPort, {"/live/midi/note_on", "iii", "0", "60", "100"}));
  ASSERT_EQ(nextMidi(), "90 3c 64") << diagnostics();

  jackd_.stop();  // the server goes away under the program and the reader
  EXPECT_TRUE(program_.waitForStderr("the JACK server stopped", deadlineIn(kEventSeconds))) << diagnostics();
  reader_.stop();
  ASSERT_NO_FATAL_FAILURE(startJackd());
  // The same reader comes back, and leaves the connecting to the program.
  ASSERT_TRUE(reader_.start({VANTORA_MIDI_READER, "--no-connect"}, g_jackEnv));
  ASSERT_TRUE(reader_.waitForStderr("ready", deadlineIn(kStartSeconds))) << diagnostics();
  EXPECT_TRUE(program_.waitForStderr("is on the JACK server again", deadlineIn(kEventSeconds)))
      << diagnostics();
  ASSERT_TRUE(waitFor(
      [] {
        std::string out;
        return runTool({VANTORA_JACK_LSP, "-c"}, &out) == 0 &&
               out.find(std::string(kMidiPort) + "\n   vantora_midi_reader:in\n") != std::string::npos;
      },
      kStartSeconds))
      << "the reader's connection was not made again" << diagnostics();
  ::usleep(100 * 1000);  // a few cycles of the new graph
  ASSERT_NO_FATAL_FAILURE(oscsend(kProgramPort, {"/live/midi/note_on", "iii", "1", "62", "90"}));
  EXPECT_EQ(nextMidi(), "91 3e 5a") << diagnostics();
  EXPECT_TRUE(program_.running());
}

TEST_F(ProgramTest, ANoteLeftOnIsReleasedWhenTheControllerGoesSilent) {
  ASSERT_NO_FATAL_FAILURE(startAll());
  expectHandshakeReply(handshake("init"), "/travonel_desktop/init/network");
  oscsend(kProgramPort, {"/travonel/check/network"});
  ASSERT_NO_FATAL_FAILURE(oscsend(kProgramPort, {"/live/midi/note_on", "iii", "0", "60", "100"}));
  ASSERT_NO_FATAL_FAILURE(oscsend(kProgramPort, {"/live/midi/control_change", "iii", "0", "64", "127"}));
  ASSERT_EQ(nextMidi(), "90 3c 64");
  ASSERT_EQ(nextMidi(), "b0 40 7f");
  // No more checks: the phone went to sleep.
  std::optional<std::string> line;
  while ((line = program_.nextLine(deadlineIn(kStartSeconds))) && *line != "STATUS: Disconnected...") {
  }
  ASSERT_EQ(line.value_or("<nothing>"), "STATUS: Disconnected...");
  EXPECT_EQ(nextMidi(), "80 3c 00") << diagnostics();
  EXPECT_EQ(nextMidi(), "b0 40 00") << diagnostics();
}

TEST_F(ProgramTest, QuitReleasesTheNotesStillOnBeforeTheSourceCloses) {
  ASSERT_NO_FATAL_FAILURE(startAll());
  ASSERT_NO_FATAL_FAILURE(oscsend(kProgramPort, {"/live/midi/note_on", "iii", "3", "64", "100"}));
  ASSERT_EQ(nextMidi(), "93 40 64");
  ASSERT_TRUE(program_.sendSignal(SIGTERM));
  EXPECT_EQ(program_.waitExit(deadlineIn(kStartSeconds)).value_or(-1), 0);
  EXPECT_EQ(nextMidi(), "83 40 00") << diagnostics();
}

TEST_F(ProgramTest, ASecondCopyExitsWithItsLineAndMakesNoSecondSource) {
  ASSERT_NO_FATAL_FAILURE(startProgram());
  ChildProcess second;
  ASSERT_TRUE(second.start({VANTORA_PROGRAM, "--headless"}, g_jackEnv));
  auto code = second.waitExit(deadlineIn(kStartSeconds));
  ASSERT_TRUE(code) << "the second copy kept running";
  EXPECT_EQ(*code, 1);
  EXPECT_EQ(second.allStderr(), "Vantora Desktop is already running\n");
  EXPECT_EQ(second.allStdout(), "");
  // The first copy was asked to show itself, and is the only source.
  EXPECT_TRUE(program_.waitForStderr("another copy was started", deadlineIn(kEventSeconds)))
      << program_.allStderr();
  std::string ports;
  ASSERT_EQ(runTool({VANTORA_JACK_LSP}, &ports), 0);
  EXPECT_EQ(ports.find("odezerivir-01"), std::string::npos) << ports;
  EXPECT_TRUE(program_.running());
}

TEST_F(ProgramTest, MidiOptionPicksTheBackendAndAnUnusableOneSaysSo) {
  if (::access("/dev/snd/seq", R_OK | W_OK) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
  ASSERT_NO_FATAL_FAILURE(startProgram({"--midi=jack"}));
  ASSERT_NO_FATAL_FAILURE(startReader());
  ASSERT_NO_FATAL_FAILURE(oscsend(kProgramPort, {"/live/midi/note_on", "iii", "0", "60", "100"}));
  EXPECT_EQ(nextMidi(), "90 3c 64");
  reader_.stop();
  ASSERT_TRUE(program_.sendSignal(SIGTERM));
  ASSERT_EQ(program_.waitExit(deadlineIn(kStartSeconds)).value_or(-1), 0);

  ASSERT_TRUE(program_.start({VANTORA_PROGRAM, "--headless", "--midi=alsa"}, g_jackEnv));
  ASSERT_EQ(program_.nextLine(deadlineIn(kStartSeconds)).value_or("<nothing>"), "STATUS: Ready to connect");
  EXPECT_TRUE(program_.waitForStderr("the MIDI source \"Vantora Studio\" could not be created on ALSA",
                                     deadlineIn(kEventSeconds)))
      << program_.allStderr();
  EXPECT_FALSE(jackListsPort(kMidiPort)) << "--midi=alsa made a JACK source";
  EXPECT_TRUE(program_.running());  // the relay goes on without MIDI
}

// --- Command line (no JACK needed) ---

struct CommandLine {
  std::vector<std::string> args;
  int exitCode;
  bool usageOnStdout;
  bool usageOnStderr;
};

TEST(ProgramCommandLine, HelpAndUnknownOptions) {
  const CommandLine cases[] = {
      {{"--help"}, 0, true, false},     {{"--headless", "--help"}, 0, true, false},
      {{"--bogus"}, 2, false, true},    {{"--headless", "extra"}, 2, false, true},
      {{"--midi=oss"}, 2, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : ""));
    std::vector<std::string> argv{VANTORA_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess program;
    ASSERT_TRUE(program.start(argv, {"JACK_NO_START_SERVER=1"}));
    auto code = program.waitExit(deadlineIn(kStartSeconds));
    ASSERT_TRUE(code) << "did not end";
    EXPECT_EQ(*code, c.exitCode);
    EXPECT_EQ(program.allStdout().find("Usage: vantora-desktop") != std::string::npos, c.usageOnStdout);
    EXPECT_EQ(program.allStderr().find("Usage: vantora-desktop") != std::string::npos, c.usageOnStderr);
  }
}

}  // namespace
}  // namespace vantora::e2e
