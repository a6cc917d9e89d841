/*
 * Lays a claim out as fixed-width records and turns those records into the text of the print file.
 * BuildWorksheet has FillImages draw each distinct line once, by column, into a local array, then
 * copies the lines into the records in the order and spacing of kRecordOrder. Form and claim
 * values are drawn through PutChars, which checks the column range and replaces unprintable
 * characters. WorksheetText needs a sheet that BuildWorksheet has filled, because it checks each
 * record's spacing. Nothing is kept between calls.
 */
#include "manager/worksheet.h"

#include <cstring>

#include "base/check.h"
#include "base/printable.h"
#include "pricing/digits.h"

namespace zk {
namespace {

using Line = char[kWorksheetLineSize];

bool AllDigitsAre(const char* p, std::size_t n, char digit) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != digit) return false;
  return true;
}

// Columns are counted from 1, as on the printed page.
void PutChars(Line& line, std::size_t column, const char* text, std::size_t len) {
  // Column 0 is refused first because column - 1 would wrap around in unsigned arithmetic. The
  // last column, 96, can still take one character: 95 + 1 is 96.
  ZK_CHECK(column >= 1 && column - 1 + len <= kWorksheetLineSize);
  for (std::size_t i = 0; i < len; ++i) line[column - 1 + i] = Printable(text[i]);
}

// For literals and terminated constants. Passing one to PutField instead would print its
// terminator as a '?'.
template <std::size_t N>
void PutText(Line& line, std::size_t column, const char (&text)[N]) {
  PutChars(line, column, text, N - 1);  // a literal without its terminator
}

// For record fields, which use their full width and have no terminator; PutText would lose their
// last character.
template <std::size_t N>
void PutField(Line& line, std::size_t column, const char (&field)[N]) {
  PutChars(line, column, field, N);
}

// A numeric field edited with zero suppression: `int_digits` integer and
// `decimals` decimal digits taken from the low-order end of the field,
// printed with a point before the decimals, leading integer zeros but the
// last as spaces, right-aligned on `end_column`. High-order digits of the
// field beyond `int_digits` still print when they are not zero, to the
// left of the picture, so no value is ever cut.
enum class Zero : std::uint8_t { kShowLastDigit, kBlank };

// With 3 integer and 2 decimal digits, "07000" becomes " 70.00": the leading zero turns into a
// space, the other digits are copied and the point goes before the last two. Ending at column 49,
// those six characters start at column 44.
void PutEdited(Line& line, std::size_t end_column, const char* field, std::size_t len,
               std::size_t int_digits, std::size_t decimals,
               Zero zero = Zero::kShowLastDigit) {
  // At least one integer digit is required, so the loop below has a last digit to keep.
  ZK_CHECK(int_digits >= 1 && int_digits + decimals <= len);
  // PutAmount limits a field to 20 digits, which with the point makes 21 characters at most.
  char out[24];
  std::size_t n = 0;
  if (!AllDigits(field, len)) {
    // Not a number: its characters as they stand, on the same end column.
    PutChars(line, end_column + 1 - len, field, len);
    return;
  }
  // Leaves the spaces already in the line. This applies to whole numbers alone; an amount with
  // decimals still prints as 0.00.
  if (zero == Zero::kBlank && decimals == 0 && AllDigitsAre(field, len, '0')) return;
  const std::size_t all_int = len - decimals;
  bool leading = true;
  for (std::size_t i = 0; i < all_int; ++i) {
    const bool last_int = i + 1 == all_int;
    // True for the int_digits positions next to the point. In a nine-digit field with 2 decimals
    // and a picture of 4, positions 0 to 2 lie outside it: zeros there are dropped without a
    // space, so "000023456" gives " 234.56".
    const bool in_picture = i + int_digits >= all_int;
    if (leading && field[i] == '0' && !last_int) {
      if (in_picture) out[n++] = ' ';
      continue;
    }
    // From the first digit printed onward, zeros are part of the number and must stay.
    leading = false;
    out[n++] = field[i];
  }
  if (decimals > 0) {
    out[n++] = '.';
    for (std::size_t i = all_int; i < len; ++i) out[n++] = field[i];
  }
  // The start is worked out from the length, so a longer number grows to the left and the points
  // stay in line: "001234567" gives "12345.67", one column wider than the picture.
  PutChars(line, end_column + 1 - n, out, n);
}

