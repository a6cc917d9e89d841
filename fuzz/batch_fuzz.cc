// The batch mode over arbitrary files: the input is the claim file, in a
// file in memory, priced through the driver built in.
//
// Every input goes through the line splitter, in pieces of varying sizes,
// and through every path of its scan, as one piece and in those pieces;
// one input in kWholeRunEvery also makes two whole runs, reading the file
// in pieces of 1 to 300 bytes, outputs to files: report and priced
// records, then CSV.
//
// Checked, against a model of the line rules written apart from the
// splitter (lines end at LF, one CR before it belongs to the line end, a last
// line without one is a line, a CR ending the file is its line end; a
// claim record is exactly 123 printable ASCII characters):
//  - the splitter finds every line, numbered in order, with its length and
//    characters; a run rejects exactly the lines that are not claim records;
//  - every claim priced obeys the pricing rules (pricing_invariants.h);
//  - the priced-records output has one line of 231 characters per input
//    line: a claim record as a driver that has priced nothing prices it, a
//    rejected line as its first 123 characters (non-printable bytes as '?',
//    a short line padded) and "**" where a return code would stand;
//  - the report has only lines of 133 printable characters, the first of
//    which is a carriage control, " " or "1";
//  - a whole run never fails on a readable file; its exit status is 0 when
//    every line is a claim record and 1 otherwise, and its tally counts
//    every line; the CSV output has a header and one line per input line.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/pricing_invariants.h"
#include "base/printable.h"
#include "batch/batch.h"
#include "batch/batch_options.h"
#include "batch/line_splitter.h"
#include "batch/machine_output.h"
#include "batch/pricing_engine.h"
#include "batch/report_layout.h"
#include "pricing/builtin_calcs.h"
#include "pricing/driver.h"
#include "pricing/records.h"

namespace {

using namespace zk;

[[noreturn]] void Broken(const std::string& rule) {
  std::fprintf(stderr, "batch rule broken: %s\n", rule.c_str());
  std::abort();
}

// Every claim the batch prices goes through the pricing rules.
class CheckingPricer : public batch::ClaimPricer {
 public:
  void Price(BillRecord& bill, PpsRecord& pps) override {
    const BillRecord before = bill;
    driver_.Price(bill, pps);
    fuzz::CheckOutcome(before, bill, pps);
    fuzz::CheckDriverScreening(before, bill, pps);
  }

 private:
  Driver driver_{&BuiltinCalculator};
};

class CheckingEngine : public batch::PricingEngine {
 public:
  std::unique_ptr<batch::ClaimPricer> NewPricer() override { return std::make_unique<CheckingPricer>(); }
  std::string_view DataSetLabel() const override { return "sample"; }
};

// A file in memory, named by its /proc path.
struct MemFile {
  int fd = -1;
  std::string path;
  explicit MemFile(const char* name) {
    fd = ::memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) Broken("a file in memory");
    path = "/proc/self/fd/" + std::to_string(fd);
  }
  ~MemFile() { ::close(fd); }
  void Write(std::string_view bytes) {
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, bytes.data(), bytes.size(), 0) !=
                                       static_cast<ssize_t>(bytes.size()))
      Broken("writing a file in memory");
  }
  std::string Read() const {
    std::string out;
    char buffer[1 << 16];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
    return out;
  }
};

std::vector<std::string_view> ModelLines(std::string_view file) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < file.size()) {
    std::size_t lf = file.find('\n', at);
    std::size_t end = lf == std::string_view::npos ? file.size() : lf;
    std::string_view line = file.substr(at, end - at);
    // One CR before the LF, or ending the file, is the line end.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    at = lf + 1;
  }
  return lines;
}

bool IsClaimRecord(std::string_view line) {
  if (line.size() != ZK_BILL_RECORD_SIZE) return false;
  return std::all_of(line.begin(), line.end(), [](char c) { return IsPrintableAscii(c); });
}

std::vector<std::string_view> SplitLf(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) Broken("every output line ends with LF");
    lines.push_back(text.substr(at, lf - at));
    at = lf + 1;
  }
  return lines;
}

