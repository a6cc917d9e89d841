/*
 * Checks the form fields that FillFormFromRecords writes, using records built by hand, with no
 * pricing run. PricedClaim supplies a claim, a test changes the fields it is about, BlankForm
 * supplies the form to fill, and the results are compared as text at full field width. One
 * parameterised test walks the through years and calculation versions for the MSA and CBSA
 * columns, the other the condition and revenue codes for the training note.
 */
#include "manager/explanation.h"
#include "test_support/fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

namespace zk {
namespace {

using testing::Put;
using testing::Text;

// Expected texts have to be padded because the form's fields are space-filled to their width; a
// text longer than |n| would be cut.
std::string Padded(std::string_view text, std::size_t n) {
  std::string s(text);
  s.resize(n, ' ');
  return s;
}

// A claim as the driver hands it back after pricing in detail mode.
struct Priced {
  BillRecord bill;
  PpsRecord pps;
};

// Starts from freshly initialised records and sets fixed values, so that a test states only what
// differs from them.
Priced PricedClaim(std::string_view thru, std::string_view version, std::string_view provider) {
  Priced p;
  InitFreshBill(p.bill);
  InitPps(p.pps);
  Put(p.bill.thru_date, thru);
  Put(p.bill.provider_type, provider);
  // Blank condition code: the note takes its last branch unless a test sets 73 or 74.
  Put(p.bill.cond_code, "  ");
  Put(p.bill.rev_code, "0821");
  Put(p.bill.detail_drug_factor, "11500");
  Put(p.bill.detail_msa_amount, "003319");
  Put(p.bill.detail_cbsa_amount, "010136");
  Put(p.bill.facility_rate, "000014014");
  Put(p.bill.detail_base_rate, "013515");
  Put(p.bill.detail_hemo_capd, " A 00   ");
  Put(p.bill.detail_age, "065");
  Put(p.pps.calc_version, version);
  Put(p.pps.wage_adj_rate, "013455");
  Put(p.pps.composite_rate, "000014014");
  Put(p.pps.detail_msa_rate, "013546");
  Put(p.pps.detail_wage_index, "010000");
  Put(p.pps.detail_labor_share, "053711");
  Put(p.pps.labor_share, "053711");
  Put(p.pps.nonlabor_share, "046289");
  Put(p.pps.age_factor, "1000");
  Put(p.pps.bsa_factor, "09891");
  Put(p.pps.bmi_factor, "10000");
  Put(p.pps.budget_neutrality, "09116");
  Put(p.pps.detail_msa_share, "025");
  Put(p.pps.detail_cbsa_share, "075");
  return p;
}

FormDataBlock BlankForm() {
  FormDataBlock form;
  std::memset(&form, '*', sizeof form);  // shows any field left unwritten
  return form;
}

// For the second input, 13546 x 1016 = 13762736, plus 500 is 13763236, and the division drops the
// remainder to give 13763. The third input is the second's result, so the two lines trace the
// raise applied twice.
TEST(RaiseMsaRate, RoundsHalfUpToTheCent) {
  EXPECT_EQ(RaiseMsaRateCents(13000), 13208);  // 132.08 exactly
  EXPECT_EQ(RaiseMsaRateCents(13546), 13763);  // 137.62736 rounds up
  EXPECT_EQ(RaiseMsaRateCents(13763), 13983);  // 139.83208 rounds down
  EXPECT_EQ(RaiseMsaRateCents(0), 0);
}

// The numbers in the names count from one: msa_text_1 is compared with msa_text[0], cbsa_text_6
// with cbsa_text[5]. The MSA texts are padded by the test, while cbsa_text_6 has to be written out
// at its full 31 characters.
struct ColumnCase {
  const char* name;
  const char* thru;
  const char* version;
  const char* msa_share;
  const char* cbsa_share;
  const char* msa_text_1;
  const char* msa_text_2;
  const char* msa_base_rate;
  const char* msa_amount_1;
  const char* cbsa_text_6;
};

class ExplanationColumns : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(ExplanationColumns, ExplainTheBlendOfTheYear) {
  const ColumnCase& c = GetParam();
  Priced p = PricedClaim(c.thru, c.version, "41");
  // The shares have to be set before the form is filled, because the blend lines are built from
  // them.
  Put(p.pps.detail_msa_share, c.msa_share);
  Put(p.pps.detail_cbsa_share, c.cbsa_share);
  FormDataBlock form = BlankForm();
  FillFormFromRecords(p.bill, p.pps, form);

