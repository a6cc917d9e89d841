// Checks that stay on: ZK_CHECK(condition) tests a condition in every build
// (release, sanitizer, fuzz; NDEBUG changes nothing) and, when it is false,
// writes "file:line: check failed: condition" and a line end to standard
// error and aborts.
//
// A check stands where a caller can break a written contract (a REQUIRES in
// a header) or where a bound the code relies on could be computed wrong.
// It is not for input: bad bytes from a user or a caller of the C entries
// get a return code, never an abort.
//
// The cost on the hot path is one predicted branch: the message is one
// string literal made at compile time, and the failure path is a cold
// function out of line that only calls write(2) and abort(), so it
// allocates nothing, takes no lock and may run in a signal handler.
#ifndef ZK_BASE_CHECK_H_
#define ZK_BASE_CHECK_H_

#include <unistd.h>

#include <cstddef>
#include <cstdlib>

#include "base/write_all.h"

namespace zk::check_internal {

[[noreturn, gnu::cold, gnu::noinline]] inline void Fail(const char* message, std::size_t size) {
  // A write that fails changes nothing about aborting.
  (void)WriteAll(STDERR_FILENO, message, size);
  std::abort();
}

}  // namespace zk::check_internal

#define ZK_CHECK_STRINGIFY_(x) #x
#define ZK_CHECK_LINE_(line) ZK_CHECK_STRINGIFY_(line)
// File names are those from the top of the tree (-fmacro-prefix-map).
#define ZK_CHECK_MESSAGE_(text) __FILE__ ":" ZK_CHECK_LINE_(__LINE__) ": check failed: " text "\n"

// The condition may hold commas (ZK_CHECK(Fits<4, 2>(x))).
#define ZK_CHECK(...)                                                                        \
  do {                                                                                       \
    if (!(__VA_ARGS__)) [[unlikely]]                                                         \
      ::zk::check_internal::Fail(ZK_CHECK_MESSAGE_(#__VA_ARGS__),                            \
                                 sizeof(ZK_CHECK_MESSAGE_(#__VA_ARGS__)) - 1);               \
  } while (false)

#endif  // ZK_BASE_CHECK_H_
