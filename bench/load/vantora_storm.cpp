// vantora_storm: throws malformed, mutated and random datagrams at the running program's controller
// port and local-peer port for a bounded time, then proves that it survived: alive, still turning a
// valid note-on into MIDI, still relaying in both directions, resident memory bounded.
//
// With --flood it plays a crowded network instead: two other hosts (127.0.0.2 and 127.0.0.3) flood
// the controller port as fast as one thread each can send, one with valid relay messages, one with
// inits naming other hosts, while the controller (127.0.0.1) checks every 0.5 s, plays 20 note-on /
// note-off pairs a second and holds one note throughout. It reports the controller's notes lost,
// their latency at a JACK reader, and whether the held note was released early (the status went
// "Disconnected...").
//
// Everything goes to loopback. The program answers the controller at the address named in an init or
// ping, so those two are only ever sent deliberately with 127.0.0.1 and never mutated: a mutated
// address text could otherwise send the program's replies (or name look-ups) off this machine.

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <array>
#include <cinttypes>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "LoadSupport.h"

using namespace vantora::load;

namespace {

// Printed to stdout for --help and to stderr when --duration or --rate is not positive; runFlood
// reads its own --duration default of 10 rather than the 20 shown here.
const char* kUsage =
    "usage: vantora_storm [options]\n"
    "  --duration S           seconds of storm (default 20)\n"
    "  --rate N               datagrams per second (default 3000)\n"
    "  --pid PID              the program (alive check, resident memory)\n"
    "  --seed N               random seed (default: from the clock; printed)\n"
    "  --controller-port P    the program's controller port (default 9003)\n"
    "  --local-port P         the program's local-peer port (default 9005)\n"
    "  --peer-port P          where the program relays to; bound here (default 9004)\n"
    "  --reply-port P         the controller's port the program answers; bound here (default 9002)\n"
    "  --no-midi              skip the MIDI check (no JACK reader)\n"
    "  --settle S             how long the final checks may take (default 20)\n"
    "  --max-rss-growth-mb M  allowed growth of resident memory over the storm (default 128)\n"
    "  --dump-dir DIR         where to write the last datagrams if the program dies\n"
    "  --flood                two flooding hosts against the controller's notes (see above)\n";

// Byte-wise search for the text anywhere in the datagram, not only in the address, so it also
// catches the text inside arguments, bundles, mutated bytes or random bytes.
bool contains(const Bytes& hay, std::string_view needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// Every choice comes from one mt19937_64 seeded once, so a given seed replays the same stream of
// datagrams as long as the caller makes the same calls in the same order; main's own uniform()
// calls between next() calls are part of that order.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  // One datagram and the name of its kind.
  std::pair<Bytes, const char*> next() {
    // A draw of 0–99 selects the kind by bands. For example, 0–9 gives valid (10%), 10–17
    // midi-edge (8%), 76–85 mutated (10%), 86–94 random (9%) and 95–99 an empty datagram (5%).
    for (;;) {
      const int pick = uniform(0, 99);
      std::pair<Bytes, const char*> out;
      if (pick < 10)
        out = {validMessage(), "valid"};
      else if (pick < 18)
        out = {midiEdge(), "midi-edge"};
      else if (pick < 28)
        out = {truncated(), "truncated"};
      else if (pick < 36)
        out = {sizePastEnd(), "size-past-end"};
      else if (pick < 42)
        out = {missingTerminator(), "no-terminator"};
      else if (pick < 47)
        out = {badUtf8(), "bad-utf8"};
      else if (pick < 53)
        out = {unknownTags(), "unknown-tags"};
      else if (pick < 57)
        out = {nestedBundle(), "nested-bundle"};
      else if (pick < 62)
        out = {futureBundle(), "future-bundle"};
      else if (pick < 66)
        out = {otherBundle(), "bundle"};
      else if (pick < 70)
        out = {bigDatagram(), "big"};
      else if (pick < 76)
        out = {patternAddress(), "pattern-address"};
      else if (pick < 86)
        out = {mutated(), "mutated"};
      else if (pick < 95)
        out = {randomBytes(), "random"};
      else
        out = {Bytes{}, "empty"};
      // Any datagram that carries either connection text is thrown away and a new one is drawn.
      // The program replies to the address those messages name, so only main sends them,
      // deliberately and with 127.0.0.1.
      if (contains(out.first, "init/network") || contains(out.first, "ping/network")) continue;
      return out;
    }
  }

  // Both bounds are inclusive, so uniform(0, 3) == 0 is a one-in-four chance. word() keeps the low
  // 32 bits of the 64-bit draw.
  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  std::uint32_t word() { return static_cast<std::uint32_t>(rng_()); }

 private:
  // The table mixes real-looking addresses with edge forms: a bare "/", a one-letter address,
  // wrong case, a trailing slash and a wildcard.
  std::string pickAddress() {
    static const char* kAddresses[] = {"/live/midi/note_on",
                                       "/live/midi/note_off",
                                       "/live/midi/pitch_bend",
                                       "/live/midi/polyphonic_pressure",
                                       "/live/midi/channel_pressure",
                                       "/live/midi/channel_timbre",
                                       "/live/midi/control_change",
                                       "/travonel/check/network",
                                       "/travonel/close/network",
                                       "/live/track/volume",
                                       "/live/song/tempo",
                                       "/live/clip/fire",
                                       "/a",
                                       "/",
                                       "/Live/Midi/Note_On",
                                       "/live/midi/note_on/",
                                       "/live/midi/note_*"};
    return kAddresses[uniform(0, static_cast<int>(std::size(kAddresses)) - 1)];
  }

  // One draw in four is a fully random 32-bit value. The other three pick from the fixed table of
  // boundary values.
  std::int32_t interestingInt() {
    static const std::int32_t kValues[] = {0,     1,     -1, 60, 100,       127,       128,  255,    8192,
                                           16383, 16384, 15, 16, INT32_MIN, INT32_MAX, -128, 0x7f7f, 0x10000};
    if (uniform(0, 3) == 0) return static_cast<std::int32_t>(word());
    return kValues[uniform(0, static_cast<int>(std::size(kValues)) - 1)];
  }

  // A well-formed message with arguments of every kind.
  Bytes validMessage() {
    Bytes out;
    OscWriter::putString(out, pickAddress());
    std::string tags = ",";
    Bytes data;
    const int count = uniform(0, 6);
    for (int i = 0; i < count; ++i) {
      // There are eleven outcomes. Cases 0–8 each get one, and the default takes both 9 and 10, so
      // 'i' is twice as likely as any other tag.
      switch (uniform(0, 10)) {
        case 0:
          tags += 'f';
          OscWriter::putFloat(data, static_cast<float>(uniform(-1000, 1000)) / 7.0f);
          break;
        case 1:
          tags += 'd';
          OscWriter::putDouble(data, static_cast<double>(word()) / 3.0);
          break;
        case 2:
          tags += 's';
          OscWriter::putString(data, std::string(static_cast<std::size_t>(uniform(0, 40)), 'x'));
          break;
        case 3:
          tags += 'T';
          break;
        case 4:
          tags += 'F';
          break;
        case 5:
          tags += 'N';
          break;
        case 6:
          tags += 'I';
          break;
        case 7: {
          tags += 'b';
          Bytes blob(static_cast<std::size_t>(uniform(0, 64)));
          for (auto& b : blob) b = static_cast<std::uint8_t>(word());
          OscWriter::putBlob(data, blob);
          break;
        }
        case 8:
          tags += 't';
          // Two separate 32-bit draws are joined into one 64-bit time tag, high word first.
          OscWriter::putInt64(data, (std::uint64_t{word()} << 32) | word());
          break;
        default:
          tags += 'i';
          OscWriter::putInt32(data, static_cast<std::uint32_t>(interestingInt()));
          break;
      }
    }
    OscWriter::putString(out, tags);
    out.insert(out.end(), data.begin(), data.end());
    return out;
  }

  // MIDI addresses with values out of range, of the wrong kind, missing or extra.
  Bytes midiEdge() {
    static const char* kMidi[] = {"/live/midi/note_on",          "/live/midi/note_off",
                                  "/live/midi/pitch_bend",       "/live/midi/polyphonic_pressure",
                                  "/live/midi/channel_pressure", "/live/midi/channel_timbre",
                                  "/live/midi/control_change"};
    const std::string address = kMidi[uniform(0, 6)];
    if (uniform(0, 2) == 0) {
      Bytes out;
      OscWriter::putString(out, address);
      OscWriter::putString(out, uniform(0, 1) ? ",ifN" : ",si");
      OscWriter::putInt32(out, 0);
      if (uniform(0, 1)) OscWriter::putFloat(out, 60.0f);
      return out;
    }
    std::vector<std::int32_t> args(static_cast<std::size_t>(uniform(0, 5)));
    for (auto& a : args) a = interestingInt();
    return OscWriter::intMessage(address, args);
  }

  // One in four cuts a future bundle, the rest cut a valid message. The new length is 1 to size-1,
  // so at least one byte is always lost; a 20-byte message becomes 1–19 bytes. A whole of 0 or 1
  // byte comes back unchanged.
  Bytes truncated() {
    Bytes whole = uniform(0, 3) == 0 ? futureBundle() : validMessage();
    if (whole.size() <= 1) return whole;
    whole.resize(static_cast<std::size_t>(uniform(1, static_cast<int>(whole.size()) - 1)));
    return whole;
  }

  // Lengths that point past the end of the datagram, or are negative.
  Bytes sizePastEnd() {
    static const std::uint32_t kSizes[] = {
        0x7fffffffu, 0x80000000u, 0xffffffffu, 0xfffffffcu, 9216, 9217, 65536, 13, 3};
    const std::uint32_t size = kSizes[uniform(0, static_cast<int>(std::size(kSizes)) - 1)];
    if (uniform(0, 1) == 0) {
      Bytes out;
      OscWriter::putString(out, "/live/track/blob");
      OscWriter::putString(out, ",ib");
      OscWriter::putInt32(out, 1);
      OscWriter::putInt32(out, size);
      for (int i = uniform(0, 12); i > 0; --i) out.push_back(static_cast<std::uint8_t>(word()));
      return out;
    }
    Bytes out;
    OscWriter::putString(out, "#bundle");
    OscWriter::putInt64(out, 1);
    OscWriter::putInt32(out, size);
    Bytes inner = OscWriter::intMessage("/live/track/volume", {1});
    out.insert(out.end(), inner.begin(), inner.end());
    return out;
  }

  Bytes missingTerminator() {
    Bytes out;
    // None of the four shapes gets the null and padding its last field needs. A parser has to stop
    // at the datagram's end rather than look for a terminator.
    switch (uniform(0, 3)) {
      case 0: {  // address runs to the end
        std::string a = "/live/track/" + std::string(static_cast<std::size_t>(uniform(0, 30)), 'a');
        out.assign(a.begin(), a.end());
        break;
      }
      case 1: {  // type tags run to the end
        OscWriter::putString(out, "/live/track/volume");
        std::string t = ",iii";
        out.insert(out.end(), t.begin(), t.end());
        break;
      }
      case 2: {  // a string argument runs to the end
        OscWriter::putString(out, "/live/track/name");
        OscWriter::putString(out, ",s");
        std::string s(static_cast<std::size_t>(uniform(1, 50)), 'z');
        out.insert(out.end(), s.begin(), s.end());
        break;
      }
      default: {  // "#bundle" without its terminator
        std::string b = "#bundle";
        out.assign(b.begin(), b.end());
        for (int i = uniform(0, 16); i > 0; --i) out.push_back(static_cast<std::uint8_t>(word()));
        break;
      }
    }
    return out;
  }

  Bytes badUtf8() {
    // Each bad sequence goes either into the address, where it is followed by a normal ",i"
    // argument, or into two string arguments.
    static const std::vector<std::string> kBad = {
        "\xc0\x80", "\xff\xfe", "\xed\xa0\x80",         "\xf4\x90\x80\x80",
        "\xe2\x82", "\x80",     "\xf8\x88\x80\x80\x80", "\xc3\x28"};
    const std::string& bad = kBad[static_cast<std::size_t>(uniform(0, static_cast<int>(kBad.size()) - 1))];
    Bytes out;
    if (uniform(0, 1) == 0) {
      OscWriter::putString(out, "/live/" + bad + "/x");
      OscWriter::putString(out, ",i");
      OscWriter::putInt32(out, 1);
    } else {
      OscWriter::putString(out, "/live/track/name");
      OscWriter::putString(out, ",ss");
      OscWriter::putString(out, "ok" + bad);
      OscWriter::putString(out, bad + bad);
    }
    return out;
  }

  Bytes unknownTags() {
    // The table covers unknown tag letters, tags with no leading comma, an empty tag string,
    // control and high bytes, and 32 declared ints. Only 0 to 4 random words follow, whatever the
    // tags declare.
    static const char* kTags[] = {
        ",q",   ",iqz", ",h",     ",c",  ",r", ",m",    ",S",
        ",[i]", ",$",   ",i\x01", "iii", "",   ",\xff", ",iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii"};
    Bytes out;
    OscWriter::putString(out, "/live/track/volume");
    OscWriter::putString(out, kTags[uniform(0, static_cast<int>(std::size(kTags)) - 1)]);
    for (int i = uniform(0, 4); i > 0; --i) OscWriter::putInt32(out, word());
    return out;
  }

  // Bundles inside bundles until the datagram limit, sometimes with a broken size deep inside.
  Bytes nestedBundle() {
    // The innermost content is either a note-on message or nothing. One datagram in three may
    // later get a random size written at one level.
    Bytes inner = uniform(0, 1) ? OscWriter::intMessage("/live/midi/note_on", {0, 60, 100}) : Bytes{};
    const bool breakOne = uniform(0, 2) == 0;
    int depth = 0;
    // One in four is allowed to grow past 9216 bytes, up to 9300.
    const std::size_t limit = uniform(0, 3) == 0 ? 9300 : 9216;
    // Each round wraps the current bytes in a new header: the 8-byte "#bundle", an 8-byte time tag
    // and a 4-byte size, which is 20 bytes. The loop stops when one more level would pass the
    // limit.
    while (inner.size() + 20 <= limit) {
      Bytes outer;
      OscWriter::putString(outer, "#bundle");
      OscWriter::putInt64(outer, uniform(0, 1) ? 1 : 0);
      std::uint32_t size = static_cast<std::uint32_t>(inner.size());
      // This only applies when breakOne was drawn. Each level then has a 1 in 201 chance of
      // getting a random size instead of the true one.
      if (breakOne && uniform(0, 200) == 0) size = word();
      // An empty inner gets a size field only half the time. Without one, the level is a 16-byte
      // bundle with no elements.
      if (!inner.empty() || uniform(0, 1)) {
        OscWriter::putInt32(outer, size);
        outer.insert(outer.end(), inner.begin(), inner.end());
      }
      inner = std::move(outer);
      ++depth;
    }
    return inner;
  }

  // Bundles due from a second to the end of the era ahead, on both ports.
  Bytes futureBundle() {
    static const double kAhead[] = {0.5, 5, 60, 3600, 86400 * 365.0};
    // One tag in five is all ones. The rest are now plus one of the five offsets, from half a
    // second to a year.
    std::uint64_t tag = uniform(0, 4) == 0 ? ~std::uint64_t{0} : ntpNowPlus(kAhead[uniform(0, 4)]);
    std::vector<Bytes> elements;
    for (int i = uniform(1, 20); i > 0; --i) elements.push_back(validMessage());
    if (uniform(0, 3) == 0) {
      Bytes big;
      OscWriter::putString(big, "/live/track/blob");
      OscWriter::putString(big, ",b");
      // One in four gets an extra blob of 1000–8000 bytes. This usually pushes the bundle past
      // 9216, and the cut below then ends it inside an element.
      OscWriter::putBlob(big, Bytes(static_cast<std::size_t>(uniform(1000, 8000)), 0xab));
      elements.push_back(big);
    }
    Bytes out = OscWriter::bundle(tag, elements);
    if (out.size() > 9216) out.resize(9216);
    return out;
  }

  // There are 0–8 elements, three in four valid and one in four midi-edge. The time tag is 0, 1, 2
  // or an hour in the past.
  Bytes otherBundle() {
    std::vector<Bytes> elements;
    for (int i = uniform(0, 8); i > 0; --i) elements.push_back(uniform(0, 3) ? validMessage() : midiEdge());
    const std::uint64_t tags[] = {0, 1, 2, ntpNowPlus(-3600)};
    return OscWriter::bundle(tags[uniform(0, 3)], elements);
  }

  Bytes bigDatagram() {
    // The sizes sit just below, at and just above 9216, plus larger ones up to 65507, the largest
    // UDP payload over IPv4.
    static const std::size_t kSizes[] = {9215, 9216, 9217, 9300, 16384, 65507};
    const std::size_t size = kSizes[uniform(0, static_cast<int>(std::size(kSizes)) - 1)];
    Bytes out;
    switch (uniform(0, 2)) {
      case 0:
        OscWriter::putString(out, "/live/track/blob");
        OscWriter::putString(out, ",b");
        // The declared blob length is what is left after the address, the tags and this 4-byte
        // length field, so the blob's data ends exactly at size.
        OscWriter::putInt32(out, static_cast<std::uint32_t>(size - out.size() - 4));
        break;
      case 1:
        // The string argument is filled with letters, which are never zero, so it runs to the end
        // with no terminator.
        OscWriter::putString(out, "/live/track/name");
        OscWriter::putString(out, ",s");
        break;
      default: {
        std::vector<Bytes> elements;
        while (true) {
          Bytes e = OscWriter::intMessage("/live/track/volume", {1, 2, 3});
          elements.push_back(e);
          // The loop adds copies until n elements, each with its 4-byte size, plus 16 bytes of
          // header reach size. The bundle can end up longer than size, and resize then cuts its
          // last element short.
          if (elements.size() * (e.size() + 4) + 16 >= size) break;
        }
        out = OscWriter::bundle(1, elements);
        break;
      }
    }
    while (out.size() < size) out.push_back(static_cast<std::uint8_t>('a' + out.size() % 26));
    out.resize(size);
    return out;
  }

  // Addresses full of pattern characters, for the address matcher's sake.
  Bytes patternAddress() {
    static const char kChars[] = "*?[]{}!,-/a";
    std::string address = "/";
    // The length is 1–200 characters, or 1–3000 in one case out of four.
    const int length = uniform(1, uniform(0, 3) == 0 ? 3000 : 200);
    // sizeof kChars counts the terminating null, so subtracting 2 gives the last real character.
    // The eleven characters are indexes 0–10.
    for (int i = 0; i < length; ++i) address += kChars[uniform(0, static_cast<int>(sizeof kChars) - 2)];
    Bytes out;
    OscWriter::putString(out, address);
    OscWriter::putString(out, ",i");
    OscWriter::putInt32(out, 1);
    return out;
  }

  Bytes mutated() {
    // The base is a bundle one time in five, otherwise a valid message. It gets 1 to 8 edits, each
    // at a random position: flip one bit, set a special byte, insert a random byte, erase a byte,
    // cut the datagram there, or splice in another whole valid message.
    Bytes b = uniform(0, 4) == 0 ? otherBundle() : validMessage();
    // The loop stops early once the bytes are empty, for example after a cut at position 0, since
    // there is then no position left to pick.
    for (int n = uniform(1, 8); n > 0 && !b.empty(); --n) {
      const std::size_t at = static_cast<std::size_t>(uniform(0, static_cast<int>(b.size()) - 1));
      switch (uniform(0, 5)) {
        case 0:
          b[at] ^= static_cast<std::uint8_t>(1u << uniform(0, 7));
          break;
        case 1:
          b[at] = static_cast<std::uint8_t>(std::array<int, 6>{0, 0xff, 0x7f, 0x80, ',', '/'}[uniform(0, 5)]);
          break;
        case 2:
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(word()));
          break;
        case 3:
          b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        case 4:
          b.resize(at);
          break;
        default: {
          Bytes other = validMessage();
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), other.begin(), other.end());
          break;
        }
      }
    }
    return b;
  }

  Bytes randomBytes() {
    // One in four is 1–9300 random bytes, the rest 1–64, so index 0 always exists.
    Bytes out(static_cast<std::size_t>(uniform(0, 3) == 0 ? uniform(1, 9300) : uniform(1, 64)));
    for (auto& b : out) b = static_cast<std::uint8_t>(word());
    // lead 0 makes the bytes start like an address. lead 1 writes "#bundle" and its null over the
    // first eight bytes, or over fewer when the datagram is shorter. Leads 2 and 3 leave the bytes
    // fully random.
    const int lead = uniform(0, 3);
    if (lead == 0) out[0] = '/';
    if (lead == 1) {
      const char* marker = "#bundle";
      for (std::size_t i = 0; i < out.size() && i < 8; ++i) out[i] = static_cast<std::uint8_t>(marker[i]);
    }
    return out;
  }

  std::mt19937_64 rng_;
};