template <std::size_t N>
void PutAmount(Line& line, std::size_t end_column, const char (&field)[N],
               std::size_t int_digits, std::size_t decimals,
               Zero zero = Zero::kShowLastDigit) {
  static_assert(N <= 20);
  PutEdited(line, end_column, field, N, int_digits, decimals, zero);
}

// A factor as d.dddd: its digits with a point after the first one.
template <std::size_t N>
void PutFactor(Line& line, std::size_t column, const char (&field)[N]) {
  // At least one digit must follow the point. The digits take N + 1 columns, as in "10865" to
  // "1.0865", and are not checked for being numeric.
  static_assert(N >= 2);
  PutChars(line, column, field, 1);
  PutText(line, column + 1, ".");
  PutChars(line, column + 2, field + 1, N - 1);
}

// MM/DD/CCYY from CCYYMMDD.
void PutDate(Line& line, std::size_t column, const char (&ccyymmdd)[8]) {
  // Ten columns are used: "20091231" prints as "12/31/2009". The characters are moved without
  // checking that they form a date.
  PutChars(line, column, ccyymmdd + 4, 2);
  PutText(line, column + 2, "/");
  PutChars(line, column + 3, ccyymmdd + 6, 2);
  PutText(line, column + 5, "/");
  PutChars(line, column + 6, ccyymmdd, 4);
}

// The line images, in the letters the record order names them by.
enum Image : std::uint8_t {
  // The values index the image array, so kImageCount has to stay last. Their order does not set
  // the order on the page; kRecordOrder does.
  kA, kB, kC, kD, kE, kF, kG, kH, kI, kJ, kK, kL, kM, kN, kO, kP, kQ, kR, kS, kT,
  kU, kV, kW1, kW2, kW3, kW4, kW5, kX, kY1, kY2, kY3, kY4, kZ,
  kAA, kAB, kAC, kAD, kAE, kAF, kAG, kAH, kAI, kAJ, kAK, kAL, kAM,
  kImageCount
};

struct Placement {
  Image image;
  // Distance from the record before: 1 is the next line, 3 leaves two empty lines between.
  std::uint8_t advance_lines;
};

// Of the 46 images, J, C, L and O are placed twice, as separators and as the rules around
// headings, which gives the 50 records. A new image must be added here as well or it will not
// print.
constexpr Placement kRecordOrder[] = {
    {kA, 1},  {kJ, 1},  {kC, 3},  {kB, 1},  {kC, 1},  {kD, 2},  {kE, 1},  {kF, 2},
    {kG, 2},  {kH, 2},  {kI, 2},  {kJ, 3},  {kL, 3},  {kK, 1},  {kL, 1},  {kM, 2},
    {kP, 2},  {kQ, 1},  {kR, 1},  {kS, 1},  {kT, 1},  {kU, 2},  {kV, 1},  {kW1, 1},
    {kW2, 1}, {kW3, 1}, {kW4, 1}, {kW5, 1}, {kX, 1},  {kY1, 3}, {kY2, 1}, {kY3, 1},
    {kY4, 1}, {kZ, 1},  {kO, 3},  {kN, 1},  {kO, 1},  {kAA, 2}, {kAB, 1}, {kAC, 1},
    {kAD, 1}, {kAE, 1}, {kAF, 1}, {kAG, 1}, {kAH, 1}, {kAI, 2}, {kAJ, 1}, {kAK, 1},
    {kAL, 2}, {kAM, 1},
};
// BuildWorksheet indexes this table up to kWorksheetRecordCount, so a shorter table would be read
// past its end.
static_assert(std::size(kRecordOrder) == kWorksheetRecordCount);

