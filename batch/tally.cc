#include "batch/tally.h"

#include "pricing/digits.h"

namespace zk::batch {

void Tally::AddClaim(const PpsRecord& pps) {
  const int bucket = CodeBucket(pps.rtc);
  claims[bucket] += 1;
  // Only a paid claim pays; its composite rate is the payment. The
  // components always leave digits there; anything else adds nothing.
  if (bucket < 50) {  // IsPaid for a code of two digits
    const std::int64_t cents = DigitsValueOr(pps.composite_rate, 0);
    paid_cents[bucket] += static_cast<Cents>(cents);
  }
}

void Tally::AddRejected(LineFault fault) {
  if (fault == LineFault::kWrongLength) wrong_length += 1;
  if (fault == LineFault::kBadByte) bad_byte += 1;
  if (fault == LineFault::kBadCell) bad_cell += 1;
}

void Tally::Add(const Tally& other) {
  for (int i = 0; i < kCodeBuckets; ++i) {
    claims[i] += other.claims[i];
    paid_cents[i] += other.paid_cents[i];
  }
  wrong_length += other.wrong_length;
  bad_byte += other.bad_byte;
  bad_cell += other.bad_cell;
}

std::uint64_t Tally::ClaimCount() const {
  std::uint64_t n = 0;
  for (std::uint64_t c : claims) n += c;
  return n;
}

std::uint64_t Tally::PaidCount() const {
  std::uint64_t n = 0;
  for (int i = 0; i < 50; ++i) n += claims[i];
  return n;
}

Cents Tally::PaidCents() const {
  Cents sum = 0;
  for (Cents c : paid_cents) sum += c;
  return sum;
}

}  // namespace zk::batch