// Reads and counts what arrives on a port, so that the program's sends always find a listener.
class Drain {
 public:
  // The 4 MiB receive buffer lets bursts from the program queue up instead of being dropped while
  // the thread is busy.
  bool open(std::uint16_t port) { return socket_.bindLoopbackWaiting(port, 4 * 1024 * 1024, 60000); }
  void start() {
    // The 50 ms receive timeout lets the loop see stop_ regularly. A negative result is skipped.
    // Every datagram is counted, but it only sets seen_ when it matches wanted_ exactly in length
    // and bytes.
    thread_ = std::thread([this] {
      std::vector<std::uint8_t> buffer(65536);
      while (!stop_.load()) {
        ssize_t n = socket_.receive(buffer.data(), buffer.size(), 50);
        if (n < 0) continue;
        count_.fetch_add(1);
        std::lock_guard lock(mutex_);
        if (!wanted_.empty() && static_cast<std::size_t>(n) == wanted_.size() &&
            std::equal(wanted_.begin(), wanted_.end(), buffer.begin())) {
          seen_ = true;
        }
      }
    });
  }
  // Clears seen_ so an earlier match does not count. It must be called before the expected bytes
  // are sent.
  void expect(Bytes bytes) {
    std::lock_guard lock(mutex_);
    wanted_ = std::move(bytes);
    seen_ = false;
  }
  bool seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::uint64_t count() const { return count_.load(); }
  // Joins only a running thread, so an explicit stop() followed by the destructor joins just once.
  // The destructor joins before socket_ goes away.
  void stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  ~Drain() { stop(); }

