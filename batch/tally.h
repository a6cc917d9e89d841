// The counts of a batch run: claims per return code with the total paid
// under each code, and lines rejected per reason. A chunk of lines keeps
// its own tally; the run adds them up, so the totals do not depend on how
// the lines were shared among threads.
#ifndef ZK_BATCH_TALLY_H_
#define ZK_BATCH_TALLY_H_

#include <cstdint>

#include "batch/line_check.h"
#include "pricing/digits.h"
#include "base/int128.h"
#include "pricing/records.h"

namespace zk::batch {

// Return codes "00" to "99" are counted under their value; a code that is
// not two digits (no component sets one) under kOtherCode.
inline constexpr int kOtherCode = 100;
inline constexpr int kCodeBuckets = 101;

// The bucket of a two-character return code.
constexpr int CodeBucket(const char* code2) {
  const auto d0 = static_cast<unsigned char>(code2[0] - '0');
  const auto d1 = static_cast<unsigned char>(code2[1] - '0');
  return d0 <= 9 && d1 <= 9 ? d0 * 10 + d1 : kOtherCode;
}

// Exact sums in cents: 10^11 lines (kMaxLines) of at most 9,999,999.99
// each stay below 2^127.
using Cents = UInt128;

struct Tally {
  std::uint64_t claims[kCodeBuckets] = {};
  Cents paid_cents[kCodeBuckets] = {};
  std::uint64_t wrong_length = 0;
  std::uint64_t bad_byte = 0;
  std::uint64_t bad_cell = 0;  // CSV input: cells that make no claim
  std::uint64_t skipped = 0;   // CSV input: empty lines and rows of empty cells, not priced

  // Counts one priced claim by its result, and adds what it pays: only a
  // paid claim pays, and its composite rate is the payment (the components
  // always leave digits there; anything else adds nothing).
  void AddClaim(const PpsRecord& pps) {
    const int bucket = CountClaim(pps);
    if (bucket < 50)  // IsPaid for a code of two digits
      paid_cents[bucket] += static_cast<Cents>(DigitsValueOr(pps.composite_rate, 0));
  }
  // Counts it without what it pays (a run that shows no payment: the
  // payments stay 0); returns its bucket.
  int CountClaim(const PpsRecord& pps) {
    const int bucket = CodeBucket(pps.rtc);
    claims[bucket] += 1;
    return bucket;
  }
  void AddRejected(LineFault fault);
  void Add(const Tally& other);

  std::uint64_t ClaimCount() const;
  std::uint64_t PaidCount() const;
  Cents PaidCents() const;
  std::uint64_t RejectedCount() const { return wrong_length + bad_byte + bad_cell; }
  std::uint64_t LineCount() const { return ClaimCount() + RejectedCount() + skipped; }
};

}  // namespace zk::batch

#endif  // ZK_BATCH_TALLY_H_
