#include "batch/report_layout.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "base/code_paths.h"

#if ZK_USE_SSE2
#include <emmintrin.h>
#endif

#include "base/printable.h"
#include "batch/field_text.h"
#include "batch/reject_reason.h"
#include "pricing/decimal_text.h"
#include "pricing/digits.h"
#include "pricing/field_catalogue.h"
#include "pricing/return_codes.h"

namespace zk::batch {

namespace {

struct Column {
  std::string_view title;
  std::size_t offset;
  std::size_t width;
  bool right;
};

// Detail pages: one line per input line.
enum ClaimColumn {
  kLine, kThru, kBirth, kProvider, kMsa, kCbsa, kCond, kRev, kHeight, kWeight,
  kSpecialInd, kSpecialIndex, kRtc, kRtcName, kPayment, kVersion, kClaimColumns
};
constexpr Column kClaim[kClaimColumns] = {
    {"LINE", 1, 11, true},        {"THRU-DT", 13, 8, false},   {"BIRTH-DT", 22, 8, false},
    {"PT", 31, 2, false},         {"MSA", 34, 4, false},       {"CBSA", 39, 5, false},
    {"CC", 45, 2, false},         {"REV", 48, 4, false},       {"HEIGHT-CM", 53, 10, true},
    {"WEIGHT-KG", 64, 10, true},  {"S", 75, 1, false},         {"SPCL-WI", 77, 7, true},
    {"RC", 85, 2, false},         {"RETURN-CODE-NAME", 88, 18, false},
    {"PAYMENT", 107, 10, true},   {"VERS", 119, 5, false},
};

// Totals pages: one line per return code met.
enum TotalsColumn { kCode, kName, kMeaning, kClaims, kPaid, kTotalsColumns };
constexpr Column kTotals[kTotalsColumns] = {
    {"RC", 1, 2, false},       {"NAME", 4, 18, false},        {"MEANING", 23, 70, false},
    {"CLAIMS", 94, 14, true},  {"TOTAL PAID", 109, 24, true},
};

template <std::size_t N>
constexpr bool ColumnsFit(const Column (&columns)[N]) {
  std::size_t end = 1;  // after the carriage control
  for (const Column& c : columns) {
    if (c.offset < end || c.title.size() > c.width) return false;
    end = c.offset + c.width + 1;
  }
  return end - 1 <= kReportLineLen;
}
static_assert(ColumnsFit(kClaim));
static_assert(ColumnsFit(kTotals));
// Field widths the values need.
static_assert(kClaim[kLine].width >= 11);            // kMaxLines
static_assert(kClaim[kHeight].width >= 10);          // 9(7)V99 with its point
static_assert(kClaim[kSpecialIndex].width >= 7);     // 99V9(4) with its point
static_assert(kClaim[kPayment].width >= 10);         // 9(7)V99 with its point
static_assert(kTotals[kClaims].width >= 11);
static_assert(kTotals[kPaid].width >= 15);           // 10^11 claims of 9,999,999.99

constexpr std::size_t kPageNumberOff = 121;
constexpr std::size_t kPageNumberWidth = 12;
constexpr std::size_t kRunDateOff = 92;
constexpr std::size_t kDataSetOff = 33;
constexpr std::size_t kInputTextMax = 90;
static_assert(kPageNumberOff + kPageNumberWidth == kReportLineLen);

constexpr std::string_view kTitle = "ZKMGR100 BATCH PRICING REPORT";
constexpr std::string_view kRejected = "*** REJECTED: ";
constexpr std::string_view kSkipped = "--- SKIPPED: AN EMPTY ROW, NOT PRICED";

void BlankLine(char* line, char control) {
  std::memset(line, ' ', kReportLineLen);
  line[0] = control;
  line[kReportLineLen] = '\n';
}

char* NewLine(OutBuffer& out, char control) {
  char* line = out.Extend(kReportLineBytes);
  BlankLine(line, control);
  return line;
}

void Put(char* line, std::size_t at, std::string_view s) { std::memcpy(line + at, s.data(), s.size()); }

void PutColumn(char* line, const Column& c, const char* text, std::size_t n) {
  if (c.right) {
    PutRight(line + c.offset, c.width, text, n);
  } else {
    std::memcpy(line + c.offset, text, n < c.width ? n : c.width);
  }
}

template <std::size_t N>
void PutField(char* line, const Column& c, const char (&field)[N]) {
  char text[N];
  CopyPrintable(field, N, text);
  PutColumn(line, c, text, N);
}

// A number field of `record` as a decimal, or as it stands when it is not
// digits.
void PutNumber(char* line, const Column& c, const void* record, const FieldInfo& f) {
  const char* field = FieldChars(static_cast<const char*>(record), f);
  char text[kMaxDecimalText];
  std::size_t n = DecimalText(field, f.width, f.decimals, text);
  if (n == 0) {
    n = f.width;
    CopyPrintable(field, n, text);
  }
  PutColumn(line, c, text, n);
}

void PutCount(char* line, const Column& c, std::uint64_t n) {
  char text[kMaxCountText];
  PutColumn(line, c, text, CountText(n, text));
}

template <std::size_t N>
std::string ColumnTitles(const Column (&columns)[N]) {
  OutBuffer out(3 * kReportLineBytes);
  NewLine(out, ' ');
  char* titles = NewLine(out, ' ');
  char* rule = NewLine(out, ' ');
  for (const Column& c : columns) {
    PutColumn(titles, c, c.title.data(), c.title.size());
    std::memset(rule + c.offset, '-', c.width);
  }
  return std::string(out.view());
}

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& ch : u)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return u;
}

