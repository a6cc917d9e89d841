// batch_bench: the batch figures side by side, in one run.
//
//  1. Claims per second through the entry ZKDRV100 (libZKDRV100.so and the
//     calculator libraries it loads) on one core, over a realistic mix
//     (tools/claim_mix.h: every rate year, both facility kinds, rural and
//     urban areas, training and home claims, a few the pricer refuses).
//  2. The same pricing on every core, each thread with a pricer handle of its own,
//     and the scaling over one thread.
//  3. A claim file of --lines lines (made in --dir when missing, never in
//     the source tree): the batch program run on it with every core and
//     with one, writing the report and the records to files, against the
//     floor of reading the same file and writing the bytes the batch wrote,
//     from memory, with the fsync() the batch program does before it puts
//     a file in place; and run with outputs to /dev/null, where the pricing
//     and formatting alone set the pace.
//     The all-core run is also set against a run with --compare-threads
//     (default 8): more threads into one file must never be slower. The
//     floor is also given without the fsync(), as the page cache takes
//     the writes.
//     The one-thread runs are made again with CSV output in place of the
//     records, to files and to /dev/null.
//  4. Peak memory (maxrss) of the batch program on the file and on one a
//     tenth its size: it must not grow with the file.
//  5. The same claims as CSV with named columns (--input csv: the claim
//     columns of the batch's CSV output, as a spreadsheet would hold
//     them), priced to /dev/null on every core and on one, next to the
//     records.
//  5b. The runs to /dev/null again with the sample set loaded at run time
//     (--data-set data/): the same tables through a set chosen at run time
//     must price at least 0.97 x as fast as the compiled-in set.
//  6. The piece entry zk_batch_price_piece of libZKDRV100 over the same
//     file in memory, pieces of 512 KiB, on one thread and on every core,
//     records and CSV, next to the batch program.
//
// The batch program runs as a child process, so its time and memory are
// its own. Every figure is the best of --repeat runs (the machine may be
// shared).
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "batch/machine_output.h"
#include "pricing/records.h"
#include "tools/claim_mix.h"
#include "base/command_line.h"
#include "zkpps.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::vector<zk::BillRecord> Mix(std::size_t n) {
  zk::tools::ClaimMix mix(2024);
  std::vector<zk::BillRecord> claims(n);
  for (zk::BillRecord& bill : claims) mix.Next(bill);
  return claims;
}

// Claims per second through ZKDRV100 on this thread.
double EntryRate(const std::vector<zk::BillRecord>& mix, std::uint64_t calls) {
  zk::BillRecord bill;
  zk::PpsRecord pps;
  unsigned sink = 0;
  const auto start = Clock::now();
  std::size_t i = 0;
  for (std::uint64_t n = 0; n < calls; ++n) {
    std::memcpy(&bill, &mix[i], sizeof bill);  // the call writes into the claim
    ZKDRV100(reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps));
    sink += static_cast<unsigned char>(pps.rtc[1]);
    i = i + 1 == mix.size() ? 0 : i + 1;
  }
  const double s = Seconds(start);
  if (sink == 0) std::fprintf(stderr, " ");
  return static_cast<double>(calls) / s;
}

// Claims per second on `threads` threads, each with a pricer handle of its
// own (a driver per thread, as callers that scale use it; its calculators
// come from the driver library's private directory, like ZKDRV100's).
double ParallelRate(const std::vector<zk::BillRecord>& mix, std::uint64_t calls_per_thread, int threads) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::unique_ptr<zk_pricer, decltype(&zk_pricer_free)> pricer(zk_pricer_new(), &zk_pricer_free);
      zk::BillRecord bill;
      zk::PpsRecord pps;
      std::size_t i = static_cast<std::size_t>(t) * 7919 % mix.size();
      auto price = [&] {
        zk_pricer_price(pricer.get(), reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps));
      };
      for (int warm = 0; warm < 1000; ++warm) {  // loads the calculators
        std::memcpy(&bill, &mix[warm], sizeof bill);
        price();
      }
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      for (std::uint64_t n = 0; n < calls_per_thread; ++n) {
        std::memcpy(&bill, &mix[i], sizeof bill);
        price();
        i = i + 1 == mix.size() ? 0 : i + 1;
      }
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  const auto start = Clock::now();
  go.store(true);
  for (std::thread& th : pool) th.join();
  return static_cast<double>(calls_per_thread) * threads / Seconds(start);
}

