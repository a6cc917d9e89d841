// gen_claims: writes a claim file of the realistic mix (claim_mix.h), one
// record per line, for benchmarks and trials of the batch mode.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <CLI/CLI.hpp>

#include "tools/claim_mix.h"
#include "base/command_line.h"

namespace {

constexpr char kProgram[] = "gen_claims";

// The reason is read from errno, so call this straight after the step that failed. The 2 it
// returns becomes the exit status of main.
int CannotWrite(const std::string& out) {
  zk::cli::Complain(kProgram, "cannot write " + (out == "-" ? std::string("standard output") : "'" + out + "'") +
                                  ": " + std::strerror(errno));
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"gen_claims: write a claim file of a realistic mix", kProgram};
  std::uint64_t count = 1000;
  std::uint64_t bad_every = 0;
  std::uint64_t seed = 1;
  std::string out = "-";
  app.add_option("--count", count, "Lines to write")->check(CLI::Range(std::uint64_t{0}, std::uint64_t{100'000'000'000}));
  app.add_option("--bad-every", bad_every, "Make every Nth line one that is not a claim record (0: none)");
  app.add_option("--seed", seed, "Seed of the mix");
  app.add_option("--out", out, "File to write (- : standard output)");
  app.footer("Exit status: 0 when the file was written; 2 for a command line it cannot use or a failed write.");
  // A status here ends the run before fopen with "wb" can empty an existing file.
  if (const auto status = zk::cli::Parse(app, argc, argv)) return *status;
  std::FILE* f = out == "-" ? stdout : std::fopen(out.c_str(), "wb");
  if (f == nullptr) return CannotWrite(out);
  // Static because the stream keeps using the buffer until it is closed, and stdout is still open
  // when main returns. setvbuf has to come before the first write.
  static char buffer[1 << 20];
  std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
  zk::tools::ClaimMix mix(seed);
  std::string line;
  for (std::uint64_t i = 1; i <= count; ++i) {
    mix.NextLine(line, i, bad_every);
    std::fwrite(line.data(), 1, line.size(), f);
  }
  // Lines still in the buffer go out here, so a full disk may show up only now. A named file is
  // also closed, as closing can fail too; stdout is only flushed.
  if (std::fflush(f) != 0 || (f != stdout && std::fclose(f) != 0)) return CannotWrite(out);
  return 0;
}