// The name and meaning of a bucket of return codes.
struct CodeWords {
  std::string_view name;
  std::string_view meaning;
};

constexpr std::array<CodeWords, kCodeBuckets> kCodeWords = [] {
  std::array<CodeWords, kCodeBuckets> t;
  for (CodeWords& w : t) w = {"UNKNOWN-CODE", "Not a code this system sets"};
  t[kOtherCode] = {"NOT-A-CODE", "Return code not two digits"};
  for (const ReturnCodeInfo& info : kReturnCodes) t[CodeBucket(info.code)] = {info.name, info.meaning};
  return t;
}();

const std::array<CodeWords, kCodeBuckets>& CodeWordTable() { return kCodeWords; }

// A claim's detail line, column by column in the general way: any bytes.
void PlainClaimLine(char* line, std::uint64_t line_no, const BillRecord& bill, const PpsRecord& pps) {
  BlankLine(line, ' ');
  PutCount(line, kClaim[kLine], line_no);
  PutField(line, kClaim[kThru], bill.thru_date);
  PutField(line, kClaim[kBirth], bill.birth_date);
  PutField(line, kClaim[kProvider], bill.provider_type);
  PutField(line, kClaim[kMsa], bill.msa_code);
  PutField(line, kClaim[kCbsa], bill.cbsa_code);
  PutField(line, kClaim[kCond], bill.cond_code);
  PutField(line, kClaim[kRev], bill.rev_code);
  PutNumber(line, kClaim[kHeight], &bill, Field("BILL-HEIGHT"));
  PutNumber(line, kClaim[kWeight], &bill, Field("BILL-WEIGHT"));
  PutField(line, kClaim[kSpecialInd], bill.special_pmt_ind);
  if (!AllChar(bill.special_wage_index, '0'))
    PutNumber(line, kClaim[kSpecialIndex], &bill, Field("BILL-SPECIAL-WAGE-INDEX"));
  PutField(line, kClaim[kRtc], pps.rtc);
  const CodeWords& words = CodeWordTable()[CodeBucket(pps.rtc)];
  PutColumn(line, kClaim[kRtcName], words.name.data(), words.name.size());
  if (IsPaid(pps.rtc)) PutNumber(line, kClaim[kPayment], &pps, Field("PPS-COMPOSITE-RATE"));
  PutField(line, kClaim[kVersion], pps.calc_version);
}

