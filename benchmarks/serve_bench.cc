// The service's own share of a request, in one process and without
// sockets: Service::Handle of zkpps-serve over an exchange held in memory,
// for one claim a request (as {"record": ...} and by named fields, with and
// without the explanation, with and without the access log) and for
// batches of NDJSON and CSV claims, each over 1,000 claims of the realistic
// mix in turn. Every benchmark reports the heap allocations of the whole
// process per claim, counted after a warm-up pass over all the claims
// (test_support/alloc_counter.h), beside the time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/machine_output.h"
#include "http/server.h"
#include "pricing/field_catalogue.h"
#include "pricing/records.h"
#include "serve/pricer_pool.h"
#include "serve/result_json.h"
#include "serve/service.h"
#include "test_support/alloc_counter.h"
#include "tools/claim_mix.h"
#include "zkpps.h"

namespace {

constexpr std::size_t kClaims = 1000;

class MemoryRequest final : public zk::http::Request {
 public:
  MemoryRequest(std::string_view target, std::string_view type, std::size_t length)
      : target_(target), type_(type), length_(std::to_string(length)) {}
  std::string_view method() const override { return "POST"; }
  std::string_view target() const override { return target_; }
  std::string_view field(std::string_view name) const override {
    if (Same(name, "Content-Type")) return type_;
    if (Same(name, "Content-Length")) return length_;
    return {};
  }
  std::size_t field_count(std::string_view name) const override { return field(name).empty() ? 0 : 1; }
  bool content_length(std::uint64_t& bytes) const override {
    bytes = std::strtoull(length_.c_str(), nullptr, 10);
    return true;
  }

 private:
  static bool Same(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return (x | 0x20) == (y | 0x20);
           });
  }
  std::string_view target_, type_;
  std::string length_;
};

// One request whose body is in memory: whole, or, when the service asks to
// read it itself (Service::Streams), in reads of up to 64 KiB as the layer
// hands a streamed body over. The answer is counted and dropped.
// Reusable: Reset() starts the same request again.
class MemoryExchange final : public zk::http::Exchange {
 public:
  MemoryExchange(std::string_view target, std::string_view type, std::string body)
      : request_(target, type, body.size()), body_(std::move(body)),
        streamed_(zk::serve::Service::Streams(request_)) {}
  void Reset() { at_ = 0, status_ = 0; }
  const zk::http::Request& request() const override { return request_; }
  std::string_view body() const override { return streamed_ ? std::string_view() : body_; }
  zk::Status ReadBody(std::span<char> into, std::size_t& got) override {
    got = streamed_ ? std::min({into.size(), body_.size() - at_, std::size_t{64 * 1024}}) : 0;
    std::memcpy(into.data(), body_.data() + at_, got);
    at_ += got;
    return zk::Status::Ok();
  }
  zk::Status Respond(int status, std::span<const zk::http::Field>, std::string_view body) override {
    status_ = status, answer_bytes_ += body.size();
    return zk::Status::Ok();
  }
  zk::Status BeginStream(int status, std::span<const zk::http::Field>) override {
    status_ = status;
    return zk::Status::Ok();
  }
  zk::Status WriteChunk(std::string_view bytes) override {
    answer_bytes_ += bytes.size();
    return zk::Status::Ok();
  }
  zk::Status EndStream() override { return zk::Status::Ok(); }
  void Close() override {}
  int status() const { return status_; }
  std::uint64_t answer_bytes() const { return answer_bytes_; }

 private:
  MemoryRequest request_;
  std::string body_;
  bool streamed_;
  std::size_t at_ = 0;
  int status_ = 0;
  std::uint64_t answer_bytes_ = 0;
};

std::vector<std::string> MixRecords() {
  zk::tools::ClaimMix mix(3);
  std::vector<std::string> records;
  zk::BillRecord bill;
  for (std::size_t i = 0; i < kClaims; ++i) {
    mix.Next(bill);
    records.emplace_back(reinterpret_cast<const char*>(&bill), sizeof bill);
  }
  return records;
}

std::string JsonText(std::string_view text) {
  std::string out;
  zk::serve::AppendJsonString(text, out);
  return out;
}

// The claim by its record, or by the named fields of its CSV cells.
std::string ClaimJson(const std::string& record, bool named, bool explain) {
  std::string json = "{";
  if (!named) {
    json += "\"record\":" + JsonText(record);
  } else {
    const char* r = record.data();
    bool first = true;
    for (const zk::FieldInfo& f : zk::kBillFields) {
      if (f.kind == zk::FieldKind::kSpare) continue;
      char cell[256];
      const std::size_t n = zk::serve::FieldCellText(r, f, cell);
      json += first ? "" : ",";
      json += JsonText(f.column) + ":" + JsonText(std::string_view(cell, n));
      first = false;
    }
  }
  if (explain) json += ",\"explain\":true";
  return json + "}";
}

