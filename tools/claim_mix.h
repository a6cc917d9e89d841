// Claim records of a realistic mix, for benchmarks and large test files:
// through dates over every rate-version window of 2006 to 2010, both
// facility kinds ("40", "05" hospital-based, "41" independent), rural and
// urban areas drawn from the built-in wage-area tables, training ("73"),
// home dialysis ("74") and plain claims, all six revenue codes, children
// and adults, detail asked on some, a special wage index on a few, and a
// few claims the pricer does not pay (through date before 2006, unknown
// CBSA code, provider type or weight it refuses) or pays at the rate on
// the bill. The same seed gives the same claims.
#ifndef ZK_TOOLS_CLAIM_MIX_H_
#define ZK_TOOLS_CLAIM_MIX_H_

#include <cstdint>
#include <string>

#include "pricing/records.h"

namespace zk::tools {

class ClaimMix {
 public:
  explicit ClaimMix(std::uint64_t seed = 1);

  // The next claim.
  void Next(BillRecord& bill);

  // The next line of a claim file, LF included: a claim, or, every
  // `bad_every` lines (0: never), a line that is not a claim record (too
  // short, too long, a TAB or a byte above 0x7E inside).
  void NextLine(std::string& line, std::uint64_t line_no, std::uint64_t bad_every);

 private:
  std::uint64_t Draw();                    // 64 random bits
  std::uint64_t Below(std::uint64_t n);    // 0 .. n-1

  std::uint64_t state_;
};

}  // namespace zk::tools

#endif  // ZK_TOOLS_CLAIM_MIX_H_