// ---- The same line with every column's place, width and kind known at
// compile time, for records whose shown bytes are all printable (which the
// line checks let through): the blank line is one fixed-size copy, a text
// field one store of its width, a number the field's integer digits in one
// word with the leading zeros turned to spaces in the register, then the
// point and the decimals. Anything else goes the general way above.
namespace fast {

struct Span {
  std::size_t at;
  std::size_t bytes;
};

// The bytes of a record that a detail line shows.
constexpr Span kBillShown[] = {
    {offsetof(BillRecord, cond_code), sizeof BillRecord::cond_code},
    {offsetof(BillRecord, rev_code), sizeof BillRecord::rev_code},
    {offsetof(BillRecord, height), sizeof BillRecord::height},
    {offsetof(BillRecord, weight), sizeof BillRecord::weight},
    {offsetof(BillRecord, thru_date), sizeof BillRecord::thru_date},
    {offsetof(BillRecord, birth_date), sizeof BillRecord::birth_date},
    {offsetof(BillRecord, msa_code), sizeof BillRecord::msa_code},
    {offsetof(BillRecord, cbsa_code), sizeof BillRecord::cbsa_code},
    {offsetof(BillRecord, special_pmt_ind), sizeof BillRecord::special_pmt_ind},
    {offsetof(BillRecord, provider_type), sizeof BillRecord::provider_type},
    {offsetof(BillRecord, special_wage_index), sizeof BillRecord::special_wage_index},
};
constexpr Span kPpsShown[] = {
    {offsetof(PpsRecord, rtc), sizeof PpsRecord::rtc},
    {offsetof(PpsRecord, composite_rate), sizeof PpsRecord::composite_rate},
    {offsetof(PpsRecord, calc_version), sizeof PpsRecord::calc_version},
};

// The shown bytes as 16-byte chunks inside the record, each with the mask
// of its shown bytes.
struct Chunks {
  std::size_t at[8] = {};
  std::uint32_t mask[8] = {};
  std::size_t count = 0;
};
template <std::size_t kSize, std::size_t kSpans>
constexpr Chunks ShownChunks(const Span (&spans)[kSpans]) {
  static_assert(kSize >= 16);
  bool shown[kSize] = {};
  for (const Span& span : spans)
    for (std::size_t i = 0; i < span.bytes; ++i) shown[span.at + i] = true;
  Chunks chunks;
  for (std::size_t i = 0; i < kSize; ++i) {
    if (!shown[i]) continue;
    const std::size_t at = i + 16 <= kSize ? i : kSize - 16;
    std::uint32_t mask = 0;
    for (std::size_t k = 0; k < 16; ++k) {
      if (shown[at + k]) mask |= std::uint32_t{1} << k;
      shown[at + k] = false;
    }
    chunks.at[chunks.count] = at;
    chunks.mask[chunks.count] = mask;
    chunks.count += 1;
  }
  return chunks;
}
constexpr Chunks kBillChunks = ShownChunks<sizeof(BillRecord)>(kBillShown);
constexpr Chunks kPpsChunks = ShownChunks<sizeof(PpsRecord)>(kPpsShown);
static_assert(kBillChunks.count <= 8 && kPpsChunks.count <= 8);

#if ZK_USE_SSE2
// The shown bytes of chunk kI that are not printable ASCII, as bits: a
// byte is printable when one more than it is above the space as a signed
// byte (0x7F and every byte above it become negative or zero).
template <const Chunks& kChunks, std::size_t kI>
inline std::uint32_t OddBits(const char* record) {
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(record + kChunks.at[kI]));
  const __m128i printable = _mm_cmpgt_epi8(_mm_add_epi8(chunk, _mm_set1_epi8(1)), _mm_set1_epi8(0x20));
  return ~static_cast<std::uint32_t>(_mm_movemask_epi8(printable)) & kChunks.mask[kI];
}
template <const Chunks& kChunks>
inline std::uint32_t OddBits(const char* record) {
  return [&]<std::size_t... kI>(std::index_sequence<kI...>) {
    return (OddBits<kChunks, kI>(record) | ... | 0u);
  }(std::make_index_sequence<kChunks.count>());
}
#else
// Whether the shown bytes of a record are all printable ASCII, byte by byte.
template <std::size_t kSpans>
inline bool SpansPrintable(const char* record, const Span (&spans)[kSpans]) {
  for (const Span& span : spans)
    for (std::size_t i = 0; i < span.bytes; ++i)
      if (!IsRecordByte(static_cast<unsigned char>(record[span.at + i]))) return false;
  return true;
}
#endif

inline bool ShownPrintable(const BillRecord& bill, const PpsRecord& pps) {
#if ZK_USE_SSE2
  return (OddBits<kBillChunks>(reinterpret_cast<const char*>(&bill)) |
          OddBits<kPpsChunks>(reinterpret_cast<const char*>(&pps))) == 0;
#else
  return SpansPrintable(reinterpret_cast<const char*>(&bill), kBillShown) &&
         SpansPrintable(reinterpret_cast<const char*>(&pps), kPpsShown);
#endif
}

// The blank detail line.
constexpr std::array<char, kReportLineBytes> kBlank = [] {
  std::array<char, kReportLineBytes> blank;
  for (char& ch : blank) ch = ' ';
  blank[kReportLineLen] = '\n';
  return blank;
}();

