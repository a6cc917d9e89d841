// Reading and writing the fixed-width character fields of the records and
// the form in tests: one field at a time, by the field's array.
#ifndef ZK_TEST_SUPPORT_FIELDS_H_
#define ZK_TEST_SUPPORT_FIELDS_H_

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "base/check.h"

namespace zk::testing {

// Writes `text` at the start of the field and spaces after it.
// REQUIRES: text.size() <= N (a longer text is a fault of the test).
template <std::size_t N>
void Put(char (&field)[N], std::string_view text) {
  ZK_CHECK(text.size() <= N);
  std::memset(field, ' ', N);
  std::memcpy(field, text.data(), text.size());
}

// The field's N characters.
template <std::size_t N>
std::string Text(const char (&field)[N]) {
  return std::string(field, N);
}

}  // namespace zk::testing

#endif  // ZK_TEST_SUPPORT_FIELDS_H_