bool MakeClaimFile(const std::string& path, std::uint64_t lines) {
  const std::string tmp = path + ".part";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  static char buffer[1 << 20];
  std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
  zk::tools::ClaimMix mix(1);
  std::string line;
  for (std::uint64_t i = 1; i <= lines; ++i) {
    mix.NextLine(line, i, 100000);  // a few lines that are not claim records
    std::fwrite(line.data(), 1, line.size(), f);
  }
  const bool ok = std::fclose(f) == 0;
  return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

// The claims of MakeClaimFile (without its lines that are not claim
// records) as CSV: the claim columns of the batch's CSV output, cells 4 to
// 22 of its lines. The mix holds no comma, so the cells split at commas.
bool MakeCsvFile(const std::string& path, std::uint64_t lines) {
  constexpr std::size_t kFirstClaimCell = 3, kClaimCells = 19;
  auto claim_cells = [&](std::string_view line) {
    std::size_t from = 0;
    for (std::size_t k = 0; k < kFirstClaimCell; ++k) from = line.find(',', from) + 1;
    std::size_t to = from;
    for (std::size_t k = 0; k < kClaimCells; ++k) to = line.find_first_of(",\n", to) + 1;
    return line.substr(from, to - 1 - from);
  };
  const std::string tmp = path + ".part";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  static char buffer[1 << 20];
  std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
  const std::string header(claim_cells(zk::batch::CsvHeader()));
  std::fprintf(f, "%s\n", header.c_str());
  const zk::batch::MachineFormatter csv(zk::batch::MachineFormat::kCsv);
  zk::batch::OutBuffer out(csv.MaxLineBytes());
  zk::tools::ClaimMix mix(1);
  zk::BillRecord bill;
  zk::PpsRecord pps;
  zk::InitPps(pps);
  for (std::uint64_t i = 1; i <= lines; ++i) {
    mix.Next(bill);
    out.Clear();
    csv.AppendClaim(i, bill, pps, out);
    const std::string_view cells = claim_cells(out.view());
    std::fwrite(cells.data(), 1, cells.size(), f);
    std::fputc('\n', f);
  }
  const bool ok = std::fclose(f) == 0;
  return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

std::uint64_t FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The bytes a batch run wrote to one output, moved aside to `path` until
// the floors run. Map() reads every page in before any timing, so that the
// floor writes them from memory as the batch writes its own buffers. A
// child spawned afterwards would count the mapping in its peak memory (a
// spawned child starts in its parent's address space), so the floors run
// after every batch run.
class BatchOutput {
 public:
  explicit BatchOutput(const std::string& output) : path_(output + ".batch") {
    if (std::rename(output.c_str(), path_.c_str()) != 0) path_.clear();
  }
  ~BatchOutput() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  BatchOutput(const BatchOutput&) = delete;
  BatchOutput& operator=(const BatchOutput&) = delete;

  void Map() {
    const int fd = path_.empty() ? -1 : ::open(path_.c_str(), O_RDONLY);
    size_ = path_.empty() ? 0 : FileSize(path_);
    if (fd >= 0 && size_ > 0) {
      void* m = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (m != MAP_FAILED) data_ = static_cast<const char*>(m);
    }
    if (fd >= 0) ::close(fd);
  }
  const char* data() const { return data_; }
  std::uint64_t size() const { return data_ != nullptr ? size_ : 0; }

 private:
  std::string path_;
  const char* data_ = nullptr;
  std::uint64_t size_ = 0;
};

// The floor of a batch run: reads the input in the batch reader's block
// size and writes the bytes the batch wrote to each output (`batch[k]` to
// outputs[k]), in proportion as the input goes, then, with `sync`, fsync()s
// every output before closing it, as the batch program does before it puts
// a file in place; without it, as the page cache takes them.
double Floor(const std::string& input, const std::vector<std::string>& outputs,
             const std::vector<const BatchOutput*>& batch, bool sync) {
  const std::size_t kBlock = 1 << 20;
  std::vector<char> buf(kBlock);
  const auto start = Clock::now();
  const int in = ::open(input.c_str(), O_RDONLY);
  std::vector<int> fds;
  for (const std::string& o : outputs) fds.push_back(::open(o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  const std::uint64_t in_size = FileSize(input);
  std::uint64_t read_total = 0;
  std::vector<std::uint64_t> written(outputs.size(), 0);
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), kBlock);
    if (n <= 0) break;
    read_total += static_cast<std::uint64_t>(n);
    for (std::size_t k = 0; k < fds.size(); ++k) {
      const std::uint64_t due = std::min(batch[k]->size(), static_cast<std::uint64_t>(
          static_cast<long double>(batch[k]->size()) * read_total / (in_size ? in_size : 1)));
      while (written[k] < due) {
        const std::size_t w = static_cast<std::size_t>(std::min<std::uint64_t>(due - written[k], 4 * kBlock));
        const ssize_t m = ::write(fds[k], batch[k]->data() + written[k], w);
        if (m <= 0) break;
        written[k] += static_cast<std::uint64_t>(m);
      }
    }
  }
  ::close(in);
  for (int fd : fds) {
    if (sync) (void)::fsync(fd);
    ::close(fd);
  }
  return Seconds(start);
}

struct ChildRun {
  double seconds = 0;
  double user = 0;    // CPU seconds in the program
  double system = 0;  // CPU seconds in the kernel for it (lock spinning shows here)
  long maxrss_kib = 0;
  int status = -1;
};

ChildRun RunChild(const std::vector<std::string>& args) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ChildRun run;
  const auto start = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return run;
  posix_spawn_file_actions_destroy(&actions);
  int wstatus = 0;
  struct rusage usage;
  ::wait4(pid, &wstatus, 0, &usage);
  run.seconds = Seconds(start);
  run.maxrss_kib = usage.ru_maxrss;
  run.user = static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
  run.system = static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return run;
}

