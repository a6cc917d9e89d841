/*
 * Runs both trims over the same texts, so each row shows where they differ.
 */
#include "base/trim.h"

#include <gtest/gtest.h>

namespace zk {
namespace {

TEST(Trim, BlanksAtBothEndsTrailingSpacesAtTheEnd) {
  struct Case {
    std::string_view text, blanks_trimmed, trailing_trimmed;
  };
  // A tab stops the trailing trim but not the blank trim; the newline in the last row stops both.
  const Case cases[] = {
      {"", "", ""},
      {" \t ", "", " \t"},
      {"\t 12 34 \t", "12 34", "\t 12 34 \t"},
      {"  Independent   ", "Independent", "  Independent"},
      {"a\n ", "a\n", "a\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimBlanks(c.text), c.blanks_trimmed) << '"' << c.text << '"';
    EXPECT_EQ(TrimTrailingSpaces(c.text), c.trailing_trimmed) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace zk
