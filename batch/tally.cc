/*
 * Merges chunk tallies and sums the per-code buckets afresh on each call, so no stored total can
 * go stale.
 */
#include "batch/tally.h"

namespace zk::batch {

void Tally::AddRejected(LineFault fault) {
  if (fault == LineFault::kWrongLength) wrong_length += 1;
  if (fault == LineFault::kBadByte) bad_byte += 1;
  if (fault == LineFault::kBadCell) bad_cell += 1;
}

// A counter left out here would be lost when chunks merge.
void Tally::Add(const Tally& other) {
  for (int i = 0; i < kCodeBuckets; ++i) {
    claims[i] += other.claims[i];
    paid_cents[i] += other.paid_cents[i];
  }
  wrong_length += other.wrong_length;
  bad_byte += other.bad_byte;
  bad_cell += other.bad_cell;
  skipped += other.skipped;
}

std::uint64_t Tally::ClaimCount() const {
  std::uint64_t n = 0;
  for (std::uint64_t c : claims) n += c;
  return n;
}

std::uint64_t Tally::PaidCount() const {
  std::uint64_t n = 0;
  // Paid codes are 00 to 49, the same bound as in AddClaim; kOtherCode (100) stays out.
  for (int i = 0; i < 50; ++i) n += claims[i];
  return n;
}

Cents Tally::PaidCents() const {
  Cents sum = 0;
  // AddClaim leaves the buckets from 50 up at zero.
  for (Cents c : paid_cents) sum += c;
  return sum;
}

}  // namespace zk::batch