ChildRun Best(int repeat, const std::vector<std::string>& args, const std::vector<std::string>& remove) {
  ChildRun best;
  for (int r = 0; r < repeat; ++r) {
    for (const std::string& f : remove) ::unlink(f.c_str());
    const ChildRun run = RunChild(args);
    if (r == 0 || run.seconds < best.seconds) best = run;
    best.maxrss_kib = std::max(best.maxrss_kib, run.maxrss_kib);
  }
  return best;
}

void WarmRead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  std::vector<char> buf(1 << 20);
  while (::read(fd, buf.data(), buf.size()) > 0) {
  }
  ::close(fd);
}

double LoadAverage() {
  double load = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

}  // namespace

// Seconds to price the claim file at `path` through zk_batch_price_piece,
// in pieces of about 512 KiB cut at line ends, from memory, on `threads`
// threads (a pricer handle and an output buffer each, warmed on a first
// piece), writing `output` and dropping it.
double PieceSeconds(const std::string& path, int threads, int output) {
  const std::uint64_t size = FileSize(path);
  const int fd = ::open(path.c_str(), O_RDONLY);
  void* m = fd >= 0 ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0) : MAP_FAILED;
  if (fd >= 0) ::close(fd);
  if (m == MAP_FAILED) return 0;
  const char* data = static_cast<const char*>(m);
  std::vector<std::size_t> cuts = {0};
  while (cuts.back() < size) {
    const std::size_t at = cuts.back() + (std::size_t{1} << 19);
    const char* lf = at < size ? static_cast<const char*>(std::memchr(data + at, '\n', size - at)) : nullptr;
    cuts.push_back(lf ? static_cast<std::size_t>(lf - data) + 1 : size);
  }
  std::atomic<std::size_t> next{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      std::unique_ptr<zk_pricer, decltype(&zk_pricer_free)> pricer(zk_pricer_new(), &zk_pricer_free);
      std::vector<char> out(std::size_t{8} << 20);
      std::size_t bytes = 0;
      zk_batch_counts counts;
      auto piece = [&](std::size_t i) {
        (void)zk_batch_price_piece(pricer.get(), data + cuts[i], cuts[i + 1] - cuts[i], 1, output, out.data(),
                                   out.size(), &bytes, &counts);
      };
      piece(0);  // loads the calculators, makes the thread's buffers
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      for (std::size_t i; (i = next.fetch_add(1)) + 1 < cuts.size();) piece(i);
    });
  while (ready.load() < threads) std::this_thread::yield();
  const auto start = Clock::now();
  go.store(true);
  for (std::thread& t : pool) t.join();
  const double s = Seconds(start);
  ::munmap(m, size);
  return s;
}

