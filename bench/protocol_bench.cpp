// Microbenchmarks of the tunnel data path's per-packet work, with a plain memcpy of the same size
// as the reference measured in the same run. Prints Google Benchmark's table, then each figure's
// ratio to memcpy (medians of three repetitions by default).
//
//   serialise+encrypt: header written and payload encrypted into the datagram buffer (no allocation)
//   parse+decrypt:     header parsed and payload decrypted out of a received datagram (no allocation)
//   allocating:        the convenience forms that return new packets and buffers, for comparison

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "protocol/encryptor.h"
#include "protocol/packet.h"

namespace {

using namespace zelvane::protocol;

// The largest payload measured is 1400 bytes, which leaves 648 for the packet header and whatever
// the cipher adds.
constexpr std::size_t kBufferSize = 2048;

// The first call builds all three encryptors and later calls reuse them. The benchmarks call this
// before their timed loops, so construction is not measured. Any method other than Xor and Aes
// gets the None encryptor.
const Encryptor& EncryptorFor(EncryptionMethod method) {
  static const auto none = std::move(*NewEncryptor(EncryptionMethod::None, "bench", "password", nullptr));
  static const auto xor_ = std::move(*NewEncryptor(EncryptionMethod::Xor, "bench", "password", nullptr));
  static const auto aes = std::move(*NewEncryptor(EncryptionMethod::Aes, "bench", "password", nullptr));
  return method == EncryptionMethod::Xor ? *xor_ : method == EncryptionMethod::Aes ? *aes : *none;
}

ByteBuffer Payload(std::size_t size) {
  ByteBuffer payload(size);
  // The bytes count up and wrap: index 0 holds 0x45, index 186 holds 0xFF and index 187 holds 0.
  std::iota(payload.begin(), payload.end(), std::uint8_t{0x45});
  return payload;
}

void BM_Memcpy(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const ByteBuffer source = Payload(size);
  ByteBuffer target(kBufferSize);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), size);
    // Without these two barriers the compiler could see that the copy is never read and drop it,
    // leaving an empty loop as the reference.
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  // Only payload bytes are counted, here and in the other benchmarks, so the throughput figures
  // compare directly; header and cipher overhead show up as time.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