// Checks the table at compile time, because the size of the text buffer is based on the largest
// advance.
constexpr bool EveryAdvanceInRange() {
  for (const Placement& p : kRecordOrder)
    if (p.advance_lines < 1 || p.advance_lines > kWorksheetMaxAdvanceLines) return false;
  return true;
}
static_assert(EveryAdvanceInRange());

void FillImages(Line (&img)[kImageCount], const FormDataBlock& f, const BillRecord& bill,
                const char (&print_date)[8], TimeOfDay time) {
  // The Put functions write just their own characters, so gaps and suppressed values rely on this
  // blanking.
  for (Line& line : img) std::memset(line, ' ', kWorksheetLineSize);

  Line& a = img[kA];
  PutText(a, 14, "PRINT DATE: ");
  PutChars(a, 26, print_date + 4, 2);
  PutText(a, 28, "/");
  PutChars(a, 29, print_date + 6, 2);
  PutText(a, 31, "/");
  PutChars(a, 32, print_date, 4);
  PutText(a, 41, "TIME: ");
  const HeaderHour hour = HeaderHourOf(time.hour);
  PutChars(a, 47, hour.hh, 2);
  PutText(a, 49, ":");
  // Both digits are printed, so 7 minutes gives "07". One digit for the tens is enough because
  // BuildWorksheet has already limited the minute to 59.
  const char minute[2] = {static_cast<char>('0' + time.minute / 10),
                          static_cast<char>('0' + time.minute % 10)};
  PutChars(a, 50, minute, 2);
  PutChars(a, 53, &hour.am_pm, 1);
  PutText(a, 54, ".M.");
  PutText(a, 62, "VERSION: ");
  // The label's 7 characters fill columns 71 to 77, which is why the underscore stands at 78 and
  // the version at 79. A longer label would be overwritten.
  PutText(a, 71, kReleaseLabel);
  PutText(a, 78, "_");
  PutText(a, 79, kManagerVersion);

  PutText(img[kB], 37, "** Claim Information **");
  PutText(img[kC], 37, "** ----------------- **");
  PutText(img[kD], 2, "Provider Information");
  PutText(img[kD], 36, "Patient Information");
  PutText(img[kD], 70, "Claim Information");
  PutText(img[kE], 2, "-------- -----------");
  PutText(img[kE], 36, "------- -----------");
  PutText(img[kE], 70, "----- -----------");

  Line& fl = img[kF];
  PutText(fl, 2, "Type:");
  PutField(fl, 8, f.provider_type);
  PutText(fl, 36, "Birthdate:");
  PutDate(fl, 47, bill.birth_date);
  PutText(fl, 70, "Through Date:");
  PutDate(fl, 84, bill.thru_date);

  Line& g = img[kG];
  PutText(g, 2, "CBSA:");
  PutField(g, 8, f.cbsa_code);
  PutText(g, 36, "Weight:");
  PutAmount(g, 49, f.weight, 3, 2);
  PutText(g, 51, "kg.");
  PutText(g, 70, "Condition Code:");
  PutField(g, 86, f.cond_code);

  Line& h = img[kH];
  PutText(h, 2, "MSA:");
  PutField(h, 9, f.msa_code);
  PutText(h, 36, "Height:");
  PutAmount(h, 49, f.height, 3, 2);
  PutText(h, 51, "cm.");
  PutText(h, 70, "Revenue Code:");
  PutField(h, 84, bill.rev_code);

  PutText(img[kI], 36, "Unique Patient ID:");
  PutField(img[kI], 55, f.patient_id);

  std::memset(img[kJ], '-', kWorksheetLineSize);
  PutText(img[kK], 35, "** PPS Final Payment (tab) **");
  PutText(img[kL], 35, "** ----------------------- **");

  PutText(img[kM], 2, "PPS Version Used for Calculations:");
  PutField(img[kM], 38, f.calc_version);
  PutText(img[kM], 53, "For claim through date:");
  PutField(img[kM], 78, f.thru_date_text);

  PutText(img[kN], 33, "** Payment Calculations (tab) **");
  PutText(img[kO], 33, "** -------------------------- **");
  PutText(img[kP], 2, "Rate Data:");
  PutText(img[kQ], 2, "---- ----");

  PutAmount(img[kR], 19, f.msa_share, 3, 0);
  PutText(img[kR], 20, " %");
  PutText(img[kR], 25, "MSA Wage Rate");
  // The rates and adjusted rates of this section end at column 66, so their decimal points line
  // up.
  PutAmount(img[kR], 66, f.msa_wage_amount, 4, 2);

  PutAmount(img[kS], 19, f.cbsa_share, 3, 0);
  PutText(img[kS], 20, " %");
  PutText(img[kS], 25, "CBSA Wage Rate");
  PutAmount(img[kS], 66, f.cbsa_wage_amount, 4, 2);

  PutText(img[kT], 25, "PPS Wage Adjusted Rate");
  PutAmount(img[kT], 66, f.wage_adj_rate, 4, 2);

  PutText(img[kU], 2, "Adjustments:");
  PutText(img[kV], 2, "-----------");
  PutText(img[kW1], 12, "Drug Add-on Factor");
  // Factors are placed by their first column, not their last, so the points align at column 42
  // however many digits follow.
  PutFactor(img[kW1], 41, f.drug_factor);
  PutText(img[kW2], 12, "Budget Neutrality Factor");
  PutFactor(img[kW2], 41, f.bn_factor);
  PutText(img[kW3], 12, "Age Factor");
  PutFactor(img[kW3], 41, f.age_factor);
  PutText(img[kW4], 12, "BSA Factor");
  PutFactor(img[kW4], 41, f.bsa_factor);
  PutText(img[kW5], 12, "BMI Factor");
  PutFactor(img[kW5], 41, f.bmi_factor);

  PutText(img[kX], 25, "Case Mix Factor Adjusted Rate");
  PutAmount(img[kX], 66, f.case_mix_rate, 4, 2);

  PutField(img[kY1], 12, f.training_text);
  PutField(img[kY2], 12, f.note_1);
  // When there is no add-on amount the zero is left blank, and the note stands alone on its line.
  PutAmount(img[kY2], 63, f.addon_amount, 2, 0, Zero::kBlank);
  PutField(img[kY3], 12, f.note_2);
  PutField(img[kY4], 12, f.note_3);

  PutText(img[kZ], 25, "PPS Composite Rate");
  PutAmount(img[kZ], 66, f.composite_rate, 4, 2);

  PutText(img[kAA], 2, "MSA Wage Rate");
  PutText(img[kAA], 50, "CBSA Wage Rate");
  PutText(img[kAB], 2, "--- ---- ----");
  PutText(img[kAB], 50, "---- ---- ----");

  PutText(img[kAC], 54, "Labor");
  PutField(img[kAC], 5, f.msa_text[0]);
  PutAmount(img[kAC], 45, f.msa_base_rate, 4, 2);

  // AD..AG: the MSA column's lines 2..5 with the four MSA amounts.
  const Image msa_rows[] = {kAD, kAE, kAF, kAG};
  // Text 0 went on image AC with the base rate, so row k takes text k + 1 but amount k.
  for (std::size_t k = 0; k < std::size(msa_rows); ++k) {
    PutField(img[msa_rows[k]], 5, f.msa_text[k + 1]);
    PutAmount(img[msa_rows[k]], 45, f.msa_amount[k], 4, 2);
  }
  // These rows are shared: the loop filled their left half, and the CBSA column now goes into the
  // right. It starts one row below the MSA column because AC holds the "Labor" heading there.
  PutField(img[kAD], 52, f.cbsa_text[0]);
  PutAmount(img[kAD], 92, f.cbsa_base_rate, 4, 2);
  PutField(img[kAE], 52, f.cbsa_text[1]);
  PutFactor(img[kAE], 86, f.labor_share);
  PutField(img[kAF], 52, f.cbsa_text[2]);
  // Four decimals here: "012000" prints as " 1.2000" in columns 86 to 92.
  PutAmount(img[kAF], 92, f.wage_index, 2, 4);

  PutText(img[kAH], 54, "PLUS");
  PutText(img[kAI], 54, "Non Labor");
  PutField(img[kAJ], 52, f.cbsa_text[3]);
  // The base rate is printed a second time because the labor and non-labor parts each show their
  // own calculation from it.
  PutAmount(img[kAJ], 92, f.cbsa_base_rate, 4, 2);
  PutField(img[kAK], 52, f.cbsa_text[4]);
  PutFactor(img[kAK], 86, f.nonlabor_share);
  PutText(img[kAL], 54, "TIMES");
  PutField(img[kAM], 52, f.cbsa_text[5]);
  PutAmount(img[kAM], 92, f.cbsa_wage_amount, 4, 2);
}

}  // namespace

