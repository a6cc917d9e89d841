// The manager's own checks of a claim typed on the form, and the building
// of the claim record the driver prices.
//
// Everything here is a pure function of its arguments: no clock, no file,
// no global. Today's date is a parameter, so every rule that depends on it
// can be tested for any day.
#ifndef ZK_MANAGER_CLAIM_CHECKS_H_
#define ZK_MANAGER_CLAIM_CHECKS_H_

#include <cstddef>

#include "manager/form_block.h"
#include "pricing/records.h"

namespace zk {

// Return codes the manager sets itself when a check fails; the driver is not
// called for them.
inline constexpr char kRtcBirthNotBeforeThru[] = "74";  // birth date not before through date
inline constexpr char kRtcThruDateInvalid[] = "75";     // invalid through date, or year 2004 or earlier
inline constexpr char kRtcBirthDateInvalid[] = "76";    // invalid birth date, or year 1890 or earlier
inline constexpr char kRtcProviderTextProb[] = "90";    // provider text neither of the two choices
inline constexpr char kRtcMsaCodeProb[] = "91";         // MSA code missing or without digits (to 2008)
inline constexpr char kRtcCbsaCodeProb[] = "92";        // CBSA code missing or unusable (from 2006)
inline constexpr char kRtcFutureThruYear[] = "99";      // through year in the future

// The two provider texts of the form, exactly as the form offers them.
inline constexpr char kProviderHospitalBased[] = "Hospital Based";
inline constexpr char kProviderIndependent[] = "Independent   ";
static_assert(sizeof(kProviderHospitalBased) == sizeof(FormDataBlock::provider_type) + 1);
static_assert(sizeof(kProviderIndependent) == sizeof(FormDataBlock::provider_type) + 1);

// Today's date as the manager read it at start-up: CCYYMMDD digits.
struct Today {
  char date[8];
};

// Reorders a form date MMDDCCYY into CCYYMMDD and tells whether it is a
// valid calendar date with a year greater than |year_floor| (four digits,
// exclusive). The reordered digits are written whatever the outcome.
// A date with any character that is not a digit is invalid.
bool ReorderFormDate(const char (&mmddccyy)[8], char (&ccyymmdd)[8],
                     const char (&year_floor)[5]);

inline constexpr std::size_t kMsaCodeWidth = sizeof(BillRecord::msa_code);
inline constexpr std::size_t kCbsaCodeWidth = sizeof(BillRecord::cbsa_code);
static_assert(kMsaCodeWidth == sizeof(FormDataBlock::msa_code) && kCbsaCodeWidth == sizeof(FormDataBlock::cbsa_code));

// A wage-area code typed on the form -- an MSA code of kMsaCodeWidth
// characters or a CBSA code of kCbsaCodeWidth -- normalised into the
// claim's key form: a two-digit rural code becomes spaces and the digits
// ("   12" for the CBSA code "00012" or "12   "). Returns false, and
// spaces, when no usable code can be made of the text: an MSA code needs
// a digit; a CBSA code needs a digit and, with four digits, a digit first.
// (Defined for the two widths.)
template <std::size_t N>
bool NormaliseAreaCode(const char (&typed)[N], char (&normalised)[N]);

// Checks the claim on |form| and builds |bill| and |pps| from it, in the
// manager's order of checks:
//  - both records start from their initial images;
//  - birth date (76), then through date (75): either failure ends the checks;
//  - birth date before through date (74) and the future through year (99):
//    both made, 99 replacing 74;
//  - MSA code (91), CBSA code (92) and provider text (90): all made, a later
//    failure replacing an earlier code; the normalised codes are written
//    back to the form;
//  - the remaining claim fields are moved, and detail is asked for.
// The outcome is the return code in pps.rtc: "00" when the claim is ready
// for the driver, which is what CheckClaim returns. Otherwise the failing
// code is in form.rtc too, and no other result field of the form is touched
// (the form keeps the previous claim's results).
[[nodiscard]] bool CheckClaim(FormDataBlock& form, BillRecord& bill, PpsRecord& pps, const Today& today);

}  // namespace zk

#endif  // ZK_MANAGER_CLAIM_CHECKS_H_