batch::BatchOutcome Run(MemFile& input, const std::string& report, const std::string& machine,
                        batch::MachineFormat format, std::size_t piece_bytes) {
  batch::BatchOptions plan;
  plan.piece_bytes = piece_bytes;
  plan.input = input.path;
  plan.report = report;
  plan.machine = format;
  plan.machine_file = machine;
  plan.header = format == batch::MachineFormat::kCsv;
  plan.threads = 1;
  plan.run_date = "2010-12-15";
  plan.quiet = true;
  CheckingEngine engine;
  static const int null_fd = [] {
    int fd = ::memfd_create("diag", MFD_CLOEXEC);
    return fd;
  }();
  return batch::RunPlannedBatch(plan, engine, null_fd);
}

// The priced-records lines against the model: one per input line, each as
// the driver makes it of a claim record or as a rejected line's echo.
void CheckRecords(const std::vector<std::string_view>& lines, std::string_view records) {
  const std::vector<std::string_view> out_lines = SplitLf(records);
  if (out_lines.size() != lines.size()) Broken("one priced-records line per input line");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view out = out_lines[i];
    if (out.size() != batch::kRecordsLineLen) Broken("a priced-records line is 231 characters");
    const std::string_view line = lines[i];
    if (IsClaimRecord(line)) {
      BillRecord bill;
      PpsRecord pps;
      std::memcpy(&bill, line.data(), sizeof bill);
      Driver fresh(&BuiltinCalculator);
      fresh.Price(bill, pps);
      if (std::memcmp(out.data(), &bill, sizeof bill) != 0 ||
          std::memcmp(out.data() + sizeof bill, &pps, sizeof pps) != 0)
        Broken("a claim's priced record is what the driver makes of it (line " + std::to_string(i + 1) + ")");
      continue;
    }
    for (std::size_t k = 0; k < ZK_BILL_RECORD_SIZE; ++k) {
      char want = ' ';
      if (k < line.size()) want = Printable(line[k]);
      if (out[k] != want) Broken("a rejected line is echoed printable (line " + std::to_string(i + 1) + ")");
    }
    if (out.substr(ZK_BILL_RECORD_SIZE, 2) != batch::kRejectedMark) Broken("a rejected line has no return code");
  }
}

void CheckReport(std::string_view report) {
  for (std::string_view line : SplitLf(report)) {
    if (line.size() != batch::kReportLineLen) Broken("a report line is 133 characters");
    if (line[0] != ' ' && line[0] != '1') Broken("a report line starts with its carriage control");
    for (char c : line)
      if (!IsPrintableAscii(c)) Broken("the report is printable text");
  }
}

// The scan of the whole file as one piece, and of the pieces CheckSplit
// makes, by every path this machine has (byte by byte, 16- and 32-byte
// vectors): all give the same scan.
void CheckScanPaths(const char* bytes, std::size_t n) {
  const batch::PieceScan want = batch::ScanPieceWith(batch::ScanPath::kBytes, bytes, n);
  for (const batch::ScanPath path : {batch::ScanPath::kSse2, batch::ScanPath::kAvx2}) {
    if (!batch::ScanPathAvailable(path)) continue;
    const batch::PieceScan got = batch::ScanPieceWith(path, bytes, n);
    if (got.line_ends != want.line_ends || got.clean_until != want.clean_until || got.first_lf != want.first_lf ||
        got.last_lf != want.last_lf || got.regular_lfs != want.regular_lfs || got.lf_stride != want.lf_stride)
      Broken("every scan path gives the same scan");
  }
}