HeaderHour HeaderHourOf(int hour) {
  ZK_CHECK(hour >= 0 && hour <= 23);
  HeaderHour out{};
  out.am_pm = hour >= 12 ? 'P' : 'A';
  // Hour 0 is kept as 0, so midnight prints as " 0" with A. 15 becomes " 3" with P, and 12 stays
  // "12" with P.
  const int shown = hour > 12 ? hour - 12 : hour;
  // The shown hour is at most 12, so the tens place can be just a 1 or a space.
  out.hh[0] = shown >= 10 ? '1' : ' ';
  out.hh[1] = static_cast<char>('0' + shown % 10);
  return out;
}

void BuildWorksheet(const FormDataBlock& form, const BillRecord& bill,
                    const char (&print_date)[8], TimeOfDay time, Worksheet& out) {
  ZK_CHECK(time.hour >= 0 && time.hour <= 23 && time.minute >= 0 && time.minute <= 59);
  Line images[kImageCount];
  FillImages(images, form, bill, print_date, time);
  // Each record is overwritten in full, so a sheet from an earlier claim can be passed in again.
  // Copying the image lets one drawing serve two records.
  for (std::size_t i = 0; i < kWorksheetRecordCount; ++i) {
    WorksheetRecord& r = out[i];
    r.advance_lines = kRecordOrder[i].advance_lines;
    std::memcpy(r.text, images[kRecordOrder[i].image], kWorksheetLineSize);
    std::memset(r.text + kWorksheetLineSize, ' ', kWorksheetRecordSize - kWorksheetLineSize);
  }
}

std::size_t WorksheetText(const Worksheet& sheet, char (&out)[kWorksheetTextMaxSize]) {
  std::size_t n = 0;
  for (const WorksheetRecord& r : sheet) {
    // Holds the output within its buffer: a record takes at most 2 empty lines, 100 characters and
    // a line end, which is 103 bytes, and the buffer has 103 for each record.
    ZK_CHECK(r.advance_lines >= 1 && r.advance_lines <= kWorksheetMaxAdvanceLines);
    // Counts from 1 because the line end of the record before already moves down one line; an
    // advance of 3 adds two.
    for (int i = 1; i < r.advance_lines; ++i) out[n++] = '\n';
    std::memcpy(out + n, r.text, kWorksheetRecordSize);
    n += kWorksheetRecordSize;
    out[n++] = '\n';
  }
  // No terminator is added, so the caller must use this length. The advances in kRecordOrder add
  // up to 71, which makes a built sheet 5071 bytes.
  return n;
}

}  // namespace zk
