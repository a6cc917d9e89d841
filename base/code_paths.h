// The machine-specific forms the fast paths are built in, each a 0 or a 1
// for #if. Every such form has a portable one beside it, with the same
// result, taken where the form is not built; the build option ZK_PORTABLE
// (the preset "portable") takes the portable forms everywhere, so that they
// are built and tested on any machine.
//
//   ZK_USE_SSE2: 16-byte vectors (every x86-64 processor has them).
//   ZK_USE_AVX2: 32-byte vectors, built for x86-64 compilers that take a
//     target per function and used only where the processor has them
//     (found at run time).
//   ZK_USE_X86_64_ASM: x86-64 instructions written out in assembly.
//
// Every form, the portable ones too, reads and writes text as whole words
// with a word's first byte in memory its low-order byte: the code is for
// little-endian machines alone, and says so once, here.
#ifndef ZK_BASE_CODE_PATHS_H_
#define ZK_BASE_CODE_PATHS_H_

#include <bit>

static_assert(std::endian::native == std::endian::little, "text is read and written as little-endian words");

#ifndef ZK_PORTABLE
#define ZK_PORTABLE 0
#endif

#if defined(__SSE2__) && !ZK_PORTABLE
#define ZK_USE_SSE2 1
#else
#define ZK_USE_SSE2 0
#endif

#if defined(__x86_64__) && defined(__GNUC__) && !ZK_PORTABLE
#define ZK_USE_AVX2 1
#else
#define ZK_USE_AVX2 0
#endif

#if defined(__x86_64__) && !ZK_PORTABLE
#define ZK_USE_X86_64_ASM 1
#else
#define ZK_USE_X86_64_ASM 0
#endif

#endif  // ZK_BASE_CODE_PATHS_H_