// The line splitter over the file in pieces of 1 to kMaxPieceBytes bytes,
// sizes drawn from `seed`: line ends, CRs and records fall across piece
// boundaries. Every line it finds must be the model's, in order, with its
// number.
void CheckSplit(std::string_view file, std::uint32_t seed, const std::vector<std::string_view>& lines) {
  constexpr std::uint32_t kMaxPieceBytes = 97;
  std::uint32_t state = seed | 1;
  batch::SplitState split;
  std::vector<char> buffer(kMaxPieceBytes + batch::kPiecePadding);
  std::uint64_t next_line = 1;
  std::string_view rest = file;
  while (!split.ended()) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const std::size_t n = std::min<std::size_t>(rest.size(), 1 + state % kMaxPieceBytes);
    if (n > 0) std::memcpy(buffer.data(), rest.data(), n);
    std::memset(buffer.data() + n, '#', buffer.size() - n);
    rest.remove_prefix(n);
    batch::Piece piece;
    piece.bytes = n;
    piece.last = rest.empty();
    const batch::PieceScan scan = batch::ScanPiece(buffer.data(), n);
    CheckScanPaths(buffer.data(), n);
    const batch::PieceLines taken = split.TakeLines(buffer.data(), piece, scan);
    if (taken.count > 0 && taken.first_line != next_line) Broken("pieces number their lines in order");
    batch::ForEachLine(buffer.data(), n, taken, [&](const char* slot, std::uint64_t length, bool clean) {
      if (next_line > lines.size()) Broken("the splitter finds no line the model does not");
      const std::string_view want = lines[next_line - 1];
      if (length != want.size()) Broken("a line's length (line " + std::to_string(next_line) + ")");
      if (clean && !std::all_of(want.begin(), want.end(),
                                [](char c) { return batch::IsRecordByte(static_cast<unsigned char>(c)); }))
        Broken("a line the scan calls clean holds only record bytes (line " + std::to_string(next_line) + ")");
      const std::size_t shown = std::min<std::size_t>(want.size(), batch::kSlotLen);
      if (std::memcmp(slot, want.data(), shown) != 0)
        Broken("a line's characters (line " + std::to_string(next_line) + ")");
      ++next_line;
    });
  }
  if (split.error() != 0) Broken("a file in memory reads without error");
  if (next_line - 1 != lines.size() || split.lines() != lines.size()) Broken("the splitter finds every line");
}

// A whole run, outputs to files, twice: report and priced records, then CSV.
void CheckRun(MemFile& input, MemFile& report, MemFile& machine, const std::vector<std::string_view>& lines,
              std::size_t rejected, std::size_t piece_bytes) {
  report.Write("");
  machine.Write("");
  const batch::BatchOutcome outcome = Run(input, report.path, machine.path, batch::MachineFormat::kRecords, piece_bytes);
  if (outcome.exit_status == batch::kExitFailed) Broken("a readable file never fails the run: " + outcome.status.reason());
  if (outcome.exit_status != (rejected > 0 ? batch::kExitRejected : batch::kExitAllRead))
    Broken("the exit status says whether a line was rejected");
  if (outcome.tally.LineCount() != lines.size()) Broken("the tally counts every line");
  if (outcome.tally.RejectedCount() != rejected) Broken("the run's tally counts the rejected lines");
  CheckRecords(lines, machine.Read());
  CheckReport(report.Read());

  machine.Write("");
  const batch::BatchOutcome csv = Run(input, "", machine.path, batch::MachineFormat::kCsv, piece_bytes);
  if (csv.exit_status != outcome.exit_status) Broken("the output format does not change the outcome");
  if (SplitLf(machine.Read()).size() != lines.size() + 1) Broken("a CSV header and one line per input line");
}

// Whole runs cost a run's allocations; one input in kWholeRunEvery (by its
// bytes, so a finding replays) makes one.
constexpr std::uint32_t kWholeRunEvery = 8;

std::uint32_t Hash(std::string_view bytes) {
  std::uint32_t h = 2166136261u;
  for (char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemFile* input = new MemFile("claims");
  static MemFile* report = new MemFile("report");
  static MemFile* machine = new MemFile("machine");
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  input->Write(file);

  const std::vector<std::string_view> lines = ModelLines(file);
  std::size_t rejected = 0;
  for (std::string_view line : lines) rejected += IsClaimRecord(line) ? 0 : 1;

  const std::uint32_t hash = Hash(file);
  CheckSplit(file, hash, lines);
  {
    std::vector<char> whole(size + batch::kPiecePadding, '#');
    if (size > 0) std::memcpy(whole.data(), data, size);
    CheckScanPaths(whole.data(), size);
  }
  if (hash % kWholeRunEvery == 0)
    CheckRun(*input, *report, *machine, lines, rejected, 1 + (hash >> 8) % 300);
  return 0;
}
