// The batch's machine output alone, without the pricing: the lines of
// 100,000 claims of the realistic mix (batch_bench's, seed 1), priced once
// through ZKDRV100 before the timing, formatted as records and as CSV into
// an output buffer of one chunk's size, emptied every chunk as the
// pipeline does. What CSV costs over records, in nanoseconds a line, is
// the difference of the two; it is measured here in one process, side by
// side, where the whole batch's times vary from run to run by more.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "batch/machine_output.h"
#include "batch/out_buffer.h"
#include "batch/pipeline.h"
#include "pricing/records.h"
#include "tools/claim_mix.h"
#include "zkpps.h"

namespace {

struct Priced {
  zk::BillRecord bill;
  zk::PpsRecord pps;
};

const std::vector<Priced>& PricedMix() {
  static const std::vector<Priced> claims = [] {
    std::vector<Priced> v(100'000);
    zk::tools::ClaimMix mix(1);
    for (Priced& c : v) {
      mix.Next(c.bill);
      ZKDRV100(reinterpret_cast<char*>(&c.bill), reinterpret_cast<char*>(&c.pps));
    }
    return v;
  }();
  return claims;
}

void FormatLines(benchmark::State& state, zk::batch::MachineFormat format) {
  const std::vector<Priced>& claims = PricedMix();
  const zk::batch::MachineFormatter formatter(format);
  zk::batch::OutBuffer out(zk::batch::kChunkLines * formatter.MaxLineBytes());
  std::uint64_t line_no = 1;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    for (const Priced& c : claims) {
      if ((line_no & (zk::batch::kChunkLines - 1)) == 0) {
        bytes += out.size();
        out.Clear();
      }
      formatter.AppendClaim(line_no++, c.bill, c.pps, out);
    }
    benchmark::DoNotOptimize(out.data());
  }
  bytes += out.size();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * claims.size()));
  state.counters["bytes_per_line"] = static_cast<double>(bytes) / static_cast<double>(line_no - 1);
  state.counters["ns_per_line"] = benchmark::Counter(static_cast<double>(state.iterations() * claims.size()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RecordsLines(benchmark::State& state) { FormatLines(state, zk::batch::MachineFormat::kRecords); }
void BM_CsvLines(benchmark::State& state) { FormatLines(state, zk::batch::MachineFormat::kCsv); }
BENCHMARK(BM_RecordsLines);
BENCHMARK(BM_CsvLines);

}  // namespace

BENCHMARK_MAIN();