// A text field in its column of the same width.
template <ClaimColumn kC, std::size_t kN>
inline void PutText(char* line, const char (&field)[kN]) {
  static_assert(kClaim[kC].width == kN && !kClaim[kC].right);
  std::memcpy(line + kClaim[kC].offset, field, kN);
}

constexpr std::uint64_t kZeros = 0x3030303030303030u;
constexpr std::uint64_t kSpaces = 0x2020202020202020u;

// A word of digits in memory order with its leading '0' turned to spaces,
// at most the first kMax of them. The mask below the lowest set bit of
// (word ^ zeros) takes in the whole bytes of leading zeros and at most
// the three low bits of the first other digit, which are 0 there as in a
// space; so no count and no shift by a count.
template <std::size_t kMax>
inline std::uint64_t BlankLeadingZeros(std::uint64_t word) {
  static_assert(kMax < 8);
  constexpr std::uint64_t kCap = (std::uint64_t{1} << (8 * kMax)) - 1;
  const std::uint64_t diff = word ^ kZeros;
  const std::uint64_t mask = ((diff & (~diff + 1)) - 1) & kCap;
  return word ^ ((word ^ kSpaces) & mask);
}
template <std::size_t kBytes>
using Word = std::conditional_t<kBytes == 1, std::uint8_t,
             std::conditional_t<kBytes == 2, std::uint16_t,
             std::conditional_t<kBytes <= 4, std::uint32_t, std::uint64_t>>>;

// A number field of digits with kDec implied decimals, right-aligned in
// its column as DecimalText writes it. False, with nothing written, when
// the field is not all digits.
template <ClaimColumn kC, std::size_t kDec, std::size_t kN>
inline bool PutDecimal(char* line, const char (&field)[kN]) {
  constexpr std::size_t kInt = kN - kDec;
  static_assert(kDec >= 1 && kInt >= 1 && kInt <= 8 && kClaim[kC].right);
  constexpr std::size_t kEnd = kClaim[kC].offset + kClaim[kC].width;
  static_assert(kInt + 1 + kDec <= kClaim[kC].width);
  constexpr std::size_t kAt = kEnd - (kInt + 1 + kDec);
  using W = Word<kInt>;
  static_assert(sizeof(W) <= kN && sizeof(W) <= kInt + 1 + kDec);  // reads and writes stay in place
  if (!AllDigits(field)) return false;
  W digits;
  std::memcpy(&digits, field, sizeof digits);
  const W text = static_cast<W>(BlankLeadingZeros<kInt - 1>(digits));
  std::memcpy(line + kAt, &text, sizeof text);
  line[kAt + kInt] = '.';
  std::memcpy(line + kAt + kInt + 1, field + kInt, kDec);
  return true;
}

// The line number right-aligned in its column. False, with nothing
// written, from 10^8 on.
inline bool PutLineNumber(char* line, std::uint64_t line_no) {
  constexpr std::size_t kEnd = kClaim[kLine].offset + kClaim[kLine].width;
  static_assert(kClaim[kLine].right && kClaim[kLine].width >= 8);
  if (line_no >= 100000000) return false;
  const std::uint64_t text = BlankLeadingZeros<7>(EightDigitsWord(static_cast<std::uint32_t>(line_no)));
  std::memcpy(line + kEnd - 8, &text, 8);
  return true;
}

// The return code's name in its column, padded with spaces, per bucket.
constexpr std::size_t kNameWidth = kClaim[kRtcName].width;
constexpr std::array<std::array<char, kNameWidth>, kCodeBuckets> kPaddedNames = [] {
  std::array<std::array<char, kNameWidth>, kCodeBuckets> table;
  for (std::size_t bucket = 0; bucket < kCodeBuckets; ++bucket) {
    const std::string_view name = kCodeWords[bucket].name;
    for (std::size_t i = 0; i < kNameWidth; ++i) table[bucket][i] = i < name.size() ? name[i] : ' ';
  }
  return table;
}();

