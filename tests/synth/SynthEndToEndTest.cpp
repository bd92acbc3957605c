// The whole program playing a synthesizer nobody here wrote: build/vantora-desktop --headless
// on a private audio server, its MIDI source connected to FluidSynth (a General MIDI
// SoundFont), FluidSynth's audio recorded by a small JACK client. Notes go in as OSC datagrams
// to port 9003; the test listens to what comes out: the pitch of each note, silence before
// it, and silence again soon after its note-off. Once on JACK (jackd, dummy driver) and once
// on PipeWire (with WirePlumber on a session bus of its own, every client through pw-jack).
// Each run has its own network and mount namespace, /dev/shm and XDG_RUNTIME_DIR.

#include <gtest/gtest.h>
#include <lo/lo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "AudioAnalysis.h"
#include "ChildProcess.h"
#include "PrivateNamespace.h"

namespace vantora::synth {
namespace {

using e2e::ChildProcess;
using e2e::Clock;
using e2e::deadlineIn;

constexpr const char* kMidiSource = "voz.ezuvararadezar.odezerivir:Vantora Studio";
constexpr const char* kSynthClient = "fluidsynth_gm";
constexpr int kProgramPort = 9003;
constexpr double kStartSeconds = 30;  // start-up bound (sanitizer builds on a busy machine are slow)
constexpr double kLeadSeconds = 0.4;  // recorded before the first note
constexpr double kHoldSeconds = 0.6;  // from note-on to note-off
constexpr double kGapSeconds = 1.0;   // from note-off to the next note (or the end)
// FluidSynth plays these notes near -25 dBFS. Above -60 dBFS counts as sound (onset, the
// audible release); silence is below -100 dBFS, where a note held on instead of released
// still is after seconds.
constexpr float kAudible = 0.001f;
constexpr float kSilence = 0.00001f;
// From this long after its note-off on, a released note has died away completely (the
// SoundFont's piano takes about 0.2 s to fall below -60 dBFS, and 0.48 s below -100 dBFS).
constexpr double kReleaseSeconds = 0.6;
constexpr double kPitchTolerance = 0.03;
constexpr double kPitchWindowSeconds = 0.1;

struct Backend {
  const char* name;
  bool pipewire;
};

void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }

struct Note {
  const char* name;
  int channel;  // 0-based, as the controller sends it
  int note;
  double hz;
};

// A note on the first channel and one on another, an octave-and-a-fifth apart.
const Note kNotes[] = {{"A4 on channel 1", 0, 69, 440.0}, {"E5 on channel 2", 1, 76, 659.255}};

// What the recording showed for one note.
struct Heard {
  double onsetMs = 0;    // from the datagram's sending to the first sound
  double pitchHz = 0;    // the fundamental while the note is held
  double releaseMs = 0;  // from the note-off to the last audible sound
  float peak = 0;
};

bool waitFor(const std::function<bool()>& done, double seconds) {
  auto deadline = deadlineIn(seconds);
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    ::usleep(20 * 1000);
  }
  return true;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string tail(const std::string& text) {
  return text.size() > 1500 ? text.substr(text.size() - 1500) : text;
}

class SynthTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    std::vector<const char*> tools = {VANTORA_PROGRAM,    VANTORA_RECORDER, VANTORA_MIDI_READER,
                                      VANTORA_FLUIDSYNTH, VANTORA_JACK_LSP, VANTORA_JACK_CONNECT};
    if (GetParam().pipewire) {
      tools.insert(tools.end(),
                   {VANTORA_PIPEWIRE, VANTORA_WIREPLUMBER, VANTORA_PW_JACK, VANTORA_DBUS_DAEMON});
    } else {
      tools.push_back(VANTORA_JACKD);
    }
    for (const char* tool : tools)
      ASSERT_EQ(::access(tool, X_OK), 0) << tool << " is missing (scripts/deps.sh lists the packages)";
    ASSERT_EQ(::access(VANTORA_SOUNDFONT, R_OK), 0)
        << VANTORA_SOUNDFONT << " is missing (timgm6mb-soundfont)";