// The batch CSV of the claims, header first, as the batch writes it.
std::string ClaimsCsv(const std::vector<std::string>& records) {
  std::string lines;
  for (const std::string& r : records) lines += r + "\n";
  zk_pricer* p = zk_pricer_new();
  std::string out(lines.size() * 8, '\0');
  std::size_t bytes = 0;
  zk_batch_counts counts;
  if (zk_batch_price_piece(p, lines.data(), lines.size(), 1, ZK_BATCH_OUTPUT_CSV, out.data(), out.size(), &bytes,
                           &counts) != ZK_STATUS_OK) {
    std::fputs("serve_bench: the claims' CSV could not be made\n", stderr);
    std::exit(1);
  }
  zk_pricer_free(p);
  out.resize(bytes);
  return zk::batch::CsvHeader() + out;
}

zk::serve::Service& TheService(bool access_log) {
  static std::unique_ptr<zk::serve::PricerPool> pricers;
  static const bool bound = [] {
    if (zk::Status s = zk::serve::PricerPool::Open("", 1, pricers); !s.ok()) {
      std::fprintf(stderr, "serve_bench: %s\n", s.reason().c_str());
      std::exit(1);
    }
    if (zk::Status s = zk::serve::Service::BindCalculators(*pricers); !s.ok()) {
      std::fprintf(stderr, "serve_bench: %s\n", s.reason().c_str());
      std::exit(1);
    }
    return true;
  }();
  (void)bound;
  auto make = [](int fd) {
    zk::serve::ServiceConfig config;
    config.access_log_fd = fd;
    config.pricers = pricers.get();
    auto* s = new zk::serve::Service(config);
    s->SetReady(true);
    return s;
  };
  static zk::serve::Service* quiet = make(-1);
  static zk::serve::Service* logging = make(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  return access_log ? *logging : *quiet;
}

// Runs `exchanges` in turn, a warm-up pass first; reports the allocations
// per claim of the timed passes.
void Run(benchmark::State& state, std::vector<MemoryExchange>& exchanges, std::size_t claims_each, bool access_log) {
  zk::serve::Service& service = TheService(access_log);
  for (MemoryExchange& ex : exchanges) {
    ex.Reset();
    service.Handle(ex);
    if (ex.status() != 200) {
      state.SkipWithError("a request was not answered 200");
      return;
    }
  }
  std::size_t next = 0;
  std::uint64_t requests = 0;
  std::uint64_t answer_bytes = 0;
  for (const MemoryExchange& ex : exchanges) answer_bytes -= ex.answer_bytes();
  const std::uint64_t before = zk::testing::AllocationCount();
  for (auto _ : state) {
    MemoryExchange& ex = exchanges[next];
    ex.Reset();
    service.Handle(ex);
    next = next + 1 == exchanges.size() ? 0 : next + 1;
    ++requests;
  }
  const std::uint64_t allocations = zk::testing::AllocationCount() - before;
  const double claims = static_cast<double>(requests * claims_each);
  state.SetItemsProcessed(static_cast<std::int64_t>(claims));
  for (const MemoryExchange& ex : exchanges) answer_bytes += ex.answer_bytes();
  state.counters["allocs_per_claim"] = claims > 0 ? static_cast<double>(allocations) / claims : 0;
  state.counters["allocs_per_request"] = requests > 0 ? static_cast<double>(allocations) / static_cast<double>(requests) : 0;
  state.counters["answer_bytes_per_claim"] = claims > 0 ? static_cast<double>(answer_bytes) / claims : 0;
}

void BM_PriceOne(benchmark::State& state) {
  const bool named = state.range(0) != 0, explain = state.range(1) != 0, access_log = state.range(2) != 0;
  std::vector<MemoryExchange> exchanges;
  for (const std::string& r : MixRecords())
    exchanges.emplace_back("/v1/claims:price", "application/json", ClaimJson(r, named, explain));
  Run(state, exchanges, 1, access_log);
}
BENCHMARK(BM_PriceOne)
    ->ArgNames({"named", "explain", "access_log"})
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({0, 1, 0})
    ->Args({0, 0, 1});

void BM_PriceBatch(benchmark::State& state) {
  const bool csv = state.range(0) != 0;
  const auto per_request = static_cast<std::size_t>(state.range(1));
  std::vector<std::string> records = MixRecords();
  records.resize(std::min(records.size(), per_request));
  std::string body;
  if (csv) {
    body = ClaimsCsv(records);
  } else {
    for (const std::string& r : records) body += ClaimJson(r, false, false) + "\n";
  }
  std::vector<MemoryExchange> exchanges;
  exchanges.emplace_back("/v1/claims:priceBatch", csv ? "text/csv" : "application/x-ndjson", body);
  Run(state, exchanges, records.size(), false);
}
// Two sizes of request: allocations that grow with the claims show as the
// same count per claim at both; those of a request alone fall tenfold.
BENCHMARK(BM_PriceBatch)
    ->ArgNames({"csv", "claims"})
    ->ArgsProduct({{0, 1}, {100, 1000}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