 private:
  UdpSocket socket_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> count_{0};
  std::mutex mutex_;
  Bytes wanted_;
  bool seen_ = false;
};

// Sends bytes to port until the drain has seen them, or the time is up.
bool roundTrip(const UdpSocket& sender, std::uint16_t port, Drain& drain, const Bytes& bytes,
               double seconds) {
  // The expectation is set before the first send, so a very fast relay is not missed.
  drain.expect(bytes);
  const std::int64_t deadline = monotonicNs() + static_cast<std::int64_t>(seconds * 1e9);
  // Resends every 500 ms (ten 50 ms polls) until the drain reports the bytes. With 20 seconds that
  // is at most 40 sends. Repeats do no harm because seen_ just stays true.
  while (monotonicNs() < deadline) {
    sender.sendTo(port, bytes);
    for (int i = 0; i < 10; ++i) {
      sleepMs(50);
      if (drain.seen()) return true;
    }
  }
  return false;
}

// The test expects note-on 15, 123, 45 to come out as status 0x9f with the same note and velocity,
// so the first argument must become the status byte's low nibble. Each send waits up to 500 ms,
// and any other MIDI events are skipped.
bool noteComesOut(const UdpSocket& sender, std::uint16_t port, JackMidiReader& midi, double seconds) {
  const Bytes marker = OscWriter::intMessage("/live/midi/note_on", {15, 123, 45});
  const std::int64_t deadline = monotonicNs() + static_cast<std::int64_t>(seconds * 1e9);
  while (monotonicNs() < deadline) {
    sender.sendTo(port, marker);
    const std::int64_t until = monotonicNs() + 500'000'000;
    while (monotonicNs() < until) {
      auto ev = midi.next(50);
      if (ev && ev->size == 3 && ev->bytes[0] == 0x9f && ev->bytes[1] == 123 && ev->bytes[2] == 45)
        return true;
    }
  }
  return false;
}

}  // namespace

