// The priced claim as the form shows it: the results copied from the two
// records, and the explanation fields computed from them (the training or
// home-dialysis note, the MSA column and the CBSA column of the wage blend).
//
// Pure functions of the records; they write only the form's output fields.
#ifndef ZK_MANAGER_EXPLANATION_H_
#define ZK_MANAGER_EXPLANATION_H_

#include <cstdint>

#include "manager/form_block.h"
#include "pricing/records.h"

namespace zk {

// The form texts of the explanation, exactly as the form and the worksheet
// show them.
inline constexpr char kTrainingHeading[] = "Training";
inline constexpr char kTrainingDoesNotApply[] = "Training does not apply";
inline constexpr char kCapdDailyRate[] = "CAPD Daily Rate";
inline constexpr char kCcpdDailyRate[] = "CCPD Daily Rate";
inline constexpr char kNoteHemoPeritonealCcpd[] = "For HEMO, Peritoneal, or CCPD";
inline constexpr char kNoteCapd[] = "For CAPD";
inline constexpr char kNoteHome1[] = "With home dialysis of CAPD or CCPD";
inline constexpr char kNoteHome2[] = "PPS composite rate is computed by multiplying";
inline constexpr char kNoteHome3[] = "case mix factor adjusted rate by 3/7";
inline constexpr char kMsaNotRelevant[] = "MSA information is not relevant";
inline constexpr char kMsaYearDots[] = "  . . . . . . . . . . . . .";  // after the year
inline constexpr char kMsaBlendFor[] = " % blend for ";
inline constexpr char kCbsaBlendFor[] = " % blend FOR ";
inline constexpr char kCbsaBlendTail[] = ". . . . . .";  // after the year
inline constexpr char kHospitalBasedRate[] = "Hospital based payment rate";
inline constexpr char kIndependentBasedRate[] = "Independent based payment rate";
inline constexpr char kNationalLaborPercentage[] = "National labor percentage";
inline constexpr char kCbsaWageIndex[] = "CBSA wage index";
inline constexpr char kNonLaborPercentage[] = "Non labor percentage";

// Texts with a year fill a column line exactly.
static_assert(4 + sizeof(kMsaYearDots) - 1 == sizeof(FormDataBlock::msa_text[0]));
static_assert(3 + sizeof(kCbsaBlendFor) - 1 + 4 + sizeof(kCbsaBlendTail) - 1 ==
              sizeof(FormDataBlock::cbsa_text[0]));
static_assert(sizeof(kMsaNotRelevant) - 1 == sizeof(FormDataBlock::msa_text[0]));

// The 2005 MSA composite rate raised by 1.6 % once, in cents, rounded half
// up to the cent: (cents x 1016 + 500) div 1000. Applied twice it gives the
// rate of the second year.
constexpr std::int64_t RaiseMsaRateCents(std::int64_t cents) { return (cents * 1016 + 500) / 1000; }

// After the driver priced a claim: copies the results of |bill| and |pps|
// into the form's result fields, then computes the explanation fields.
// REQUIRES: the driver priced the claim (pps.rtc "00").
void FillFormFromRecords(const BillRecord& bill, const PpsRecord& pps, FormDataBlock& form);

// The training / home-dialysis note, the MSA column and the CBSA column.
// Reads the claim's condition code, revenue code, through year, provider
// type and detail values, and the form's blend shares (already copied).
void ComputeExplanation(const BillRecord& bill, const PpsRecord& pps, FormDataBlock& form);

}  // namespace zk

#endif  // ZK_MANAGER_EXPLANATION_H_