inline void ClaimLine(char* line, std::uint64_t line_no, const BillRecord& bill, const PpsRecord& pps) {
  std::memcpy(line, kBlank.data(), kReportLineBytes);
  if (!PutLineNumber(line, line_no)) PutCount(line, kClaim[kLine], line_no);
  PutText<kThru>(line, bill.thru_date);
  PutText<kBirth>(line, bill.birth_date);
  PutText<kProvider>(line, bill.provider_type);
  PutText<kMsa>(line, bill.msa_code);
  PutText<kCbsa>(line, bill.cbsa_code);
  PutText<kCond>(line, bill.cond_code);
  PutText<kRev>(line, bill.rev_code);
  static_assert(Field("BILL-HEIGHT").decimals == 2 && Field("BILL-WEIGHT").decimals == 2 &&
                Field("BILL-SPECIAL-WAGE-INDEX").decimals == 4 && Field("PPS-COMPOSITE-RATE").decimals == 2);
  if (!PutDecimal<kHeight, 2>(line, bill.height)) PutNumber(line, kClaim[kHeight], &bill, Field("BILL-HEIGHT"));
  if (!PutDecimal<kWeight, 2>(line, bill.weight)) PutNumber(line, kClaim[kWeight], &bill, Field("BILL-WEIGHT"));
  PutText<kSpecialInd>(line, bill.special_pmt_ind);
  if (!AllChar(bill.special_wage_index, '0') && !PutDecimal<kSpecialIndex, 4>(line, bill.special_wage_index))
    PutNumber(line, kClaim[kSpecialIndex], &bill, Field("BILL-SPECIAL-WAGE-INDEX"));
  PutText<kRtc>(line, pps.rtc);
  std::memcpy(line + kClaim[kRtcName].offset, kPaddedNames[CodeBucket(pps.rtc)].data(), kNameWidth);
  if (IsPaid(pps.rtc) && !PutDecimal<kPayment, 2>(line, pps.composite_rate))
    PutNumber(line, kClaim[kPayment], &pps, Field("PPS-COMPOSITE-RATE"));
  PutText<kVersion>(line, pps.calc_version);
}

}  // namespace fast

}  // namespace

ReportLayout::ReportLayout(std::string_view run_date, std::string_view input_name,
                           std::string_view data_set_label, InputFormat input_format,
                           std::string_view data_set_title, std::uint64_t first_claim_line)
    : input_format_(input_format),
      first_line_(first_claim_line != 0 ? first_claim_line : input_format == InputFormat::kCsv ? 2 : 1) {
  OutBuffer out(2 * kReportLineBytes);
  char* title = NewLine(out, '1');
  Put(title, 1, kTitle);
  std::string data_set = "DATA SET: ";
  if (data_set_label == "sample") {
    data_set += "SAMPLE - PAYMENTS ARE NOT OFFICIAL";
  } else {
    data_set += Upper(data_set_label.substr(0, 40));
  }
  CopyPrintable(data_set.data(), data_set.size(), title + kDataSetOff);
  Put(title, kRunDateOff, "RUN DATE ");
  CopyPrintable(run_date.data(), run_date.size() < 10 ? run_date.size() : 10,
                title + kRunDateOff + 9);
  Put(title, kPageNumberOff - 5, "PAGE");

  char* input = NewLine(out, ' ');
  Put(input, 1, "INPUT: ");
  std::string name = input_name == "-" ? std::string("STANDARD INPUT") : std::string(input_name);
  if (name.size() > kInputTextMax) name = "..." + name.substr(name.size() - (kInputTextMax - 3));
  CopyPrintable(name.data(), name.size(), input + 8);

  const std::string_view lines = out.view();
  title_ = std::string(lines.substr(0, kReportLineBytes));
  input_ = std::string(lines.substr(kReportLineBytes));
  claim_titles_ = ColumnTitles(kClaim);
  totals_titles_ = ColumnTitles(kTotals);
  if (!data_set_title.empty()) {
    const std::string words = "DATA SET " + std::string(data_set_title.substr(0, kReportLineLen - 10));
    for (std::string* titles : {&claim_titles_, &totals_titles_}) CopyPrintable(words.data(), words.size(), titles->data() + 1);
  }
}

std::size_t ReportLayout::MaxBytes(std::size_t lines) {
  const std::size_t pages = lines / kDetailLinesPerPage + 1;
  return (lines + pages * kHeadingLines) * kReportLineBytes;
}

void ReportLayout::AppendHeading(std::uint64_t page, bool totals, OutBuffer& out) const {
  char* title = out.Extend(kReportLineBytes);
  std::memcpy(title, title_.data(), kReportLineBytes);
  char number[kMaxCountText];
  PutRight(title + kPageNumberOff, kPageNumberWidth, number, CountText(page, number));
  out.Append(input_);
  out.Append(totals ? totals_titles_ : claim_titles_);
}

void ReportLayout::HeadingIfDue(std::uint64_t line_no, OutBuffer& out) const {
  const std::uint64_t index = line_no - first_line_;
  if (index % kDetailLinesPerPage == 0) AppendHeading(index / kDetailLinesPerPage + 1, false, out);
}

