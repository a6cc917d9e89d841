// A main for a fuzz harness in builds without the fuzzer: runs the harness
// over every file named (or every file in every directory named), and over
// a fixed number of mutations of each, so the seed corpus and the
// harness's invariants are exercised by every test run, sanitizers
// included.
//
//   <harness>_replay [--mutations=N] [--seed=S] PATH...
//
// Mutations are deterministic for a given seed: each changes a few bytes of
// an input to digits, spaces, the characters the records give meaning to,
// or arbitrary bytes, and sometimes cuts or lengthens the input.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr std::size_t kMaxInputBytes = 1 << 20;
constexpr long kMaxMutations = 1'000'000;

struct Rng {
  std::uint64_t s;
  std::uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  std::size_t Below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(Next() % n); }
};

std::uint8_t MutantByte(Rng& rng) {
  static constexpr char kMeaningful[] = "0123456789 T1AN/-.:&=%{}\"";
  if (rng.Below(4) == 0) return static_cast<std::uint8_t>(rng.Next());
  return static_cast<std::uint8_t>(kMeaningful[rng.Below(sizeof kMeaningful - 1)]);
}

std::vector<std::uint8_t> Mutate(const std::vector<std::uint8_t>& seed, Rng& rng) {
  std::vector<std::uint8_t> m = seed;
  std::size_t edits = 1 + rng.Below(8);
  for (std::size_t e = 0; e < edits; ++e) {
    switch (rng.Below(10)) {
      case 0:
        if (!m.empty()) m.resize(rng.Below(m.size()));
        break;
      case 1:
        m.push_back(MutantByte(rng));
        break;
      default:
        if (!m.empty()) m[rng.Below(m.size())] = MutantByte(rng);
        break;
    }
  }
  return m;
}

bool ReadFile(const std::filesystem::path& path, std::vector<std::uint8_t>& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  if (out.size() > kMaxInputBytes) out.resize(kMaxInputBytes);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long mutations = 0;
  std::uint64_t seed = 0x5eed5eed5eedULL;
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strncmp(arg, "--mutations=", 12) == 0) {
      mutations = std::clamp(std::strtol(arg + 12, nullptr, 10), 0L, kMaxMutations);
    } else if (std::strncmp(arg, "--seed=", 7) == 0) {
      seed = std::strtoull(arg + 7, nullptr, 10) | 1;
    } else if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else {
      files.emplace_back(arg);
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "%s: no inputs\n", argv[0]);
    return 2;
  }
  Rng rng{seed};
  std::size_t runs = 0;
  for (const auto& path : files) {
    std::vector<std::uint8_t> input;
    if (!ReadFile(path, input)) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], path.c_str());
      return 2;
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++runs;
    for (long k = 0; k < mutations; ++k) {
      std::vector<std::uint8_t> m = Mutate(input, rng);
      LLVMFuzzerTestOneInput(m.data(), m.size());
      ++runs;
    }
  }
  std::printf("%zu inputs from %zu files: every rule held\n", runs, files.size());
  return 0;
}
