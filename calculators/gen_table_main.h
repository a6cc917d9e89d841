// The frame of the build's table generators: one argument, the output
// file, written by `write` and closed. Returns the program's exit status.
#ifndef ZK_CALCULATORS_GEN_TABLE_MAIN_H_
#define ZK_CALCULATORS_GEN_TABLE_MAIN_H_

#include <cstdio>

namespace zk {

// `write` writes the table to `out` and returns false (after its own
// message on stderr) when it cannot.
template <typename Write>
int GenerateTable(int argc, char** argv, Write write) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = write(out);
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  if (!written) {
    std::remove(argv[1]);  // no half table for the next build to take as made
    return 1;
  }
  return 0;
}

}  // namespace zk

#endif  // ZK_CALCULATORS_GEN_TABLE_MAIN_H_