int main(int argc, char** argv) {
  CLI::App app{"batch_bench: driver, batch and floor figures side by side", "batch_bench"};
  std::string program = ZK_BATCH_PROGRAM;
  std::string dir = "/tmp";
  std::uint64_t lines = 10'000'000;
  int threads = static_cast<int>(std::thread::hardware_concurrency());
  int repeat = 5;
  std::uint64_t calls = 20'000'000;
  bool keep = false;
  int compare_threads = 8;
  app.add_option("--program", program, "The batch program (takes the ZKMGR100 --batch options)");
  app.add_option("--dir", dir, "Where the claim file and the outputs go");
  app.add_option("--lines", lines, "Lines of the claim file");
  app.add_option("--threads", threads, "Threads for the all-core runs");
  app.add_option("--repeat", repeat, "Runs per figure; the best counts");
  app.add_option("--calls", calls, "ZKDRV100 calls per one-core measurement");
  app.add_option("--compare-threads", compare_threads, "Threads of the run the all-core run is set against");
  app.add_flag("--keep", keep, "Keep the output files");
  if (const auto status = zk::cli::Parse(app, argc, argv)) return *status;

  std::printf("batch_bench: %d threads for all-core runs, %u cores, load average %.1f at start\n", threads,
              std::thread::hardware_concurrency(), LoadAverage());

  // 1 and 2: the driver.
  const std::vector<zk::BillRecord> mix = Mix(100'000);
  (void)EntryRate(mix, 100'000);  // loads the calculators
  double entry = 0;
  for (int r = 0; r < repeat; ++r) entry = std::max(entry, EntryRate(mix, calls));
  // The same mix cut to 1,000 claims, which stay in the core's caches.
  const std::vector<zk::BillRecord> hot(mix.begin(), mix.begin() + 1000);
  double entry_hot = 0;
  for (int r = 0; r < repeat; ++r) entry_hot = std::max(entry_hot, EntryRate(hot, calls));
  double one = 0, all = 0;
  for (int r = 0; r < repeat; ++r) {
    one = std::max(one, ParallelRate(mix, calls / 4, 1));
    all = std::max(all, ParallelRate(mix, calls / 4, threads));
  }
  std::printf("\n%-58s %12s\n", "driver (realistic mix, 100k distinct claims)", "claims/s");
  std::printf("%-58s %12.0f  (%.0f ns/claim)\n", "  ZKDRV100, one core", entry, 1e9 / entry);
  std::printf("%-58s %12.0f  (%.0f ns/claim)\n", "  ZKDRV100, one core, first 1,000 claims of the mix", entry_hot,
              1e9 / entry_hot);
  std::printf("%-58s %12.0f\n", "  Driver per thread, one thread", one);
  std::printf("%-58s %12.0f  scaling %.2f x over %d threads (%.2f per thread)\n", "  Driver per thread, all threads", all,
              all / one, threads, all / one / threads);

  // 3: the file.
  const std::string big = dir + "/zk_batch_bench_" + std::to_string(lines) + ".txt";
  const std::string small = dir + "/zk_batch_bench_" + std::to_string(lines / 10) + ".txt";
  for (const auto& [path, n] : {std::pair{big, lines}, std::pair{small, lines / 10}}) {
    if (FileSize(path) == 0) {
      std::printf("\nmaking %s (%llu lines) ...\n", path.c_str(), static_cast<unsigned long long>(n));
      std::fflush(stdout);
      if (!MakeClaimFile(path, n)) {
        std::perror(path.c_str());
        return 2;
      }
    }
  }
  const std::string big_csv = dir + "/zk_batch_bench_" + std::to_string(lines) + ".csv";
  if (FileSize(big_csv) == 0) {
    std::printf("\nmaking %s (%llu lines) ...\n", big_csv.c_str(), static_cast<unsigned long long>(lines));
    std::fflush(stdout);
    if (!MakeCsvFile(big_csv, lines)) {
      std::perror(big_csv.c_str());
      return 2;
    }
  }
  WarmRead(big);
  WarmRead(small);
  WarmRead(big_csv);
  const std::string report = dir + "/zk_batch_bench_report.txt";
  const std::string records = dir + "/zk_batch_bench_records.txt";
  const std::vector<std::string> outs = {report, records};
  auto batch_args = [&](const std::string& input, int t, bool to_null, const char* format = "records") {
    return std::vector<std::string>{program, "--batch", input, "--report", to_null ? "/dev/null" : report,
                                    "--output", format, "--output-file", to_null ? "/dev/null" : records,
                                    "--threads", std::to_string(t), "--quiet", "--accept-rejects"};
  };
  const ChildRun all_files = Best(repeat, batch_args(big, threads, false), outs);
  const std::vector<std::uint64_t> out_bytes = {FileSize(report), FileSize(records)};
  BatchOutput batch_report(report), batch_records(records);
  const ChildRun one_file = Best(repeat, batch_args(big, 1, false), outs);
  const ChildRun compare_file = Best(repeat, batch_args(big, compare_threads, false), outs);
  // Records alone to a file, no report: the form for programs.
  const std::vector<std::string> records_args = {program,   "--batch",   big, "--output", "records", "--output-file",
                                                 records, "--threads", "1", "--quiet",  "--accept-rejects"};
  const ChildRun one_records = Best(repeat, records_args, {records});
  BatchOutput batch_records_alone(records);
  const ChildRun all_null = Best(repeat, batch_args(big, threads, true), {});
  const ChildRun one_null = Best(repeat, batch_args(big, 1, true), {});
  auto with_set = [](std::vector<std::string> args) {
    args.insert(args.end(), {"--data-set", ZK_DATA_DIR});
    return args;
  };
  const ChildRun all_null_set = Best(repeat, with_set(batch_args(big, threads, true)), {});
  const ChildRun one_null_set = Best(repeat, with_set(batch_args(big, 1, true)), {});
  const ChildRun small_run = Best(repeat, batch_args(small, threads, false), outs);
  // CSV against records, one thread, both to files and to /dev/null.
  const ChildRun one_file_csv = Best(repeat, batch_args(big, 1, false, "csv"), outs);
  const ChildRun one_null_csv = Best(repeat, batch_args(big, 1, true, "csv"), {});
  auto csv_args = [&](int t) {
    std::vector<std::string> args = batch_args(big_csv, t, true);
    args.insert(args.begin() + 3, {"--input", "csv"});
    return args;
  };
  const ChildRun csv_all_null = Best(repeat, csv_args(threads), {});
  const ChildRun csv_one_null = Best(repeat, csv_args(1), {});
  // The floors, after the last batch run.
  double floor_s = 0, floor_unsynced_s = 0, floor_records_s = 0;
  batch_report.Map();
  batch_records.Map();
  batch_records_alone.Map();
  for (int r = 0; r < repeat; ++r) {
    for (const std::string& f : outs) ::unlink(f.c_str());
    const double s = Floor(big, outs, {&batch_report, &batch_records}, true);
    floor_s = r == 0 ? s : std::min(floor_s, s);
    for (const std::string& f : outs) ::unlink(f.c_str());
    const double t = Floor(big, outs, {&batch_report, &batch_records}, false);
    floor_unsynced_s = r == 0 ? t : std::min(floor_unsynced_s, t);
    ::unlink(records.c_str());
    const double u = Floor(big, {records}, {&batch_records_alone}, true);
    floor_records_s = r == 0 ? u : std::min(floor_records_s, u);
  }
  if (!keep)
    for (const std::string& f : outs) ::unlink(f.c_str());

  const double in_mb = static_cast<double>(FileSize(big)) / 1e6;
  const double out_mb = static_cast<double>(out_bytes[0] + out_bytes[1]) / 1e6;
  auto row = [&](const char* what, double s, long rss_kib, const ChildRun* run = nullptr) {
    std::printf("%-58s %8.2f s %8.2f M lines/s %10.1f MiB", what, s, static_cast<double>(lines) / s / 1e6,
                static_cast<double>(rss_kib) / 1024);
    if (run) std::printf("   cpu %6.2f s user %6.2f s system", run->user, run->system);
    std::printf("\n");
  };
  std::printf("\nbatch on %s: %.0f MB in, %.0f MB out (report + records)\n", big.c_str(), in_mb, out_mb);
  std::printf("%-58s %10s %17s %14s\n", "", "time", "lines/s", "maxrss");
  row("  floor: read the file, write the batch's bytes, fsync()", floor_s, 0);
  row("  the same without fsync(), as the page cache takes them", floor_unsynced_s, 0);
  row(("  batch, " + std::to_string(threads) + " threads, to files").c_str(), all_files.seconds, all_files.maxrss_kib,
      &all_files);
  row(("  batch, " + std::to_string(compare_threads) + " threads, to files").c_str(), compare_file.seconds,
      compare_file.maxrss_kib, &compare_file);
  row("  batch, 1 thread, to files", one_file.seconds, one_file.maxrss_kib, &one_file);
  row(("  batch, " + std::to_string(threads) + " threads, to /dev/null").c_str(), all_null.seconds, all_null.maxrss_kib,
      &all_null);
  row("  batch, 1 thread, to /dev/null", one_null.seconds, one_null.maxrss_kib, &one_null);
  row(("  batch, " + std::to_string(threads) + " threads, to /dev/null, --data-set data/").c_str(),
      all_null_set.seconds, all_null_set.maxrss_kib, &all_null_set);
  row("  batch, 1 thread, to /dev/null, --data-set data/", one_null_set.seconds, one_null_set.maxrss_kib,
      &one_null_set);
  row("  floor for the records alone, fsync()", floor_records_s, 0);
  row("  batch, 1 thread, records alone to a file (no report)", one_records.seconds, one_records.maxrss_kib,
      &one_records);
  row("  batch, 1 thread, CSV output to files", one_file_csv.seconds, one_file_csv.maxrss_kib, &one_file_csv);
  row("  batch, 1 thread, CSV output to /dev/null", one_null_csv.seconds, one_null_csv.maxrss_kib, &one_null_csv);
  std::printf("  batch with all threads / floor: %.2f x (%.2f x the floor without fsync)\n", all_files.seconds / floor_s,
              all_files.seconds / floor_unsynced_s);
  std::printf("  batch with 1 thread / floor: %.2f x\n", one_file.seconds / floor_s);
  std::printf("  set loaded at run time / compiled in, claims per second: %.3f x on 1 thread, %.3f x on %d\n",
              one_null.seconds / one_null_set.seconds, all_null.seconds / all_null_set.seconds, threads);
  std::printf("  batch with 1 thread, records alone / their floor: %.2f x\n", one_records.seconds / floor_records_s);
  std::printf("  CSV output / records output, 1 thread: %.2f x the time to files, %.2f x to /dev/null\n",
              one_file_csv.seconds / one_file.seconds, one_null_csv.seconds / one_null.seconds);
  std::printf("  batch with %d threads / %d threads, to files: %.2f x the time\n", threads, compare_threads,
              all_files.seconds / compare_file.seconds);
  std::printf("  scaling to /dev/null: %.2f x over %d threads (%.2f per thread)\n", one_null.seconds / all_null.seconds,
              threads, one_null.seconds / all_null.seconds / threads);
  // On a shared machine neither figure reaches the core count; pricing
  // alone, measured in the same run, says how many cores there were.
  std::printf("  that is %.2f of the scaling of pricing alone in this run (%.2f x)\n",
              one_null.seconds / all_null.seconds / (all / one), all / one);
  std::printf("  peak memory: %.1f MiB on %llu lines, %.1f MiB on %llu lines\n",
              static_cast<double>(small_run.maxrss_kib) / 1024, static_cast<unsigned long long>(lines / 10),
              static_cast<double>(all_files.maxrss_kib) / 1024, static_cast<unsigned long long>(lines));
  std::printf("\nthe same claims as CSV on %s: %.0f MB in (%.0f bytes a line)\n", big_csv.c_str(),
              static_cast<double>(FileSize(big_csv)) / 1e6,
              static_cast<double>(FileSize(big_csv)) / static_cast<double>(lines));
  row(("  batch --input csv, " + std::to_string(threads) + " threads, to /dev/null").c_str(), csv_all_null.seconds,
      csv_all_null.maxrss_kib);
  row("  batch --input csv, 1 thread, to /dev/null", csv_one_null.seconds, csv_one_null.maxrss_kib);
  std::printf("  CSV / records, to /dev/null: %.2f x the time on %d threads, %.2f x on one\n",
              csv_all_null.seconds / all_null.seconds, threads, csv_one_null.seconds / one_null.seconds);
  // 6: the piece entry of the library, as a cluster worker calls it, next
  // to the batch program writing the same output alone to /dev/null. (No
  // peak memory here: a child started now counts the outputs this process
  // has mapped for the floors.)
  auto alone_args = [&](const char* format, int t) {
    return std::vector<std::string>{program,    "--batch",   big, "--output", format, "--output-file", "/dev/null",
                                    "--threads", std::to_string(t), "--quiet", "--accept-rejects"};
  };
  const ChildRun alone_one = Best(repeat, alone_args("records", 1), {});
  const ChildRun alone_all = Best(repeat, alone_args("records", threads), {});
  const ChildRun alone_one_csv = Best(repeat, alone_args("csv", 1), {});
  double piece_one = 0, piece_all = 0, piece_one_csv = 0;
  for (int r = 0; r < repeat; ++r) {
    const double a = PieceSeconds(big, 1, ZK_BATCH_OUTPUT_RECORDS);
    const double b = PieceSeconds(big, threads, ZK_BATCH_OUTPUT_RECORDS);
    const double c = PieceSeconds(big, 1, ZK_BATCH_OUTPUT_CSV);
    piece_one = r == 0 ? a : std::min(piece_one, a);
    piece_all = r == 0 ? b : std::min(piece_all, b);
    piece_one_csv = r == 0 ? c : std::min(piece_one_csv, c);
  }
  std::printf("\nzk_batch_price_piece on the same file in memory, pieces of 512 KiB, output dropped\n");
  row("  batch, records alone to /dev/null, 1 thread", alone_one.seconds, 0, &alone_one);
  row("  pieces, records, 1 thread", piece_one, 0);
  row(("  batch, records alone to /dev/null, " + std::to_string(threads) + " threads").c_str(), alone_all.seconds, 0,
      &alone_all);
  row(("  pieces, records, " + std::to_string(threads) + " threads (a handle each)").c_str(), piece_all, 0);
  row("  batch, CSV alone to /dev/null, 1 thread", alone_one_csv.seconds, 0, &alone_one_csv);
  row("  pieces, CSV, 1 thread", piece_one_csv, 0);
  std::printf("  pieces / batch program, 1 thread: %.2f x the time (records), %.2f x (CSV); %d threads: %.2f x\n",
              piece_one / alone_one.seconds, piece_one_csv / alone_one_csv.seconds, threads,
              piece_all / alone_all.seconds);
  for (const ChildRun* r : {&all_files, &compare_file, &one_file, &all_null, &one_null, &small_run, &csv_all_null,
                            &csv_one_null, &one_file_csv, &one_null_csv, &one_records, &alone_one, &alone_all,
                            &alone_one_csv})
    if (r->status != 0) std::printf("  warning: a batch run exited with status %d\n", r->status);
  std::printf("load average at end %.1f\n", LoadAverage());
  return 0;
}