// A socket bound to a loopback address of its own (127.0.0.x), so the program sees another host.
int socketFrom(const char* address) {
  // sin_port is left at zero from the value-initialised struct, so the kernel picks the port. On
  // Linux any 127.x address can be bound on loopback. The function returns -1 if bind fails.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, address, &addr.sin_addr);
  int sendBuffer = 4 * 1024 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The flooders are ordinary neighbours: when the run is started under chrt to keep other jobs out
// of the figures, they still take no real-time priority.
void becomeOrdinaryThread() {
  // SCHED_OTHER requires priority 0, which the zero-initialised param provides.
  sched_param param{};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
}

// The send result is ignored, so the flood threads count attempts, not datagrams delivered.
void sendFrom(int fd, std::uint16_t port, const Bytes& bytes) {
  const sockaddr_in to = UdpSocket::loopback(port);
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

int runFlood(const Args& args) {
  // The flood reads only these options. --rate, --pid and the memory checks take no part here.
  const double duration = args.number("--duration", 10);
  const auto controllerPort = static_cast<std::uint16_t>(args.number("--controller-port", 9003));
  const auto peerPort = static_cast<std::uint16_t>(args.number("--peer-port", 9004));
  const auto replyPort = static_cast<std::uint16_t>(args.number("--reply-port", 9002));
  const double settle = args.number("--settle", 20);

  UdpSocket controller;
  Drain peer, replies;
  // Port 0 gives the controller an ephemeral port. The peer and reply drains make sure the
  // program's relays and replies find a listener.
  if (!controller.bindLoopback(0, 0) || !peer.open(peerPort) || !replies.open(replyPort)) {
    std::printf("cannot bind the controller, the local peer (%u) or the reply port (%u)\n", peerPort,
                replyPort);
    return 2;
  }
  peer.start();
  replies.start();
  const int floodRelay = socketFrom("127.0.0.2");
  const int floodInit = socketFrom("127.0.0.3");
  if (floodRelay < 0 || floodInit < 0) {
    std::printf("cannot bind 127.0.0.2 and 127.0.0.3\n");
    return 2;
  }
  JackMidiReader midi;
  // The MIDI reader must be open before the held note-on is sent, or its event could be missed.
  if (!openProgramMidi(midi, "vantora_flood_reader", 15000)) return 2;
  const Bytes hello = OscWriter::intMessage("/vantora_storm/hello", {1});
  if (!roundTrip(controller, controllerPort, peer, hello, settle)) {
    std::printf("the program does not relay %u -> %u before the flood\n", controllerPort, peerPort);
    return 2;
  }
  controller.sendTo(controllerPort, OscWriter::stringMessage("/travonel/init/network", "127.0.0.1"));
  const Bytes check = OscWriter::stringMessage("/travonel/check/network", "");
  controller.sendTo(controllerPort, check);
  // The held note: channel 2, note 100. A note-off for it before ours means the status went
  // "Disconnected..." and the program released it.
  controller.sendTo(controllerPort, OscWriter::intMessage("/live/midi/note_on", {1, 100, 90}));
  // Gives the held note and any earlier output 300 ms to arrive, then drops every queued event so
  // none of them is matched against the controller's notes.
  sleepMs(300);
  while (midi.next(0)) {
  }

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> relaySent{0}, initSent{0};
  // Only the stop flag is shared, so relaxed loads are enough. The count is stored once, after the
  // loop ends.
  std::thread relayFlood([&] {
    becomeOrdinaryThread();
    const Bytes junk = OscWriter::intMessage("/song/junk/value", {7});
    std::uint64_t n = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      sendFrom(floodRelay, controllerPort, junk);
      ++n;
    }
    relaySent = n;
  });
  std::thread initFlood([&] {
    becomeOrdinaryThread();
    std::vector<Bytes> inits;
    for (int i = 1; i < 250; ++i)
      inits.push_back(OscWriter::stringMessage("/travonel/init/network", "127.0.1." + std::to_string(i)));
    std::uint64_t n = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      sendFrom(floodInit, controllerPort, inits[n % inits.size()]);
      ++n;
    }
    initSent = n;
  });

  // The controller: a pair every 50 ms (on now, off 25 ms later), a check every 0.5 s. Each event
  // is matched at the reader by its status and note; a note comes round again only after 2.4 s.
  std::map<std::pair<int, int>, std::deque<std::int64_t>> sentAt;
  std::mutex sentMutex;
  std::vector<std::int64_t> latencies;
  std::uint64_t sentEvents = 0, heldReleased = 0;
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    while (reading.load()) {
      auto e = midi.next(20);
      if (!e || e->size < 2) continue;
      // A note-on with velocity 0 counts as a note-off, as in MIDI.
      const int kind = e->bytes[0] & 0xF0, channel = e->bytes[0] & 0x0F, note = e->bytes[1];
      const bool off = kind == 0x80 || (kind == 0x90 && e->size > 2 && e->bytes[2] == 0);
      // The controller's own notes are on channel 0 and range from 36 to 83, so a channel 1, note
      // 100 off can only be the held note being released.
      if (channel == 1 && note == 100 && off) {
        ++heldReleased;
        continue;
      }
      std::lock_guard lock(sentMutex);
      auto it = sentAt.find({off ? 0x80 : 0x90, note});
      // An event with no pending send is ignored, so it cannot count as an arrival.
      if (it == sentAt.end() || it->second.empty()) continue;
      latencies.push_back(e->receivedNs - it->second.front());
      it->second.pop_front();
    }
  });

  const std::int64_t start = monotonicNs();
  const std::int64_t end = start + static_cast<std::int64_t>(duration * 1e9);
  std::int64_t nextCheck = start + 500'000'000;
  // Pair k turns on at start + k·50 ms and off 25 ms later, on note 36 + k mod 48. For k = 50,
  // note 38 turns on at 2.5 s.
  for (std::int64_t k = 0;; ++k) {
    const std::int64_t onAt = start + k * 50'000'000;
    if (onAt >= end) break;
    const int note = 36 + static_cast<int>(k % 48);
    for (int part = 0; part < 2; ++part) {
      const std::int64_t at = onAt + part * 25'000'000;
      // Any check that is due first is sent before each event. At k = 10, the check due at 500 ms
      // goes out just before that note-on, which is also due at 500 ms.
      while (nextCheck <= at) {
        sleepUntilNs(nextCheck);
        controller.sendTo(controllerPort, check);
        nextCheck += 500'000'000;
      }
      sleepUntilNs(at);
      {
        std::lock_guard lock(sentMutex);
        // The send time is recorded under the lock before sending, so the reader cannot see the
        // event before its entry exists.
        sentAt[{part == 0 ? 0x90 : 0x80, note}].push_back(monotonicNs());
      }
      controller.sendTo(controllerPort,
                        OscWriter::intMessage(part == 0 ? "/live/midi/note_on" : "/live/midi/note_off",
                                              {0, note, part == 0 ? 100 : 0}));
      ++sentEvents;
    }
  }
  // The order matters. The floods stop first, then one second lets queued datagrams drain, then
  // the reader stops. Only after that does the held note get its note-off, so our own release is
  // never counted as an early one.
  stop.store(true);
  relayFlood.join();
  initFlood.join();
  sleepMs(1000);  // what still waits in the socket drains
  reading.store(false);
  reader.join();
  controller.sendTo(controllerPort, OscWriter::intMessage("/live/midi/note_off", {1, 100, 0}));

  const LatencySummary lat = summarize(latencies);
  // For example, with 400 sent and 396 matched, 1.00% is lost.
  const double lostPercent =
      sentEvents == 0 ? 0.0
                      : 100.0 * static_cast<double>(sentEvents - lat.count) / static_cast<double>(sentEvents);
  std::printf("flood: %.0f s; relay flood %" PRIu64 " datagrams (%.0f/s) from 127.0.0.2, init flood %" PRIu64
              " (%.0f/s) from 127.0.0.3\n",
              duration, relaySent.load(), static_cast<double>(relaySent.load()) / duration, initSent.load(),
              static_cast<double>(initSent.load()) / duration);
  std::printf("controller notes: sent %" PRIu64
              ", arrived %zu, lost %.2f%%; latency p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
              sentEvents, lat.count, lostPercent, lat.p50Us / 1000.0, lat.p99Us / 1000.0, lat.maxUs / 1000.0);
  std::printf("held note released early (status \"Disconnected...\"): %" PRIu64
              " time(s); relayed to peer %" PRIu64 "; JACK period %.2f ms\n",
              heldReleased, peer.count(), midi.cycleSeconds() * 1000.0);
  // The run passes with at most 1% lost, a p99 latency of at most 20 ms (20000 µs) and no early
  // release of the held note.
  const bool ok = lostPercent <= 1.0 && lat.p99Us <= 20000.0 && heldReleased == 0;
  std::printf("%s\n", ok ? "RESULT: OK" : "RESULT: FAIL");
  replies.stop();
  peer.stop();
  ::close(floodRelay);
  ::close(floodInit);
  return ok ? 0 : 1;
}