  EXPECT_EQ(Text(form.msa_text[0]), Padded(c.msa_text_1, 31));
  EXPECT_EQ(Text(form.msa_text[1]), Padded(c.msa_text_2, 31));
  // The column uses only its first two lines and its first amount; the others keep the spaces and
  // zeros they were cleared to.
  for (int k = 2; k < 5; ++k) EXPECT_EQ(Text(form.msa_text[k]), std::string(31, ' ')) << k;
  EXPECT_EQ(Text(form.msa_base_rate), c.msa_base_rate);
  EXPECT_EQ(Text(form.msa_amount[0]), c.msa_amount_1);
  for (int k = 1; k < 4; ++k) EXPECT_EQ(Text(form.msa_amount[k]), "000000") << k;

  // Provider type 41 gives the independent text, which appears twice: above the labor percentage
  // and above the non-labor percentage.
  EXPECT_EQ(Text(form.cbsa_text[0]), Padded("Independent based payment rate", 31));
  EXPECT_EQ(Text(form.cbsa_text[1]), Padded("National labor percentage", 31));
  EXPECT_EQ(Text(form.cbsa_text[2]), Padded("CBSA wage index", 31));
  EXPECT_EQ(Text(form.cbsa_text[3]), Padded("Independent based payment rate", 31));
  EXPECT_EQ(Text(form.cbsa_text[4]), Padded("Non labor percentage", 31));
  EXPECT_EQ(Text(form.cbsa_text[5]), c.cbsa_text_6);
  EXPECT_EQ(Text(form.cbsa_base_rate), "013515");
  EXPECT_EQ(Text(form.labor_share), "053711");
  EXPECT_EQ(Text(form.nonlabor_share), "046289");
  EXPECT_EQ(Text(form.wage_index), "010000");
  // The same amount is expected in each year, whatever the share, because it is copied from the
  // bill and not blended here.
  EXPECT_EQ(Text(form.cbsa_wage_amount), "010136");
}

// The 2005 rate in every case is 135.46: raised once 137.63, twice 139.83.
INSTANTIATE_TEST_SUITE_P(
    ThroughYears, ExplanationColumns,
    ::testing::Values(
        ColumnCase{"Year2006UsesTheRateRaisedOnce", "20060615", "C06.2", "075", "025",
                   "2006  . . . . . . . . . . . . .", "075 % blend for 2006", "013763", "003319",
                   "025 % blend FOR 2006. . . . . ."},
        ColumnCase{"Year2007Version70UsesTheRateRaisedOnce", "20070215", "C07.0", "050", "050",
                   "2007  . . . . . . . . . . . . .", "050 % blend for 2007", "013763", "003319",
                   "050 % blend FOR 2007. . . . . ."},
        ColumnCase{"Year2007Version71UsesTheRateRaisedTwice", "20070615", "C07.1", "050", "050",
                   "2007  . . . . . . . . . . . . .", "050 % blend for 2007", "013983", "003319",
                   "050 % blend FOR 2007. . . . . ."},
        ColumnCase{"Year2008UsesTheRateRaisedTwice", "20080615", "C08.0", "025", "075",
                   "2008  . . . . . . . . . . . . .", "025 % blend for 2008", "013983", "003319",
                   "075 % blend FOR 2008. . . . . ."},
        ColumnCase{"Year2009HasNoMsaPart", "20090615", "C09.1", "000", "100",
                   "MSA information is not relevant", "", "000000", "000000",
                   "100 % blend FOR 2009. . . . . ."},
        ColumnCase{"Year2010HasNoMsaPart", "20100301", "C10.0", "000", "100",
                   "MSA information is not relevant", "", "000000", "000000",
                   "100 % blend FOR 2010. . . . . ."}),
    [](const ::testing::TestParamInfo<ColumnCase>& p) { return std::string(p.param.name); });

// Only provider type 40 selects the hospital text; both lines that carry it are checked.
TEST(Explanation, HospitalBasedRateText) {
  Priced p = PricedClaim("20100301", "C10.0", "40");
  FormDataBlock form = BlankForm();
  FillFormFromRecords(p.bill, p.pps, form);
  EXPECT_EQ(Text(form.cbsa_text[0]), Padded("Hospital based payment rate", 31));
  EXPECT_EQ(Text(form.cbsa_text[3]), Padded("Hospital based payment rate", 31));
}

TEST(Explanation, ResultsAreCopiedFromBothRecords) {
  Priced p = PricedClaim("20100301", "C10.0", "41");
  FormDataBlock form = BlankForm();
  FillFormFromRecords(p.bill, p.pps, form);
  EXPECT_EQ(Text(form.calc_version), "C10.0");
  EXPECT_EQ(Text(form.thru_date_text), "03/01/2010");
  EXPECT_EQ(Text(form.msa_share), "025");
  EXPECT_EQ(Text(form.cbsa_share), "075");
  EXPECT_EQ(Text(form.msa_share_2), "025");
  EXPECT_EQ(Text(form.cbsa_share_2), "075");
  EXPECT_EQ(Text(form.drug_factor), "11500");
  // Copied even for 2010, where the MSA column itself shows zero amounts.
  EXPECT_EQ(Text(form.msa_wage_amount), "003319");
  EXPECT_EQ(Text(form.wage_adj_rate), "013455");
  EXPECT_EQ(Text(form.composite_rate), "000014014");
  EXPECT_EQ(Text(form.case_mix_rate), "000014014");
  EXPECT_EQ(Text(form.age_factor), "1000");
  EXPECT_EQ(Text(form.bsa_factor), "09891");
  EXPECT_EQ(Text(form.bmi_factor), "10000");
  EXPECT_EQ(Text(form.bn_factor), "09116");
}

// The year has to be one with an MSA part: in 2010 the base rate would be zeros whatever the rate
// field held. Here blanks count as 0 cents, and raising 0 gives 0 again.
TEST(Explanation, MsaRateThatIsNotDigitsCountsAsZero) {
  Priced p = PricedClaim("20060615", "C06.2", "41");
  Put(p.pps.detail_msa_rate, "      ");
  FormDataBlock form = BlankForm();
  FillFormFromRecords(p.bill, p.pps, form);
  EXPECT_EQ(Text(form.msa_base_rate), "000000");
}

// |hemo_capd| is the bill's eight-character field, of which the training branches take characters
// 3 and 4, counted from zero; |addon| is what the form should then show.
struct NoteCase {
  const char* name;
  const char* cond;
  const char* rev;
  const char* hemo_capd;
  const char* training_text;
  const char* note_1;
  const char* note_2;
  const char* note_3;
  const char* addon;
};

class TrainingNote : public ::testing::TestWithParam<NoteCase> {};

TEST_P(TrainingNote, SaysWhichAddOnOrRateApplies) {
  const NoteCase& c = GetParam();
  Priced p = PricedClaim("20100301", "C10.0", "41");
  Put(p.bill.cond_code, c.cond);
  Put(p.bill.rev_code, c.rev);
  Put(p.bill.detail_hemo_capd, c.hemo_capd);
  FormDataBlock form = BlankForm();
  FillFormFromRecords(p.bill, p.pps, form);
  // 25 and 45 are the widths of the heading and note fields, so an empty expected note means a
  // line of spaces.
  EXPECT_EQ(Text(form.training_text), Padded(c.training_text, 25));
  EXPECT_EQ(Text(form.note_1), Padded(c.note_1, 45));
  EXPECT_EQ(Text(form.note_2), Padded(c.note_2, 45));
  EXPECT_EQ(Text(form.note_3), Padded(c.note_3, 45));
  EXPECT_EQ(Text(form.addon_amount), c.addon);
}

// The home cases carry 00428571, whose characters 3 and 4 are 28, yet expect 00: only the training
// branches read the add-on from the bill. The last three cases reach the final branch in different
// ways: condition 74 with revenue code 0821, condition 73 with a code outside its four, and no
// condition code.
INSTANTIATE_TEST_SUITE_P(
    Codes, TrainingNote,
    ::testing::Values(
        NoteCase{"TrainingHemo", "73", "0821", " A 20   ", "Training", "For HEMO, Peritoneal, or CCPD", "", "", "20"},
        NoteCase{"TrainingPeritoneal", "73", "0831", " A 20   ", "Training", "For HEMO, Peritoneal, or CCPD", "", "",
                 "20"},
        NoteCase{"TrainingCcpd", "73", "0851", " A 20   ", "Training", "For HEMO, Peritoneal, or CCPD", "", "", "20"},
        NoteCase{"TrainingCapd", "73", "0841", " A 12   ", "Training", "For CAPD", "", "", "12"},
        NoteCase{"HomeCapd", "74", "0841", "00428571", "CAPD Daily Rate", "With home dialysis of CAPD or CCPD",
                 "PPS composite rate is computed by multiplying", "case mix factor adjusted rate by 3/7", "00"},
        NoteCase{"HomeCcpd", "74", "0851", "00428571", "CCPD Daily Rate", "With home dialysis of CAPD or CCPD",
                 "PPS composite rate is computed by multiplying", "case mix factor adjusted rate by 3/7", "00"},
        NoteCase{"HomeHemoIsNoDailyRate", "74", "0821", " A 00   ", "Training does not apply", "", "", "", "00"},
        NoteCase{"TrainingOn0880DoesNotApply", "73", "0880", " A 00   ", "Training does not apply", "", "", "",
                 "00"},
        NoteCase{"NoConditionCode", "  ", "0821", " A 00   ", "Training does not apply", "", "", "", "00"}),
    [](const ::testing::TestParamInfo<NoteCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zk
