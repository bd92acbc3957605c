// Encode and decode of the same packets with this codec, liblo and oscpack, side by side.
// Decoding reads every argument value in all of them; liblo and oscpack do not validate
// the address as a pattern, this codec does, in the decoder and in the in-place reader alike.

#include <benchmark/benchmark.h>
#include <lo/lo.h>
#include <lo/lo_lowlevel.h>
#include <oscpack/osc/OscOutboundPacketStream.h>
#include <oscpack/osc/OscReceivedElements.h>

#include <cstring>

#include "osc/OSCDecoder.h"
#include "osc/OSCReader.h"

namespace {

using namespace vantora;

// Each bundle benchmark, in all three codecs, packs this many copies of the mixed message.
constexpr int kBundleSize = 16;
// One blob payload shared by the three codecs' mixed messages, so each encodes the same five
// bytes.
const std::uint8_t kBlobBytes[5] = {1, 2, 3, 4, 5};

// ---- the packets ----

OSCMessage noteOn() {
  return OSCMessage("/live/midi/note_on", {std::int64_t{0}, std::int64_t{60}, std::int64_t{100}});
}

// One argument of each kind (nil, true, string, blob, float, time tag, impulse); loMixed and
// opMixed add them in the same order. Returned as a shared pointer because bundle16 adds it in
// that form.
std::shared_ptr<OSCMessage> mixed() {
  return std::make_shared<OSCMessage>("/x", std::vector<OSCArgument>{std::nullopt, true, std::string("hi"),
                                                                     Blob{Bytes(kBlobBytes, kBlobBytes + 5)},
                                                                     1.0f, OSCTimetag{1}, Impulse{}});
}

OSCBundle bundle16() {
  // Time tag 1, the same value the liblo and oscpack bundles carry.
  OSCBundle bundle(Timetag{1});
  for (int i = 0; i < kBundleSize; ++i) bundle.add({mixed()});
  return bundle;
}

// Encodes once, outside any timed loop; each decode benchmark starts from these bytes, so liblo
// and oscpack read the very datagram this codec wrote.
Bytes bytesOf(const OSCElement& e) { return *e.data(); }

// ---- this codec ----

void BM_NoteOnEncode_Vantora(benchmark::State& state) {
  const OSCMessage message = noteOn();
  Bytes out;
  for (auto _ : state) {
    // Clearing rather than re-creating the buffer keeps the same object across iterations, so the
    // timing is of appending the packet.
    out.clear();
    message.appendData(out);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_NoteOnDecode_Vantora(benchmark::State& state) {
  const Bytes bytes = bytesOf(noteOn());
  for (auto _ : state) {
    // The decoder builds a whole element; the Reader benchmarks below read the same bytes in place
    // instead.
    OSCElementPtr element = decodePacket(bytes);
    benchmark::DoNotOptimize(element.get());
  }
}

void BM_MixedEncode_Vantora(benchmark::State& state) {
  const auto message = mixed();
  Bytes out;
  for (auto _ : state) {
    out.clear();
    message->appendData(out);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_MixedDecode_Vantora(benchmark::State& state) {
  const Bytes bytes = bytesOf(*mixed());
  for (auto _ : state) {
    OSCElementPtr element = decodePacket(bytes);
    benchmark::DoNotOptimize(element.get());
  }
}

void BM_Bundle16Encode_Vantora(benchmark::State& state) {
  const OSCBundle bundle = bundle16();
  Bytes out;
  for (auto _ : state) {
    out.clear();
    bundle.appendData(out);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_Bundle16Decode_Vantora(benchmark::State& state) {
  const Bytes bytes = bytesOf(bundle16());
  for (auto _ : state) {
    OSCElementPtr element = decodePacket(bytes);
    benchmark::DoNotOptimize(element.get());
  }
}

// ---- this codec's in-place reader ----

void readerReadArguments(const OSCMessageView& message) {
  for (const OSCArgumentView& argument : message) {
    // Only tags with a payload read a value; nil, true, impulse and any tag not listed take the
    // default, which touches the tag alone.
    switch (argument.tag()) {
      case 'i':
        benchmark::DoNotOptimize(argument.int32());
        break;
      case 'f':
        benchmark::DoNotOptimize(argument.float32());
        break;
      case 's':
        benchmark::DoNotOptimize(argument.string());
        break;
      case 't':
        benchmark::DoNotOptimize(argument.timetag());
        break;
      case 'b':
        benchmark::DoNotOptimize(argument.blob().data());
        break;
      default:
        benchmark::DoNotOptimize(argument.tag());
    }
  }
}

void readerRead(const OSCPacketView& packet) {
  // A bundle view is walked recursively, so nested bundles are read to the last argument as well.
  if (const auto* message = std::get_if<OSCMessageView>(&packet)) {
    readerReadArguments(*message);
    return;
  }
  // Anything that is not a message is taken as a bundle; std::get throws if the variant holds
  // neither.
  const OSCBundleView& bundle = std::get<OSCBundleView>(packet);
  benchmark::DoNotOptimize(bundle.timetag());
  for (const OSCPacketView& element : bundle) readerRead(element);
}

void readerDecode(benchmark::State& state, const Bytes& bytes) {
  for (auto _ : state) {
    // readPacket gives an empty optional for bytes it rejects; then nothing is read and only
    // has_value is kept.
    const std::optional<OSCPacketView> packet = readPacket(bytes.data(), bytes.size());
    if (packet) readerRead(*packet);
    benchmark::DoNotOptimize(packet.has_value());
  }
}

void BM_NoteOnDecode_Reader(benchmark::State& state) { readerDecode(state, bytesOf(noteOn())); }

// The road of a note-on: the address compared, then the three integers read in place.
void BM_NoteOnIntegers_Reader(benchmark::State& state) {
  const Bytes bytes = bytesOf(noteOn());
  for (auto _ : state) {
    const std::optional<OSCPacketView> packet = readPacket(bytes.data(), bytes.size());
    const OSCMessageView* message = packet ? std::get_if<OSCMessageView>(&*packet) : nullptr;
    // The address is compared first, as a router would; a mismatch skips reading the integers.
    if (message && message->address() == "/live/midi/note_on") {
      // An empty optional from integers<3> skips the read.
      if (const std::optional<std::array<std::int32_t, 3>> values = message->integers<3>())
        for (const std::int32_t value : *values) benchmark::DoNotOptimize(value);
    }
  }
}

void BM_MixedDecode_Reader(benchmark::State& state) { readerDecode(state, bytesOf(*mixed())); }

void BM_Bundle16Decode_Reader(benchmark::State& state) { readerDecode(state, bytesOf(bundle16())); }

// ---- liblo ----

lo_message loNoteOn() {
  // A liblo message carries no path; it is passed to loEncode, which hands it to length and
  // serialise.
  lo_message m = lo_message_new();
  lo_message_add_int32(m, 0);
  lo_message_add_int32(m, 60);
  lo_message_add_int32(m, 100);
  return m;
}

lo_message loMixed() {
  lo_message m = lo_message_new();
  lo_blob blob = lo_blob_new(5, kBlobBytes);
  // lo_timetag is {seconds, fraction}; {0, 1} is the 64-bit time tag with only its lowest bit set,
  // the 1 given to oscpack's TimeTag below.
  lo_timetag one{0, 1};
  lo_message_add_nil(m);
  lo_message_add_true(m);
  lo_message_add_string(m, "hi");
  lo_message_add_blob(m, blob);
  lo_message_add_float(m, 1.0f);
  lo_message_add_timetag(m, one);
  lo_message_add_infinitum(m);
  // The blob is freed here, once the message holds it.
  lo_blob_free(blob);
  return m;
}

void loEncode(benchmark::State& state, lo_message m, const char* path) {
  // Sized once with lo_message_length for this path, outside the timed loop.
  std::vector<char> out(lo_message_length(m, path));
  for (auto _ : state) {
    // Reset each iteration because lo_message_serialise writes the length it used back through
    // this pointer.
    std::size_t size = out.size();
    lo_message_serialise(m, path, out.data(), &size);
    benchmark::DoNotOptimize(out.data());
  }
}

// Reads every argument, as a receiver would.
void loTouch(lo_message m) {
  lo_arg** argv = lo_message_get_argv(m);
  const char* types = lo_message_get_types(m);
  // The type string ends in a NUL, with one argv entry per type character, so the loop visits each
  // argument once.
  for (int i = 0; types[i]; ++i) benchmark::DoNotOptimize(argv[i]);
}

void loDecode(benchmark::State& state, Bytes bytes) {
  for (auto _ : state) {
    int result = 0;
    // Deserialising allocates a new message, freed just after, so each iteration pays for the
    // allocation; a null result, on rejected bytes, is skipped.
    lo_message m = lo_message_deserialise(bytes.data(), bytes.size(), &result);
    if (m) {
      loTouch(m);
      lo_message_free(m);
    }
    benchmark::DoNotOptimize(result);
  }
}

void BM_NoteOnEncode_Liblo(benchmark::State& state) {
  lo_message m = loNoteOn();
  loEncode(state, m, "/live/midi/note_on");
  lo_message_free(m);
}

void BM_NoteOnDecode_Liblo(benchmark::State& state) { loDecode(state, bytesOf(noteOn())); }

void BM_MixedEncode_Liblo(benchmark::State& state) {
  lo_message m = loMixed();
  loEncode(state, m, "/x");
  lo_message_free(m);
}

void BM_MixedDecode_Liblo(benchmark::State& state) { loDecode(state, bytesOf(*mixed())); }

void BM_Bundle16Encode_Liblo(benchmark::State& state) {
  lo_timetag one{0, 1};
  lo_bundle bundle = lo_bundle_new(one);
  std::vector<lo_message> messages;
  for (int i = 0; i < kBundleSize; ++i) {
    // Kept only to make the messages; lo_bundle_free_recursive below frees them with the bundle,
    // so the vector is not freed separately.
    messages.push_back(loMixed());
    lo_bundle_add_message(bundle, "/x", messages.back());
  }
  // The buffer is sized once from the finished bundle; size is reset per iteration because
  // serialise writes back through it.
  std::vector<char> out(lo_bundle_length(bundle));
  for (auto _ : state) {
    std::size_t size = out.size();
    lo_bundle_serialise(bundle, out.data(), &size);
    benchmark::DoNotOptimize(out.data());
  }
  lo_bundle_free_recursive(bundle);
}

// liblo has no public bundle reader: walk the elements and read each message, as its
// server's dispatch does.
void BM_Bundle16Decode_Liblo(benchmark::State& state) {
  Bytes bytes = bytesOf(bundle16());
  for (auto _ : state) {
    // The first element begins after the 8-byte "#bundle" string and the 8-byte time tag, at
    // offset 16.
    std::size_t pos = 16;
    // Each element is a 4-byte size then that many bytes: a size n read at 16..19 puts the message
    // at 20..20+n-1 and the next size at 20+n. The walk stops once fewer than 4 bytes remain.
    while (pos + 4 <= bytes.size()) {
      std::uint32_t n;
      std::memcpy(&n, bytes.data() + pos, 4);
      // OSC sizes are big-endian; the swap gives the host value on a little-endian machine.
      n = __builtin_bswap32(n);
      pos += 4;
      int result = 0;
      lo_message m = lo_message_deserialise(bytes.data() + pos, n, &result);
      if (m) {
        loTouch(m);
        lo_message_free(m);
      }
      pos += n;
    }
  }
}

// ---- oscpack ----

void BM_NoteOnEncode_Oscpack(benchmark::State& state) {
  char buffer[256];
  for (auto _ : state) {
    // A new stream over the same stack buffer each iteration; 256 bytes holds the note-on with
    // room to spare.
    osc::OutboundPacketStream p(buffer, sizeof buffer);
    p << osc::BeginMessage("/live/midi/note_on") << 0 << 60 << 100 << osc::EndMessage;
    benchmark::DoNotOptimize(p.Data());
  }
}

void opReadArguments(const osc::ReceivedMessage& m) {
  for (auto arg = m.ArgumentsBegin(); arg != m.ArgumentsEnd(); ++arg) {
    // The Unchecked accessors skip oscpack's type test, which the switch has already made.
    switch (arg->TypeTag()) {
      case osc::INT32_TYPE_TAG:
        benchmark::DoNotOptimize(arg->AsInt32Unchecked());
        break;
      case osc::FLOAT_TYPE_TAG:
        benchmark::DoNotOptimize(arg->AsFloatUnchecked());
        break;
      case osc::STRING_TYPE_TAG:
        benchmark::DoNotOptimize(arg->AsStringUnchecked());
        break;
      case osc::TIME_TAG_TYPE_TAG:
        benchmark::DoNotOptimize(arg->AsTimeTagUnchecked());
        break;
      case osc::BLOB_TYPE_TAG: {
        const void* data;
        osc::osc_bundle_element_size_t size;
        arg->AsBlobUnchecked(data, size);
        benchmark::DoNotOptimize(data);
        break;
      }
      default:
        benchmark::DoNotOptimize(arg->TypeTag());
    }
  }
}

void opDecode(benchmark::State& state, const Bytes& bytes) {
  for (auto _ : state) {
    // The packet wraps the benchmark's bytes; IsBundle chooses between the bundle walk and a lone
    // message.
    osc::ReceivedPacket packet(reinterpret_cast<const char*>(bytes.data()),
                               static_cast<osc::osc_bundle_element_size_t>(bytes.size()));
    if (packet.IsBundle()) {
      osc::ReceivedBundle bundle(packet);
      benchmark::DoNotOptimize(bundle.TimeTag());
      for (auto e = bundle.ElementsBegin(); e != bundle.ElementsEnd(); ++e)
        opReadArguments(osc::ReceivedMessage(*e));
    } else {
      opReadArguments(osc::ReceivedMessage(packet));
    }
  }
}

void BM_NoteOnDecode_Oscpack(benchmark::State& state) { opDecode(state, bytesOf(noteOn())); }

void opMixed(osc::OutboundPacketStream& p) {
  p << osc::BeginMessage("/x") << osc::OscNil << true << "hi" << osc::Blob(kBlobBytes, 5) << 1.0f
    << osc::TimeTag(1) << osc::Infinitum << osc::EndMessage;
}

void BM_MixedEncode_Oscpack(benchmark::State& state) {
  char buffer[256];
  for (auto _ : state) {
    osc::OutboundPacketStream p(buffer, sizeof buffer);
    opMixed(p);
    benchmark::DoNotOptimize(p.Data());
  }
}

void BM_MixedDecode_Oscpack(benchmark::State& state) { opDecode(state, bytesOf(*mixed())); }

void BM_Bundle16Encode_Oscpack(benchmark::State& state) {
  // 2048 bytes holds the bundle header plus the sixteen mixed messages.
  char buffer[2048];
  for (auto _ : state) {
    osc::OutboundPacketStream p(buffer, sizeof buffer);
    p << osc::BeginBundle(1);
    for (int i = 0; i < kBundleSize; ++i) opMixed(p);
    p << osc::EndBundle;
    benchmark::DoNotOptimize(p.Data());
  }
}

void BM_Bundle16Decode_Oscpack(benchmark::State& state) { opDecode(state, bytesOf(bundle16())); }

}  // namespace

// Registered by packet, then operation, then codec, so each codec's result prints next to the
// others for the same work.
BENCHMARK(BM_NoteOnEncode_Vantora);
BENCHMARK(BM_NoteOnEncode_Liblo);
BENCHMARK(BM_NoteOnEncode_Oscpack);
BENCHMARK(BM_NoteOnDecode_Vantora);
BENCHMARK(BM_NoteOnDecode_Reader);
BENCHMARK(BM_NoteOnIntegers_Reader);
BENCHMARK(BM_NoteOnDecode_Liblo);
BENCHMARK(BM_NoteOnDecode_Oscpack);
BENCHMARK(BM_MixedEncode_Vantora);
BENCHMARK(BM_MixedEncode_Liblo);
BENCHMARK(BM_MixedEncode_Oscpack);
BENCHMARK(BM_MixedDecode_Vantora);
BENCHMARK(BM_MixedDecode_Reader);
BENCHMARK(BM_MixedDecode_Liblo);
BENCHMARK(BM_MixedDecode_Oscpack);
BENCHMARK(BM_Bundle16Encode_Vantora);
BENCHMARK(BM_Bundle16Encode_Liblo);
BENCHMARK(BM_Bundle16Encode_Oscpack);
BENCHMARK(BM_Bundle16Decode_Vantora);
BENCHMARK(BM_Bundle16Decode_Reader);
BENCHMARK(BM_Bundle16Decode_Liblo);
BENCHMARK(BM_Bundle16Decode_Oscpack);

BENCHMARK_MAIN();
