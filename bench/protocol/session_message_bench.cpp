// Reading and writing session messages, ours against libprotobuf on the same bytes in one run: a
// client information with 3 screens (20 KB preview each) and 20 windows (2 KB icon each), and a
// 20-byte share request, and an envelope with 20,000 unknown fields of distinct numbers in shuffled
// order (what a hostile peer might send: 32-bit, 64-bit, varint and 8-byte length-delimited values
// in turn). Both sides parse into a fresh message and encode into a fresh buffer on every
// iteration. The ratios ours/libprotobuf are printed at the end (the goal is at most 1.0).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "protocol/session_message.h"
#include "session_peer.pb.h"
#include "support/ratio_main.h"

namespace {

using namespace kestrano::protocol;

// Fills a buffer with the low byte of each draw from the caller's seeded generator, so every run
// builds the same bytes and both libraries read identical input.
Bytes random_bytes(std::mt19937& rng, std::size_t size) {
  Bytes out(size);
  for (auto& b : out)
    b = static_cast<std::uint8_t>(rng());
  return out;
}

// Built in place: the message is filled where it will live.
FromDesktopClientMsg client_info_message() {
  std::mt19937 rng(7);
  FromDesktopClientMsg message;
  message.Id = "kestrano-room-123456789_desktop-client_1767000000000000";
  // The emplace picks the native-client case of the oneof, and the reference it returns lets the
  // nested messages be filled where they live instead of being built and moved in.
  auto& native = message.msg.emplace<FromDesktopClientMsg::NativeClientMsg>().value;
  auto& info = native.msg.emplace<NativeClientMsg::HelperClientInfo>().value;
  info.Kind = HelperClientKind::HELPER_CLIENT_KIND_DESKTOP;
  info.Version = "26.1.0";
  info.Commit = "3f9c2ab";
  info.BuildTimeUtc = "2026-01-15 09:30:00";
  info.Platform = "x86_64-pc-windows-msvc";
  // Emplacing makes the desktop-client list present; the screens and windows below are appended to
  // it.
  auto& list = info.DesktopClient.emplace();
  for (int i = 0; i < 3; ++i) {
    auto& screen = list.Screens.emplace_back();
    screen.Identity = 0x10001 + i;
    screen.Title = "Screen " + std::to_string(i + 1);
    // Three 20 KiB previews plus twenty 2 KiB icons give about 100 KiB of opaque bytes, so this
    // message is mostly length-delimited payload.
    screen.Image = random_bytes(rng, 20 * 1024);
  }
  for (int i = 0; i < 20; ++i) {
    auto& window = list.Windows.emplace_back();
    window.Identity = 0x2A0F30 + 16 * i;
    window.Title = "Document " + std::to_string(i) + " - Editor";
    window.Image = random_bytes(rng, 2 * 1024);
  }
  list.FilteredWindows = 4;
  return message;
}

// 20 bytes: the id (2 + 12) and the request (6).
FromDesktopClientMsg share_request_message() {
  FromDesktopClientMsg message;
  message.Id = "req-00000042";
  auto& native = message.msg.emplace<FromDesktopClientMsg::NativeClientMsg>().value;
  auto& request = native.msg.emplace<NativeClientMsg::DesktopClientMsg>().value;
  // Screen 5 is the request's only field; with the 12-character id this makes up the 20 bytes that
  // share_request() checks.
  request.msg = DesktopClientMsg::DesktopClientShareScreen{5};
  return message;
}

// The unknown fields are added in shuffled number order, the order in which they arrive; the writer
// writes them back sorted by number.
FromDesktopClientMsg many_unknown_message() {
  std::mt19937 rng(11);
  FromDesktopClientMsg message;
  message.Id = "req-00000043";
  // Numbers 100 to 20,099 each appear once, so no two unknown fields share a number, and the
  // seeded shuffle gives the same order on every run.
  std::vector<std::uint32_t> numbers(20000);
  for (std::size_t i = 0; i < numbers.size(); ++i)
    numbers[i] = static_cast<std::uint32_t>(100 + i);
  std::shuffle(numbers.begin(), numbers.end(), rng);
  auto& unknown = message.special_fields.unknown_fields;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    // Cycling on i % 4 gives 5,000 fields of each of the four wire types.
    switch (i % 4) {
      case 0:
        unknown.add_fixed32(numbers[i], static_cast<std::uint32_t>(rng()));
        break;
      case 1:
        // Two 32-bit draws make one 64-bit value: the first fills the high half.
        unknown.add_fixed64(numbers[i], (std::uint64_t{rng()} << 32) | rng());
        break;
      case 2:
        // A random right shift of 0 to 31 bits varies the varint's length from one byte up to
        // five.
        unknown.add_varint(numbers[i], rng() >> (rng() % 32));
        break;
      default:
        unknown.add_length_delimited(numbers[i], random_bytes(rng, 8));
        break;
    }
  }
  return message;
}

// Holds one message in both forms: our struct, our writer's encoding of it, and libprotobuf's
// parse of those same bytes, so each pair of benchmarks works on identical data.
struct Fixture {
  FromDesktopClientMsg ours;
  Bytes bytes;
  kestrano_peer::FromDesktopClientMsg theirs;

