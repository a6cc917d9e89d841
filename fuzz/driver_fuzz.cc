// ZKDRV100 over a run of claims of arbitrary bytes.
//
// Input: up to kMaxClaims claim records of 123 bytes each, priced one after
// the other through the process-wide driver, so each claim meets the rate
// records the claims before it left. A first record the input does not fill
// keeps a claim the driver pays.
//
// After each call: the rules of pricing_invariants.h, the driver's screening
// order, and the same outcome from a fresh driver that has priced nothing
// (the rate records' carried-over fields never show in a result).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_input.h"
#include "fuzz/pricing_invariants.h"
#include "pricing/builtin_calcs.h"
#include "pricing/digits.h"
#include "pricing/driver.h"
#include "pricing/records.h"
#include "zkpps.h"

namespace {

constexpr std::size_t kMaxClaims = 8;

// A 65-year-old at an independent facility in CBSA "   01", 2010, detail.
constexpr char kPaidClaim[ZK_BILL_RECORD_SIZE + 1] =
    "  08210000170000000070002010061519450101                      "
    "                01   01 41000000000000000                   T";
static_assert(sizeof kPaidClaim == ZK_BILL_RECORD_SIZE + 1);

char* Raw(void* p) { return static_cast<char*>(p); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zk;
  fuzz::FuzzInput in(data, size);
  for (std::size_t k = 0; k < kMaxClaims && (k == 0 || in.remaining() > 0); ++k) {
    BillRecord bill;
    std::memcpy(&bill, kPaidClaim, sizeof bill);
    in.TakeRecord(bill);
    const BillRecord before = bill;

    PpsRecord pps;
    std::memset(&pps, static_cast<int>('0' + k), sizeof pps);
    const int status = ZKDRV100(Raw(&bill), Raw(&pps));

    auto require = [&](bool ok, const char* rule) {
      if (!ok) fuzz::Broken(rule, before, bill, pps);
    };
    require(status == ZK_STATUS_OK, "with the calculators built in every claim returns 0");
    require(ZKDRV100_last_error()[0] == '\0', "no failure text after a successful call");
    fuzz::CheckOutcome(before, bill, pps);
    fuzz::CheckDriverScreening(before, bill, pps);

    // A driver that has priced nothing gives the same bytes.
    Driver fresh(&BuiltinCalculator);
    BillRecord again = before;
    PpsRecord pps_again;
    std::memset(&pps_again, '?', sizeof pps_again);
    fresh.Price(again, pps_again);
    require(std::memcmp(&again, &bill, sizeof bill) == 0 &&
                std::memcmp(&pps_again, &pps, sizeof pps) == 0,
            "a claim's outcome does not depend on the claims priced before it");

    // The record a priced claim came back as, passed again unchanged, is
    // paid at the rate it now carries.
    if (Equals(pps.rtc, "00") && !AllChar(bill.facility_rate, '0')) {
      const BillRecord priced = bill;
      PpsRecord repriced;
      ZKDRV100(Raw(&bill), Raw(&repriced));
      if (!Equals(repriced.rtc, "01") || !Equals(repriced.calc_version, "D10.0") ||
          std::memcmp(repriced.composite_rate, priced.facility_rate, 9) != 0) {
        fuzz::Broken("a priced record passed again is paid its rate with 01", priced, bill, repriced);
      }
    }
  }
  return 0;
}