    std::string why;
    ASSERT_TRUE(namespace_.enter(why)) << "cannot make a private namespace: " << why;
    char dirTemplate[] = "/tmp/vantora-synth-XXXXXX";
    ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
    workDir_ = dirTemplate;
    runtimeDir_ = workDir_ / "run";
    std::filesystem::create_directory(runtimeDir_);
    ::chmod(runtimeDir_.c_str(), 0700);
    env_ = {"XDG_RUNTIME_DIR=" + runtimeDir_.string(), "JACK_DEFAULT_SERVER=vantora_synth",
            "JACK_NO_START_SERVER=1", "JACK_NO_AUDIO_RESERVATION=1",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtimeDir_ / "bus").string(),
            "PIPEWIRE_REMOTE=pipewire-0",
            // Quarter of PipeWire's default quantum: the same period as the JACK server below.
            "PIPEWIRE_QUANTUM=256/48000"};
    ASSERT_NO_FATAL_FAILURE(GetParam().pipewire ? startPipeWire() : startJackd());
  }

  void TearDown() override {
    midiReader_.stop();
    bool wasRunning = program_.running();
    if (wasRunning) program_.sendSignal(SIGTERM);
    auto code = program_.waitExit(deadlineIn(kStartSeconds));
    if (wasRunning) {
      EXPECT_TRUE(code) << "the program did not stop on SIGTERM";
    }
    if (code) {
      EXPECT_EQ(*code, 0) << tail(program_.allStderr());
    }
    for (const char* report : {"Sanitizer", "runtime error:"})
      EXPECT_EQ(program_.allStderr().find(report), std::string::npos) << tail(program_.allStderr());
    program_.stop();
    recorder_.stop();
    synth_.stop();
    if (GetParam().pipewire) {
      EXPECT_TRUE(wireplumber_.running()) << "WirePlumber ended" << diagnostics();
    }
    for (ChildProcess* server : {&wireplumber_, &pipewire_, &dbus_}) server->stop();
    // jackd takes seconds to end on SIGTERM; what it leaves in /dev/shm goes with the namespace.
    jackd_.stop(0.5);
    if (!HasFailure() && !workDir_.empty()) std::filesystem::remove_all(workDir_);
    namespace_.leave();
  }

  // argv through pw-jack on PipeWire, so that the JACK client loads PipeWire's libjack.
  std::vector<std::string> jackClient(std::vector<std::string> argv) const {
    if (GetParam().pipewire) argv.insert(argv.begin(), VANTORA_PW_JACK);
    return argv;
  }

  std::string logFile(const std::string& name) const { return (workDir_ / (name + ".log")).string(); }

  int runTool(const std::vector<std::string>& argv, std::string* out = nullptr) {
    ChildProcess tool;
    if (!tool.start(jackClient(argv), env_)) return -1;
    auto code = tool.waitExit(deadlineIn(10));
    if (out) *out = tool.allStdout();
    return code.value_or(-1);
  }

  bool portsListed(const std::vector<std::string>& ports) {
    std::string out;
    if (runTool({VANTORA_JACK_LSP}, &out) != 0) return false;
    for (const auto& port : ports)
      if (out.find(port + "\n") == std::string::npos) return false;
    return true;
  }

  void startJackd() {
    // -S: a client that the busy machine runs late is waited for, so no audio goes missing.
    bool up = false;
    for (int attempt = 0; attempt < 3 && !up; ++attempt) {
      ASSERT_TRUE(jackd_.start({VANTORA_JACKD, "--no-realtime", "-S", "-n", "vantora_synth", "-d", "dummy",
                                "-r", "48000", "-p", "256"},
                               env_, logFile("jackd")));
      up = waitFor([&] { return !jackd_.running() || runTool({VANTORA_JACK_LSP}) == 0; }, kStartSeconds) &&
           jackd_.running();
    }
    ASSERT_TRUE(up) << "the JACK server did not come up: " << readFile(logFile("jackd"));
  }

  void startPipeWire() {
    ASSERT_TRUE(dbus_.start({VANTORA_DBUS_DAEMON, "--session", "--nofork", "--nopidfile",
                             "--address=unix:path=" + (runtimeDir_ / "bus").string()},
                            env_, logFile("dbus")));
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(runtimeDir_ / "bus"); }, kStartSeconds))
        << "no session bus: " << readFile(logFile("dbus"));
    ASSERT_TRUE(pipewire_.start({VANTORA_PIPEWIRE}, env_, logFile("pipewire")));
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(runtimeDir_ / "pipewire-0"); }, kStartSeconds))
        << "PipeWire did not come up: " << readFile(logFile("pipewire"));
    ASSERT_TRUE(wireplumber_.start({VANTORA_WIREPLUMBER}, env_, logFile("wireplumber")));
    ASSERT_TRUE(waitFor([&] { return runTool({VANTORA_JACK_LSP}) == 0; }, kStartSeconds))
        << "no JACK client could open on PipeWire" << diagnostics();
  }

  void startSynth() {
    // No reverb or chorus: their tails would hide whether the note itself stopped.
    ASSERT_TRUE(synth_.start(jackClient({VANTORA_FLUIDSYNTH,
                                         "-i",
                                         "-s",
                                         "-a",
                                         "jack",
                                         "-m",
                                         "jack",
                                         "-r",
                                         "48000",
                                         "-R",
                                         "0",
                                         "-C",
                                         "0",
                                         "-o",
                                         "audio.jack.autoconnect=0",
                                         "-o",
                                         std::string("audio.jack.id=") + kSynthClient,
                                         "-o",
                                         std::string("midi.jack.id=") + kSynthClient,
                                         VANTORA_SOUNDFONT}),
                             env_, logFile("fluidsynth")));
    ASSERT_TRUE(waitFor(
                    [&] {
                      return !synth_.running() || portsListed({synthPort("midi_00"), synthPort("left")});
                    },
                    kStartSeconds) &&
                synth_.running())
        << "FluidSynth's ports did not appear" << diagnostics();
  }

  static std::string synthPort(const char* port) { return std::string(kSynthClient) + ":" + port; }

  void startRecorder() {
    recording_ = (workDir_ / "recording.f32").string();
    ASSERT_TRUE(recorder_.start(
        jackClient({VANTORA_RECORDER, recording_, synthPort("left"), synthPort("right")}), env_));
    ASSERT_TRUE(recorder_.waitForStderr("recording ", deadlineIn(kStartSeconds))) << diagnostics();
    rate_ = std::atof(recorder_.allStderr().substr(recorder_.allStderr().find("recording ") + 10).c_str());
    ASSERT_GT(rate_, 8000) << recorder_.allStderr();
  }

  void startProgram() {
    ASSERT_TRUE(program_.start(jackClient({VANTORA_PROGRAM, "--headless", "--midi=jack"}), env_));
    ASSERT_EQ(program_.nextLine(deadlineIn(kStartSeconds)).value_or("<nothing>"), "STATUS: Ready to connect")
        << diagnostics();
    ASSERT_EQ(program_.nextLine(deadlineIn(kStartSeconds)).value_or("<nothing>"),
              "MIDI: Vantora Studio (JACK)")
        << diagnostics();
    ASSERT_TRUE(waitFor([&] { return portsListed({kMidiSource}); }, kStartSeconds))
        << "no MIDI source " << kMidiSource << diagnostics();
  }

  // Our source to the synthesizer, and to the MIDI reader that tells what was sent.
  void connectSourceToSynth() {
    ASSERT_EQ(runTool({VANTORA_JACK_CONNECT, kMidiSource, synthPort("midi_00")}), 0) << diagnostics();
    ASSERT_TRUE(midiReader_.start(jackClient({VANTORA_MIDI_READER, kMidiSource}), env_));
    ASSERT_TRUE(midiReader_.waitForStderr("connected", deadlineIn(kStartSeconds))) << diagnostics();
    ASSERT_TRUE(waitFor(
        [&] {
          std::string out;
          return runTool({VANTORA_JACK_LSP, "-c"}, &out) == 0 &&
                 out.find(std::string(kMidiSource) + "\n   " + synthPort("midi_00") + "\n") !=
                     std::string::npos;
        },
        kStartSeconds))
        << "the synthesizer's input is not connected" << diagnostics();
    ::usleep(100 * 1000);  // a few cycles of the new graph
  }

  // How far the recording has come, in frames.
  std::size_t framesRecorded() const {
    std::error_code error;
    auto bytes = std::filesystem::file_size(recording_, error);
    return error ? 0 : bytes / sizeof(float);
  }

  // Waits for so many seconds of audio after the mark: on a busy machine the server's clock
  // can fall behind the wall clock, and the lengths that matter are those of the recording.
  void waitUntilRecorded(std::size_t mark, double seconds) {
    const auto target = mark + static_cast<std::size_t>(seconds * rate_);
    ASSERT_TRUE(waitFor([&] { return framesRecorded() >= target; }, kStartSeconds + seconds))
        << "the recording stalled at " << framesRecorded() << " frames" << diagnostics();
  }

  void send(const char* address, int channel, int note, int velocity) {
    lo_address target = lo_address_new("127.0.0.1", std::to_string(kProgramPort).c_str());
    ASSERT_NE(target, nullptr);
    int sent = lo_send(target, address, "iii", channel, note, velocity);
    lo_address_free(target);
    ASSERT_GT(sent, 0) << "the datagram to " << kProgramPort << " was not sent";
  }

  std::string diagnostics() {
    std::string text = "\n--- program stderr:\n" + tail(program_.stderrSoFar()) + "\n--- recorder stderr:\n" +
                       tail(recorder_.stderrSoFar()) + "\n--- MIDI reader:\n" +
                       tail(midiReader_.allStdout()) + tail(midiReader_.stderrSoFar());
    for (const char* name : {"fluidsynth", "jackd", "pipewire", "wireplumber"})
      if (std::filesystem::exists(logFile(name)))
        text += std::string("\n--- ") + name + " log:\n" + tail(readFile(logFile(name)));
    return text;
  }

  void expectOnlyPipeWiresLibjack(ChildProcess& process, const char* what) {
    std::string maps = readFile("/proc/" + std::to_string(process.pid()) + "/maps");
    EXPECT_NE(maps.find("/pipewire-0.3/jack/libjack.so"), std::string::npos)
        << what << " did not load PipeWire's libjack";
    EXPECT_EQ(maps.find("libjack.so.0.1.0"), std::string::npos) << what << " loaded JACK 2's libjack";
  }

  test::PrivateNamespace namespace_;
  std::filesystem::path workDir_;
  std::filesystem::path runtimeDir_;
  std::vector<std::string> env_;
  std::string recording_;
  double rate_ = 0;
  ChildProcess jackd_, dbus_, pipewire_, wireplumber_;
  ChildProcess synth_, recorder_, program_, midiReader_;
};