  explicit Fixture(FromDesktopClientMsg message) : ours(std::move(message)) {
    bytes = encode_session_message(ours).value();
    // A failed parse aborts the run, since a ratio against a message libprotobuf cannot read would
    // mean nothing.
    if (!theirs.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
      std::abort();
  }
};

const Fixture& client_info() {
  // The function-local static builds the fixture once, on first use before the timed loop, so
  // setup never counts in the measurement.
  static const Fixture fixture(client_info_message());
  return fixture;
}
const Fixture& share_request() {
  static const Fixture fixture(share_request_message());
  // Any change in how the id or the request is encoded stops the run here rather than benchmarking
  // a message of another size.
  if (fixture.bytes.size() != 20)
    std::abort();
  return fixture;
}

const Fixture& many_unknown() {
  static const Fixture fixture(many_unknown_message());
  return fixture;
}

// Each iteration parses into a fresh message, as libprotobuf's side does; throughput is the
// encoded size times the iteration count.
void parse_ours(benchmark::State& state, const Fixture& f) {
  for (auto _ : state) {
    auto message = parse_session_message(f.bytes);
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.size()));
}
void parse_libprotobuf(benchmark::State& state, const Fixture& f) {
  for (auto _ : state) {
    kestrano_peer::FromDesktopClientMsg message;
    bool ok = message.ParseFromArray(f.bytes.data(), static_cast<int>(f.bytes.size()));
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.size()));
}
// Bytes processed uses the fixture's encoded size, the same figure libprotobuf's side reports, so
// the two throughputs compare directly.
void encode_ours(benchmark::State& state, const Fixture& f) {
  for (auto _ : state) {
    auto bytes = encode_session_message(f.ours);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.size()));
}
void encode_libprotobuf(benchmark::State& state, const Fixture& f) {
  for (auto _ : state) {
    std::string bytes = f.theirs.SerializeAsString();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.size()));
}

void BM_ParseClientInfo_Ours(benchmark::State& s) {
  parse_ours(s, client_info());
}
void BM_ParseClientInfo_Libprotobuf(benchmark::State& s) {
  parse_libprotobuf(s, client_info());
}
void BM_EncodeClientInfo_Ours(benchmark::State& s) {
  encode_ours(s, client_info());
}
void BM_EncodeClientInfo_Libprotobuf(benchmark::State& s) {
  encode_libprotobuf(s, client_info());
}
void BM_ParseShareRequest_Ours(benchmark::State& s) {
  parse_ours(s, share_request());
}
void BM_ParseShareRequest_Libprotobuf(benchmark::State& s) {
  parse_libprotobuf(s, share_request());
}
void BM_EncodeShareRequest_Ours(benchmark::State& s) {
  encode_ours(s, share_request());
}
void BM_EncodeShareRequest_Libprotobuf(benchmark::State& s) {
  encode_libprotobuf(s, share_request());
}

void BM_ParseManyUnknown_Ours(benchmark::State& s) {
  parse_ours(s, many_unknown());
}
void BM_ParseManyUnknown_Libprotobuf(benchmark::State& s) {
  parse_libprotobuf(s, many_unknown());
}
void BM_EncodeManyUnknown_Ours(benchmark::State& s) {
  encode_ours(s, many_unknown());
}
void BM_EncodeManyUnknown_Libprotobuf(benchmark::State& s) {
  encode_libprotobuf(s, many_unknown());
}

BENCHMARK(BM_ParseClientInfo_Ours);
BENCHMARK(BM_ParseClientInfo_Libprotobuf);
BENCHMARK(BM_EncodeClientInfo_Ours);
BENCHMARK(BM_EncodeClientInfo_Libprotobuf);
BENCHMARK(BM_ParseShareRequest_Ours);
BENCHMARK(BM_ParseShareRequest_Libprotobuf);
BENCHMARK(BM_EncodeShareRequest_Ours);
BENCHMARK(BM_EncodeShareRequest_Libprotobuf);
BENCHMARK(BM_ParseManyUnknown_Ours);
BENCHMARK(BM_ParseManyUnknown_Libprotobuf);
BENCHMARK(BM_EncodeManyUnknown_Ours);
BENCHMARK(BM_EncodeManyUnknown_Libprotobuf);

}  // namespace

int main(int argc, char** argv) {
  std::vector<kestrano::bench::Ratio> ratios;
  // Each name expands to the registered pair, so it must match them exactly: ParseShareRequest
  // gives BM_ParseShareRequest_Ours over BM_ParseShareRequest_Libprotobuf, with a CPU-time ratio
  // of at most 1.0.
  for (const char* pair : {"ParseClientInfo", "EncodeClientInfo", "ParseShareRequest",
                           "EncodeShareRequest", "ParseManyUnknown", "EncodeManyUnknown"}) {
    ratios.push_back(kestrano::bench::Ratio(std::string("ours/libprotobuf ") + pair,
                                            {std::string("BM_") + pair + "_Ours"},
                                            {std::string("BM_") + pair + "_Libprotobuf"})
                         .at_most(1.0)
                         .of_cpu_time());
  }
  return kestrano::bench::ratio_main(argc, argv, ratios);
}
