/*
 * Builds repeatable pseudo-random claims, and claim-file lines that can be spoilt on purpose. One
 * 64-bit state drives it: each draw steps the state, and a claim starts as a fresh bill whose
 * fields are then overwritten from successive draws. The line builder wraps the claim builder and
 * breaks the finished bytes afterwards. Adding, removing or reordering a draw therefore changes
 * the claims that follow for the same seed.
 */
#include "tools/claim_mix.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "pricing/digits.h"
#include "pricing/wage_tables.h"

namespace zk::tools {

namespace {

constexpr const char* kRevCodes[] = {"0821", "0831", "0841", "0851", "0880", "0881"};

void PutNumber(char* field, std::size_t width, std::uint64_t value) { PutDigits(field, width, value); }

}  // namespace

ClaimMix::ClaimMix(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15u + 1) {}

// The step is odd and the addition wraps at 64 bits, so the state visits 2^64 values before
// repeating. The shifts and multiplications only scramble a copy, z.
std::uint64_t ClaimMix::Draw() {
  // splitmix64
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// n must not be zero, as the remainder would then be undefined.
std::uint64_t ClaimMix::Below(std::uint64_t n) { return Draw() % n; }

void ClaimMix::Next(BillRecord& bill) {
  InitFreshBill(bill);
  const std::uint64_t kind = Below(100);
  // Condition: 80 % plain, 10 % training, 10 % home.
  std::memcpy(bill.cond_code, kind < 80 ? "  " : kind < 90 ? "73" : "74", 2);
  std::memcpy(bill.rev_code, kRevCodes[Below(6)], 4);

  // Through date: any day of 2006 to 2010 (days 1 to 28).
  const std::uint64_t year = 2006 + Below(5);
  PutNumber(bill.thru_date, 4, year);
  PutNumber(bill.thru_date + 4, 2, 1 + Below(12));
  PutNumber(bill.thru_date + 6, 2, 1 + Below(28));
  // One patient in ten is a child.
  const bool child = Below(10) == 0;
  // Years are subtracted without looking at month and day, so a birthday later in the year than
  // the through date makes the patient one year younger than drawn.
  const std::uint64_t age = child ? 2 + Below(15) : 18 + Below(75);
  PutNumber(bill.birth_date, 4, year - age);
  PutNumber(bill.birth_date + 4, 2, 1 + Below(12));
  PutNumber(bill.birth_date + 6, 2, 1 + Below(28));
  // Two decimals are implied: an adult height of 14500 to 19999 is 145.00 to 199.99 cm.
  PutNumber(bill.height, 9, child ? 9000 + Below(8000) : 14500 + Below(5500));
  PutNumber(bill.weight, 9, child ? 1500 + Below(4500) : 4000 + Below(10000));

  // Areas: the CBSA code of a random table entry, rural or urban as the
  // table has them; an MSA code for claims up to 2008 (and on most later
  // ones, which ignore it).
  const int cbsa_entry = 2 + static_cast<int>(Below(static_cast<std::uint64_t>(kCbsaFamily.code_entries - 1)));
  std::memcpy(bill.cbsa_code, kCbsaFamily.CodeEntry(cbsa_entry), 5);
  if (year <= 2008 || Below(4) != 0) {
    const int msa_entry = 2 + static_cast<int>(Below(static_cast<std::uint64_t>(kMsaFamily.code_entries - 1)));
    std::memcpy(bill.msa_code, kMsaFamily.CodeEntry(msa_entry), 4);
  }
  const std::uint64_t facility = Below(3);
  std::memcpy(bill.provider_type, facility == 0 ? "40" : facility == 1 ? "05" : "41", 2);
  if (Below(30) == 0) {
    bill.special_pmt_ind[0] = '1';
    PutNumber(bill.special_wage_index, 6, 7000 + Below(8000));
  }
  if (Below(3) == 0) bill.detail_flag[0] = 'T';

  // About 3 % the pricer stops or pays at the rate on the bill.
  switch (Below(200)) {
    case 0: std::memcpy(bill.thru_date, "20051231", 8); break;              // 98
    case 1: std::memcpy(bill.cbsa_code, "99999", 5); break;                 // 61
    case 2: std::memcpy(bill.provider_type, "99", 2); break;                // 52
    case 3: std::memcpy(bill.weight, "000000000", 9); break;                // 55
    case 4: std::memcpy(bill.facility_rate, "000015000", 9); break;         // 01
    case 5: std::memcpy(bill.cond_code, "75", 2); break;                    // 58
    default: break;
  }
}

void ClaimMix::NextLine(std::string& line, std::uint64_t line_no, std::uint64_t bad_every) {
  BillRecord bill;
  Next(bill);
  line.assign(reinterpret_cast<const char*>(&bill), sizeof bill);
  if (bad_every != 0 && line_no % bad_every == 0) {
    switch ((line_no / bad_every) % 4) {
      case 0: line.resize(100); break;
      case 1: line += "  "; break;
      case 2: line[offsetof(BillRecord, detail_drug_factor)] = '\t'; break;
      default: line[offsetof(BillRecord, msa_code) + 1] = static_cast<char>(0xC3); break;
    }
  }
  line += '\n';
}

}  // namespace zk::tools