int main(int argc, char** argv) {
  Args args(argc, argv);
  if (args.flag("--help") || args.flag("-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Line buffering makes progress lines show up promptly even when stdout is a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (args.flag("--flood")) return runFlood(args);
  const double duration = args.number("--duration", 20);
  const double rate = args.number("--rate", 3000);
  const int pid = static_cast<int>(args.number("--pid", 0));
  const auto controllerPort = static_cast<std::uint16_t>(args.number("--controller-port", 9003));
  const auto localPort = static_cast<std::uint16_t>(args.number("--local-port", 9005));
  const auto peerPort = static_cast<std::uint16_t>(args.number("--peer-port", 9004));
  const auto replyPort = static_cast<std::uint16_t>(args.number("--reply-port", 9002));
  const bool withMidi = !args.flag("--no-midi");
  const double settle = args.number("--settle", 20);
  const double maxGrowthMb = args.number("--max-rss-growth-mb", 128);
  const std::string dumpDir = args.value("--dump-dir").value_or("");
  // A seed of 0 means take one from the clock. It is printed, so the run can be replayed with
  // --seed.
  std::uint64_t seed = static_cast<std::uint64_t>(args.number("--seed", 0));
  if (seed == 0) seed = static_cast<std::uint64_t>(monotonicNs());
  if (duration <= 0 || rate <= 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  UdpSocket sender;
  Drain peer, controller;
  // The peer drain stands in for the local peer. The "controller" drain listens on the reply port,
  // where the program answers the controller.
  if (!sender.bindLoopback(0, 0) || !peer.open(peerPort) || !controller.open(replyPort)) {
    std::printf("cannot bind the local peer (%u) and controller (%u) ports on 127.0.0.1: %s\n", peerPort,
                replyPort, std::strerror(errno));
    return 2;
  }
  peer.start();
  controller.start();
  std::unique_ptr<JackMidiReader> midi;
  if (withMidi) {
    midi = std::make_unique<JackMidiReader>();
    if (!openProgramMidi(*midi, "vantora_storm_reader", 15000)) return 2;
  }

  // Up and relaying before the storm starts.
  const Bytes hello = OscWriter::intMessage("/vantora_storm/hello", {1});
  if (!roundTrip(sender, controllerPort, peer, hello, settle)) {
    std::printf("the program does not relay %u -> %u before the storm\n", controllerPort, peerPort);
    return 2;
  }
  // Name this machine's loopback as the controller, so the local peer's traffic flows back to us.
  sender.sendTo(controllerPort, OscWriter::stringMessage("/travonel/init/network", "127.0.0.1"));
  sleepMs(300);

  // With no --pid, every alive and memory check below is skipped by the pid > 0 tests.
  const ProcSample before = sampleProcess(pid);
  std::printf("vantora_storm: seed %" PRIu64
              ", %.0f datagrams/s for %.0f s at %u and %u; program rss %ld kB\n",
              seed, rate, duration, controllerPort, localPort, before.rssKb);

  Generator gen(seed);
  std::map<std::string, std::uint64_t> kinds;
  std::deque<Bytes> recent;
  std::uint64_t sent = 0, bytesSent = 0;
  long maxRss = before.rssKb;
  bool died = false;
  // A timer slack of 1 ns keeps the short sleeps close to their due times. At 3000 per second the
  // period is 333333 ns.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  const std::int64_t periodNs = static_cast<std::int64_t>(1e9 / rate);
  const std::int64_t start = monotonicNs();
  const std::int64_t end = start + static_cast<std::int64_t>(duration * 1e9);
  std::int64_t nextSample = start + 1'000'000'000;
  std::int64_t nextReport = start + 60'000'000'000;
  for (std::uint64_t i = 0;; ++i) {
    // Each due time is counted from the start, not from the last send, so a slow iteration does
    // not push the later ones back.
    const std::int64_t due = start + static_cast<std::int64_t>(i) * periodNs;
    if (due >= end) break;
    sleepUntilNs(due);
    auto [bytes, kind] = gen.next();
    // Now and then the deliberate connection messages, with odd arguments but a loopback address.
    if (gen.uniform(0, 999) == 0) {
      static const Bytes kSafe[] = {
          OscWriter::stringMessage("/travonel/ping/network", "127.0.0.1"),
          OscWriter::intMessage("/travonel/init/network", {127}),
          OscWriter::intMessage("/travonel/ping/network", {}),
          OscWriter::stringMessage("/travonel/init/network", "127.0.0.1"),
      };
      bytes = kSafe[gen.uniform(0, 3)];
      kind = "connection";
    }
    // Six in ten datagrams go to the controller port and four in ten to the local-peer port.
    const std::uint16_t port = gen.uniform(0, 9) < 6 ? controllerPort : localPort;
    sender.sendTo(port, bytes);
    ++sent;
    bytesSent += bytes.size();
    ++kinds[kind];
    // The last 256 datagrams are kept only when a dump directory was given.
    if (!dumpDir.empty()) {
      recent.push_back(bytes);
      if (recent.size() > 256) recent.pop_front();
    }
    // The program is sampled once a second. A death ends the storm at once, and a progress line is
    // printed every 60 s.
    if (monotonicNs() >= nextSample) {
      nextSample += 1'000'000'000;
      ProcSample s = sampleProcess(pid);
      if (pid > 0 && !s.alive) {
        died = true;
        break;
      }
      maxRss = std::max(maxRss, s.rssKb);
      if (monotonicNs() >= nextReport) {
        nextReport += 60'000'000'000;
        std::printf("  t=%4.0f min  sent %" PRIu64 "  rss %ld kB (max %ld kB)  relayed to peer %" PRIu64
                    ", to controller %" PRIu64 "\n",
                    static_cast<double>(monotonicNs() - start) / 60e9, sent, s.rssKb, maxRss, peer.count(),
                    controller.count());
      }
    }
  }
  const double stormSeconds = static_cast<double>(monotonicNs() - start) / 1e9;

  bool failed = false;
  auto fail = [&](const std::string& what) {
    std::printf("CHECK FAILED: %s\n", what.c_str());
    failed = true;
  };

  if (died) {
    fail("the program died during the storm (after " + std::to_string(sent) + " datagrams)");
  } else {
    // The pending work of the storm drains; then the program must answer within the settle time.
    sleepMs(1000);
    const ProcSample after = sampleProcess(pid);
    if (pid > 0 && !after.alive) fail("the program died during the storm");
    maxRss = std::max(maxRss, after.rssKb);
    // The probe carries the seed's low 31 bits, so its int32 argument is not negative and it
    // differs from the hello.
    const Bytes probe =
        OscWriter::intMessage("/vantora_storm/after", {static_cast<std::int32_t>(seed & 0x7fffffff)});
    if (!roundTrip(sender, controllerPort, peer, probe, settle))
      fail("a valid message to the controller port is no longer relayed (hang?)");
    const Bytes back = OscWriter::intMessage("/vantora_storm/back", {7});
    // This sends to the local-peer port and expects the datagram at the reply-port drain, which
    // checks the relay in the other direction.
    if (!roundTrip(sender, localPort, controller, back, settle))
      fail("a valid message from the local peer no longer reaches the controller");
    if (midi) {
      // Stale MIDI events are cleared first, so only the fresh marker note can pass.
      while (midi->next(0)) {
      }
      if (!noteComesOut(sender, controllerPort, *midi, settle))
        fail("a valid note-on no longer comes out as MIDI");
    }
    const ProcSample last = sampleProcess(pid);
    if (pid > 0) {
      if (!last.alive) fail("the program died after the storm");
      std::printf("program rss: before %ld kB, max %ld kB, after %ld kB\n", before.rssKb, maxRss, last.rssKb);
      // The limit is in kB. The default of 128 MB allows 131072 kB above the starting value.
      if (maxRss - before.rssKb > static_cast<long>(maxGrowthMb * 1024))
        fail("resident memory grew past the limit");
    }
  }

  std::printf("sent %" PRIu64 " datagrams (%.1f MB) in %.1f s; relayed to peer %" PRIu64
              ", to controller %" PRIu64 "\n",
              sent, static_cast<double>(bytesSent) / 1e6, stormSeconds, peer.count(), controller.count());
  for (const auto& [kind, count] : kinds) std::printf("  %-16s %" PRIu64 "\n", kind.c_str(), count);
  if (failed && !dumpDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dumpDir, ec);
    int n = 0;
    for (const Bytes& b : recent) {
      char name[64];
      // Files are numbered from 000, oldest first, so the highest number is the last datagram
      // sent.
      std::snprintf(name, sizeof name, "/last-%03d.bin", n++);
      if (FILE* f = std::fopen((dumpDir + name).c_str(), "wb")) {
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
      }
    }
    std::printf("the last %zu datagrams are in %s\n", recent.size(), dumpDir.c_str());
  }
  std::printf("%s\n", failed ? "RESULT: FAIL" : "RESULT: OK");
  return failed ? 1 : 0;
}