template <EncryptionMethod kMethod>
void BM_SerialiseEncrypt(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const Encryptor& encryptor = EncryptorFor(kMethod);
  const ByteBuffer ip_packet = Payload(size);
  ByteBuffer datagram(kBufferSize);
  const PacketHeader header{kMethod == EncryptionMethod::None ? PacketType::Data : PacketType::DataEncrypted, kMethod,
                            0x1234, 0xCAFEBABE};
  for (auto _ : state) {
    header.Encode(datagram.data());
    // The ciphertext goes straight behind the header in the same buffer, so no joining copy is
    // needed. The subspan also limits the output to the room left.
    const std::size_t written = encryptor.EncryptInto(ip_packet, MutableByteView(datagram).subspan(kHeaderSize));
    benchmark::DoNotOptimize(written);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

template <EncryptionMethod kMethod>
void BM_ParseDecrypt(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const Encryptor& encryptor = EncryptorFor(kMethod);
  ByteBuffer datagram(kBufferSize);
  const PacketHeader header{PacketType::DataEncrypted, kMethod, 0x1234, 0xCAFEBABE};
  header.Encode(datagram.data());
  const std::size_t encrypted =
      encryptor.EncryptInto(Payload(size), MutableByteView(datagram).subspan(kHeaderSize));
  // The view ends where the ciphertext ends, not at the end of the 2048-byte buffer, so the
  // decryptor is given just the bytes that EncryptInto wrote.
  const ByteView received(datagram.data(), kHeaderSize + encrypted);
  ByteBuffer ip_packet(kBufferSize);
  for (auto _ : state) {
    auto parsed = ParsePacketHeader(received);
    // The plaintext goes to a separate buffer, which leaves the datagram intact; decrypting in
    // place would give the next iteration different input.
    auto written = encryptor.DecryptInto(received.subspan(kHeaderSize), ip_packet);
    benchmark::DoNotOptimize(parsed);
    benchmark::DoNotOptimize(written);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

template <EncryptionMethod kMethod>
void BM_AllocatingEncryptSerialise(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const Encryptor& encryptor = EncryptorFor(kMethod);
  const Packet packet = NewPacket(PacketType::Data, EncryptionMethod::None, 0x1234, 0xCAFEBABE, Payload(size));
  for (auto _ : state) {
    // The input packet is const and reused. The encrypted packet and its wire bytes are created
    // and destroyed in each iteration, so their allocation and release are part of the figure.
    auto encrypted = encryptor.EncryptPacket(packet);
    ByteBuffer wire = encrypted->Bytes();
    benchmark::DoNotOptimize(wire.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Written after a registration, this chains three Arg calls, and the library appends each size to
// the name, as in "/512". PrintRatios pairs benchmarks by that ending, so a size needs a BM_Memcpy
// run too.
#define ZELVANE_SIZES ->Arg(64)->Arg(512)->Arg(1400)
BENCHMARK(BM_Memcpy) ZELVANE_SIZES;
BENCHMARK(BM_SerialiseEncrypt<EncryptionMethod::None>)->Name("BM_SerialiseEncrypt/None") ZELVANE_SIZES;
BENCHMARK(BM_SerialiseEncrypt<EncryptionMethod::Xor>)->Name("BM_SerialiseEncrypt/Xor") ZELVANE_SIZES;
BENCHMARK(BM_SerialiseEncrypt<EncryptionMethod::Aes>)->Name("BM_SerialiseEncrypt/Aes") ZELVANE_SIZES;
BENCHMARK(BM_ParseDecrypt<EncryptionMethod::Xor>)->Name("BM_ParseDecrypt/Xor") ZELVANE_SIZES;
BENCHMARK(BM_ParseDecrypt<EncryptionMethod::Aes>)->Name("BM_ParseDecrypt/Aes") ZELVANE_SIZES;
BENCHMARK(BM_AllocatingEncryptSerialise<EncryptionMethod::Xor>)->Name("BM_AllocatingEncryptSerialise/Xor") ZELVANE_SIZES;

// Keeps every run's time per iteration so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // The base class still prints the table; this override only adds the recording.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // The median of the repetitions when there are some, else the single run.
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // With three repetitions the mean, median and deviation arrive as separate aggregate runs,
      // and only the median is kept. With one repetition there are no aggregates, so the plain
      // iteration run is taken.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (median || (run.run_type == Run::RT_Iteration && run.repetitions <= 1)) {
        // run_name leaves out the aggregate suffix, so a median and a single run are stored under
        // the same form of key.
        times_[run.run_name.str()] = run.GetAdjustedRealTime();
      }
    }
  }

  void PrintRatios() const {
    std::printf("\nRatio to memcpy of the same size (1.00 = as cheap as copying the packet):\n");
    std::printf("%-44s %10s %10s %8s\n", "benchmark", "ns/packet", "memcpy ns", "ratio");
    for (const auto& [name, time] : times_) {
      const auto slash = name.rfind('/');
      // The last slash isolates the size: "BM_ParseDecrypt/Xor/512" looks up "BM_Memcpy/512". At
      // 300 ns against 10 ns the ratio is 30. A benchmark whose reference did not run, for example
      // because of a filter, is left out.
      const auto reference = times_.find("BM_Memcpy" + name.substr(slash));
      if (name.starts_with("BM_Memcpy") || reference == times_.end()) continue;
      std::printf("%-44s %10.1f %10.1f %8.2f\n", name.c_str(), time, reference->second, time / reference->second);
    }
  }

 private:
  // The map sorts names as text, so within one benchmark 1400 is printed before 512 and 64.
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Medians of three runs unless the command line says otherwise (later flags win).
  std::vector<char*> args = {argv[0], const_cast<char*>("--benchmark_repetitions=3"),
                             const_cast<char*>("--benchmark_report_aggregates_only=true")};
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  // Initialize removes the flags it recognises from the array and lowers the count, so it works on
  // this copy and not on argv.
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