void ReportLayout::AppendClaim(std::uint64_t line_no, const BillRecord& bill, const PpsRecord& pps,
                               OutBuffer& out) const {
  HeadingIfDue(line_no, out);
  char* line = out.Extend(kReportLineBytes);
  if (fast::ShownPrintable(bill, pps)) {
    fast::ClaimLine(line, line_no, bill, pps);
  } else {
    PlainClaimLine(line, line_no, bill, pps);
  }
}

void ReportLayout::AppendRejected(std::uint64_t line_no, const LineVerdict& verdict,
                                  std::uint64_t length, OutBuffer& out) const {
  HeadingIfDue(line_no, out);
  char* line = NewLine(out, ' ');
  PutCount(line, kClaim[kLine], line_no);
  const std::size_t at = kClaim[kThru].offset;
  Put(line, at, kRejected);
  char reason[kMaxRejectReason];
  const std::size_t n = RejectReasonText(verdict, length, reason);
  static_assert(kClaim[kThru].offset + kRejected.size() + kMaxRejectReason <= kReportLineLen);
  std::memcpy(line + at + kRejected.size(), reason, n);
}

void ReportLayout::AppendSkipped(std::uint64_t line_no, OutBuffer& out) const {
  HeadingIfDue(line_no, out);
  char* line = NewLine(out, ' ');
  PutCount(line, kClaim[kLine], line_no);
  Put(line, kClaim[kThru].offset, kSkipped);
}

std::string ReportLayout::Totals(const Tally& tally) const {
  // Rows: every bucket at most, a blank and six summary lines; headings
  // on each page.
  constexpr std::size_t kMaxRows = kCodeBuckets + 7;
  OutBuffer out(MaxBytes(kMaxRows) + kHeadingLines * kReportLineBytes);
  const std::uint64_t lines = tally.LineCount();
  std::uint64_t page = lines == 0 ? 1 : (lines - 1) / kDetailLinesPerPage + 2;
  int row_on_page = kDetailLinesPerPage;  // forces the first heading
  auto row = [&]() {
    if (row_on_page == kDetailLinesPerPage) {
      AppendHeading(page++, true, out);
      row_on_page = 0;
    }
    ++row_on_page;
    return NewLine(out, ' ');
  };
  auto put_paid = [](char* line, Cents cents) {
    char text[kMaxCentsText];
    PutColumn(line, kTotals[kPaid], text, CentsText(cents, text));
  };

  const auto& words = CodeWordTable();
  for (int bucket = 0; bucket < kCodeBuckets; ++bucket) {
    if (tally.claims[bucket] == 0) continue;
    char* line = row();
    if (bucket == kOtherCode) {
      Put(line, kTotals[kCode].offset, "??");
    } else {
      line[kTotals[kCode].offset] = static_cast<char>('0' + bucket / 10);
      line[kTotals[kCode].offset + 1] = static_cast<char>('0' + bucket % 10);
    }
    PutColumn(line, kTotals[kName], words[bucket].name.data(), words[bucket].name.size());
    PutColumn(line, kTotals[kMeaning], words[bucket].meaning.data(), words[bucket].meaning.size());
    PutCount(line, kTotals[kClaims], tally.claims[bucket]);
    if (bucket < 50) put_paid(line, tally.paid_cents[bucket]);
  }
  row();
  auto summary = [&](std::string_view label, std::uint64_t count) {
    char* line = row();
    Put(line, kTotals[kName].offset, label);
    PutCount(line, kTotals[kClaims], count);
    return line;
  };
  summary("CLAIMS PRICED", tally.ClaimCount());
  put_paid(summary("CLAIMS PAID (RETURN CODES BELOW 50)", tally.PaidCount()), tally.PaidCents());
  if (input_format_ == InputFormat::kCsv) {
    summary("LINES REJECTED: CELLS THAT DO NOT FIT A CLAIM", tally.bad_cell);
    summary("LINES REJECTED: BYTES A CLAIM RECORD CANNOT HOLD", tally.bad_byte);
    if (tally.skipped > 0) summary("LINES SKIPPED: EMPTY ROWS, NOT PRICED", tally.skipped);
    summary("LINES READ AFTER THE HEADER LINE", lines);
  } else {
    summary("LINES REJECTED: WRONG LENGTH", tally.wrong_length);
    summary("LINES REJECTED: BYTES A CLAIM RECORD CANNOT HOLD", tally.bad_byte);
    summary("LINES READ", lines);
  }
  return std::string(out.view());
}

}  // namespace zk::batch