TEST_P(SynthTest, EachNoteSoundsAtItsPitchOnlyWhileItIsHeld) {
  ASSERT_NO_FATAL_FAILURE(startSynth());
  ASSERT_NO_FATAL_FAILURE(startRecorder());
  ASSERT_NO_FATAL_FAILURE(startProgram());
  ASSERT_NO_FATAL_FAILURE(connectSourceToSynth());
  if (GetParam().pipewire) {
    expectOnlyPipeWiresLibjack(program_, "the program");
    expectOnlyPipeWiresLibjack(synth_, "FluidSynth");
    expectOnlyPipeWiresLibjack(recorder_, "the recorder");
  }

  // Play: lead-in, then each note held and released, each followed by a gap.
  struct Marks {
    std::size_t on, off, end;
  };
  std::vector<Marks> marks;
  const std::size_t start = framesRecorded();
  ASSERT_NO_FATAL_FAILURE(waitUntilRecorded(start, kLeadSeconds));
  for (const Note& n : kNotes) {
    Marks m{};
    m.on = framesRecorded();
    ASSERT_NO_FATAL_FAILURE(send("/live/midi/note_on", n.channel, n.note, 100));
    ASSERT_NO_FATAL_FAILURE(waitUntilRecorded(m.on, kHoldSeconds));
    m.off = framesRecorded();
    ASSERT_NO_FATAL_FAILURE(send("/live/midi/note_off", n.channel, n.note, 0));
    ASSERT_NO_FATAL_FAILURE(waitUntilRecorded(m.off, kGapSeconds));
    m.end = framesRecorded();
    marks.push_back(m);
  }
  recorder_.sendSignal(SIGTERM);
  ASSERT_EQ(recorder_.waitExit(deadlineIn(kStartSeconds)).value_or(-1), 0) << diagnostics();

  // What left our MIDI source, for telling a wrong message from a synthesizer that stayed quiet.
  for (const Note& n : kNotes) {
    char on[16], off[16];
    std::snprintf(on, sizeof on, "%02x %02x 64", 0x90 + n.channel, n.note);
    std::snprintf(off, sizeof off, "%02x %02x 00", 0x80 + n.channel, n.note);
    EXPECT_EQ(midiReader_.nextLine(deadlineIn(5)).value_or("<no MIDI>"), on) << n.name;
    EXPECT_EQ(midiReader_.nextLine(deadlineIn(5)).value_or("<no MIDI>"), off) << n.name;
  }

  auto samples = readRawFloats(recording_);
  ASSERT_TRUE(samples) << recording_;
  const std::span<const float> all(*samples);
  ASSERT_GE(all.size(), marks.back().end) << "the recording is shorter than what was played";
  const auto frames = [&](double seconds) { return static_cast<std::size_t>(seconds * rate_); };
  const auto ms = [&](std::size_t count) { return 1000.0 * double(count) / rate_; };

  // Silence before the first note (at least most of the lead-in was recorded).
  EXPECT_LT(peakLevel(all.subspan(0, marks.front().on)), kSilence) << "sound before the first note";

  for (std::size_t i = 0; i < marks.size(); ++i) {
    const Note& n = kNotes[i];
    const Marks& m = marks[i];
    SCOPED_TRACE(n.name);
    Heard heard;
    auto held = all.subspan(m.on, m.off - m.on);
    auto onset = firstAbove(held, kAudible);
    ASSERT_TRUE(onset) << "the note was not heard while it was held" << diagnostics();
    heard.onsetMs = ms(*onset);
    heard.peak = peakLevel(held);
    // The pitch, measured past the attack and before the note-off.
    const std::size_t from = *onset + frames(0.05), length = frames(kPitchWindowSeconds);
    ASSERT_LE(from + length, held.size())
        << "the note started too late to measure its pitch: " << heard.onsetMs << " ms after it was sent";
    auto hz = fundamentalHz(held.subspan(from, length), rate_);
    ASSERT_TRUE(hz) << "no clear pitch while the note was held";
    heard.pitchHz = *hz;
    EXPECT_NEAR(*hz, n.hz, n.hz * kPitchTolerance);

    // Silent again soon after the note-off, and until the next note.
    auto after = all.subspan(m.off, m.end - m.off);
    auto last = lastAbove(after, kAudible);
    heard.releaseMs = last ? ms(*last) : 0.0;
    EXPECT_LT(peakLevel(after.subspan(frames(kReleaseSeconds))), kSilence)
        << "still sounding " << 1000 * kReleaseSeconds << " ms after the note-off (above -60 dBFS until "
        << heard.releaseMs << " ms)";

    std::printf(
        "[ figures  ] %s, %s: onset %.1f ms after sending, pitch %.2f Hz (%+.2f%%), peak %.3f, "
        "below -60 dBFS %.1f ms after the note-off\n",
        GetParam().name, n.name, heard.onsetMs, heard.pitchHz, 100.0 * (heard.pitchHz / n.hz - 1.0),
        heard.peak, heard.releaseMs);
    RecordProperty(std::string(n.name) + " onset ms", std::to_string(heard.onsetMs));
    RecordProperty(std::string(n.name) + " pitch Hz", std::to_string(heard.pitchHz));
    RecordProperty(std::string(n.name) + " release ms", std::to_string(heard.releaseMs));
  }
  EXPECT_TRUE(program_.running());
}

INSTANTIATE_TEST_SUITE_P(AudioServers, SynthTest,
                         ::testing::Values(Backend{"JACK", false}, Backend{"PipeWire", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantora::synth
