#include "batch/machine_output.h"

#include <bit>
#include <cstring>
#include <utility>

#include "base/code_paths.h"

#if ZK_USE_SSE2
#include <emmintrin.h>
#endif

#include "batch/field_text.h"
#include "batch/line_splitter.h"
#include "batch/reject_reason.h"
#include "batch/tally.h"
#include "base/load_store.h"
#include "base/printable.h"
#include "pricing/decimal_text.h"
#include "pricing/digits.h"
#include "pricing/field_catalogue.h"
#include "pricing/return_codes.h"

namespace zk::batch {

namespace {

// Every field but the spares, in record order: the claim's, then the
// result's, with the return code's name after the return code.
constexpr auto& kBillColumns = kFieldsWhere<FieldRecord::kBill, IsNamedField>;
constexpr auto& kPpsColumns = kFieldsWhere<FieldRecord::kPps, IsNamedField>;
static_assert(kPpsColumns[0]->name == "PPS-RTC", "the return code's name follows the first result column");

constexpr std::string_view kLeadNames[] = {"line", "status", "reason"};
constexpr std::string_view kRtcNameName = "pps_rtc_name";
constexpr std::size_t kMaxRtcName = 18;

// A field quoted with every quote doubled, and its comma.
constexpr std::size_t QuotedMax(std::size_t width) { return 2 * width + 3; }

constexpr std::size_t CsvMaxLine() {
  std::size_t bytes = kMaxCountText + 1 + sizeof("rejected") + QuotedMax(kMaxRejectReason);
  for (const FieldInfo* field : kBillColumns) bytes += QuotedMax(field->width);
  for (const FieldInfo* field : kPpsColumns) bytes += QuotedMax(field->width);
  bytes += QuotedMax(kMaxRtcName);
  return bytes + 1;
}

// Whether text must be quoted: it holds a comma, a quote or a line end,
// or starts or ends with a space (which some readers would drop).
bool NeedsQuotes(const char* text, std::size_t size) {
  if (size == 0) return false;
  if (text[0] == ' ' || text[size - 1] == ' ') return true;
  for (std::size_t i = 0; i < size; ++i)
    if (text[i] == ',' || text[i] == '"' || text[i] == '\n' || text[i] == '\r') return true;
  return false;
}

// PutText into a line being written; returns its new end.
char* PutTextAt(const char* text, std::size_t size, char* dst) {
  if (!NeedsQuotes(text, size)) {
    std::memcpy(dst, text, size);
    return dst + size;
  }
  *dst++ = '"';
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] == '"') *dst++ = '"';
    *dst++ = text[i];
  }
  *dst++ = '"';
  return dst;
}

void PutText(const char* text, std::size_t size, OutBuffer& out) {
  if (!NeedsQuotes(text, size)) return out.Append(text, size);
  out.Push('"');
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] == '"') out.Push('"');
    out.Push(text[i]);
  }
  out.Push('"');
}

std::string_view CodeName(const char* code2) {
  const ReturnCodeInfo* info = FindReturnCode(code2);
  return info ? info->name : std::string_view();
}

// ---- A priced claim's CSV line, field by field with each field's width,
// decimals and kind known at compile time. The line is written with
// fixed-size stores that may run past the field (the next field's stores,
// or the slack after the line, take the extra bytes), in the output buffer
// itself when it has room for that slack. A plain line (below) is written
// from the records' own words; any other line by the byte classes of both
// records, copied side by side into a buffer with room after them so that
// every field is read in whole 8-byte words. There a field that needs more
// than the common cases (a byte that may need quoting, a number field that
// is neither digits nor spaces) goes the general way above.
namespace fast {

constexpr std::size_t kPpsAt = sizeof(BillRecord);
constexpr std::size_t kRecordsSize = sizeof(BillRecord) + sizeof(PpsRecord);
constexpr std::size_t kSlack = 48;  // reads and stores past the end: at most 2 x 16 + 8 bytes
constexpr std::uint64_t kOnes = 0x0101010101010101u;

// Three classes of every byte of both records, one bit a byte in record
// order: digits, spaces, and bytes that may need quoting (every byte below
// '-' but the space, which takes in the comma, the quote and the line
// ends, and every byte above 0x7F; a field with one goes the general way,
// which decides exactly). Made 16 bytes at a time; a field's test is then
// a mask over its bits.
constexpr std::size_t kClassWords = (kRecordsSize + 63) / 64;
static_assert(kClassWords * 64 <= kRecordsSize + kSlack, "the classes read only the buffer");
struct ByteClasses {
  std::uint64_t digit[kClassWords] = {};
  std::uint64_t space[kClassWords] = {};
  std::uint64_t odd[kClassWords] = {};
};

#if ZK_USE_SSE2
// The three classes of 16 bytes, at their place in the words.
template <std::size_t kChunk>
inline void ClassifyChunk(const char* rec, ByteClasses& classes) {
  constexpr unsigned kShift = 16 * (kChunk % 4);
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rec + 16 * kChunk));
  const __m128i is_space = _mm_cmpeq_epi8(chunk, _mm_set1_epi8(' '));
  // Signed compares: a byte above 0x7F is below every printable one.
  const __m128i is_digit =
      _mm_and_si128(_mm_cmpgt_epi8(chunk, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(chunk, _mm_set1_epi8('9' + 1)));
  const __m128i is_odd = _mm_andnot_si128(is_space, _mm_cmplt_epi8(chunk, _mm_set1_epi8('-')));
  auto bits = [](__m128i m) { return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(m))} << kShift; };
  classes.digit[kChunk / 4] |= bits(is_digit);
  classes.space[kChunk / 4] |= bits(is_space);
  classes.odd[kChunk / 4] |= bits(is_odd);
}
#endif

inline void Classify(const char* rec, ByteClasses& classes) {
#if ZK_USE_SSE2
  [&]<std::size_t... kChunk>(std::index_sequence<kChunk...>) {
    (ClassifyChunk<kChunk>(rec, classes), ...);
  }(std::make_index_sequence<(kRecordsSize + 15) / 16>());
#else
  for (std::size_t i = 0; i < kRecordsSize; ++i) {
    const auto byte = static_cast<unsigned char>(rec[i]);
    const std::uint64_t bit = std::uint64_t{1} << (i % 64);
    if (byte >= '0' && byte <= '9') classes.digit[i / 64] |= bit;
    if (byte == ' ') classes.space[i / 64] |= bit;
    if ((byte < '-' && byte != ' ') || byte > 0x7F) classes.odd[i / 64] |= bit;
  }
#endif
}

// Whether every (some) bit of [kAt, kAt + kN) is set.
template <std::size_t kAt, std::size_t kN>
inline bool AllSet(const std::uint64_t* bits) {
  static_assert(kN >= 1 && kN <= 64);
  constexpr std::size_t kWord = kAt / 64, kShift = kAt % 64;
  if constexpr (kShift + kN <= 64) {
    constexpr std::uint64_t kMask = (kN == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << kN) - 1) << kShift;
    return (bits[kWord] & kMask) == kMask;
  } else {
    constexpr std::uint64_t kLow = ~std::uint64_t{0} << kShift;
    constexpr std::uint64_t kHigh = (std::uint64_t{1} << (kShift + kN - 64)) - 1;
    return (bits[kWord] & kLow) == kLow && (bits[kWord + 1] & kHigh) == kHigh;
  }
}
template <std::size_t kAt, std::size_t kN>
inline bool AnySet(const std::uint64_t* bits) {
  constexpr std::size_t kWord = kAt / 64, kShift = kAt % 64;
  if constexpr (kShift + kN <= 64) {
    constexpr std::uint64_t kMask = (kN == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << kN) - 1) << kShift;
    return (bits[kWord] & kMask) != 0;
  } else {
    constexpr std::uint64_t kLow = ~std::uint64_t{0} << kShift;
    constexpr std::uint64_t kHigh = (std::uint64_t{1} << (kShift + kN - 64)) - 1;
    return ((bits[kWord] & kLow) | (bits[kWord + 1] & kHigh)) != 0;
  }
}

// kN bytes from src to dst in 16-byte stores (up to 15 bytes past them written).
template <std::size_t kN>
inline void CopyRun(char* dst, const char* src) {
  for (std::size_t i = 0; i < kN; i += 16) std::memcpy(dst + i, src + i, 16);
}

// The number of leading '0' among the first kN bytes (kN >= 1).
template <std::size_t kN>
inline std::size_t LeadingZeros(const char* digits) {
  for (std::size_t at = 0; at < kN; at += 8) {
    const std::uint64_t diff = Load8(digits + at) ^ (kOnes * '0');
    if (diff != 0) {
      const std::size_t zeros = at + static_cast<std::size_t>(std::countr_zero(diff)) / 8;
      return zeros < kN ? zeros : kN;
    }
  }
  return kN;
}

// Whether characters of a number field that are not all digits still
// read as a number: digits and one point ("1234567.5").
inline bool SpellsANumber(const char* p, std::size_t n) {
  DecimalParts number;
  return SplitDecimal(std::string_view(p, n), number);
}

template <const auto& kColumns, std::size_t kI>
inline char* PutColumn(const char* rec, const ByteClasses& classes, char* dst) {
  constexpr const FieldInfo& kF = *kColumns[kI];
  constexpr std::size_t kW = kF.width;
  constexpr std::size_t kAt = (kF.record == FieldRecord::kBill ? 0 : kPpsAt) + kF.offset;
  const char* field = rec + kAt;
  *dst++ = ',';
  if constexpr (kF.kind == FieldKind::kNumber) {
    static_assert(kW >= 1 && kW <= kMaxNumberWidth && kF.decimals <= kW);
    constexpr std::size_t kInt = kW - kF.decimals;
    constexpr std::size_t kDec = kF.decimals;
    if (AllSet<kAt, kW>(classes.digit)) {
      if constexpr (kInt == 0) {
        *dst++ = '0';
      } else {
        // Integer digits without leading zeros, at least one.
        const std::size_t first = kInt == 1 ? 0 : LeadingZeros<kInt - 1>(field);
        CopyRun<kInt>(dst, field + first);
        dst += kInt - first;
      }
      if constexpr (kDec > 0) {
        *dst = '.';
        CopyRun<kDec>(dst + 1, field + kInt);
        dst += kDec + 1;
      }
      return dst;
    }
    if (AllSet<kAt, kW>(classes.space)) return dst;
    if (SpellsANumber(field, kW)) {
      *dst = kCsvAsItStands;
      CopyRun<kW>(dst + 1, field);
      return dst + kW + 1;
    }
  }
  if (AnySet<kAt, kW>(classes.odd)) return PutTextAt(field, kW, dst);
  if (AnySet<kAt, 1>(classes.space) || AnySet<kAt + kW - 1, 1>(classes.space)) {  // quoted, no quote inside to double
    *dst = '"';
    CopyRun<kW>(dst + 1, field);
    dst[kW + 1] = '"';
    return dst + kW + 2;
  }
  CopyRun<kW>(dst, field);
  return dst + kW;
}

// 1, 2, ..., n - 1: every column but the first.
template <std::size_t kN>
constexpr auto Tail() {
  return []<std::size_t... kI>(std::index_sequence<kI...>) { return std::index_sequence<(kI + 1)...>(); }(
      std::make_index_sequence<kN - 1>());
}
template <std::size_t kN>
using TailSequence = decltype(Tail<kN>());

template <const auto& kColumns, std::size_t... kI>
inline char* PutColumns(const char* rec, const ByteClasses& classes, char* dst, std::index_sequence<kI...>) {
  ((dst = PutColumn<kColumns, kI>(rec, classes, dst)), ...);
  return dst;
}

// The return code's name, by the code's two digits; spaces and other
// bytes go the general way.
constexpr std::size_t kNameSlot = 32;
static_assert(kMaxRtcName <= kNameSlot);
struct NameTable {
  char text[100][kNameSlot] = {};
  std::uint8_t len[100] = {};
};
constexpr NameTable kNames = [] {
  NameTable table;
  for (const ReturnCodeInfo& info : kReturnCodes) {
    if (!IsDigit(info.code[0]) || !IsDigit(info.code[1])) continue;
    const int at = (info.code[0] - '0') * 10 + (info.code[1] - '0');
    for (std::size_t i = 0; i < info.name.size(); ++i) table.text[at][i] = info.name[i];
    table.len[at] = static_cast<std::uint8_t>(info.name.size());
  }
  return table;
}();

inline char* PutCodeName(const char* code2, char* dst) {
  *dst++ = ',';
  const auto d0 = static_cast<unsigned char>(code2[0] - '0');
  const auto d1 = static_cast<unsigned char>(code2[1] - '0');
  if (d0 <= 9 && d1 <= 9) {
    const int at = d0 * 10 + d1;
    std::memcpy(dst, kNames.text[at], 16);
    std::memcpy(dst + 16, kNames.text[at] + 16, 16);
    return dst + kNames.len[at];
  }
  const std::string_view name = CodeName(code2);
  if (!name.empty()) std::memcpy(dst, name.data(), name.size());  // an unknown code has no name, and no data pointer
  return dst + name.size();
}

// ---- A plain line: every byte of a number column a digit or a space,
// and no byte of a text column one that may need quoting. One pass of
// 16-byte compares against per-place ranges made from the columns at
// compile time tells; the columns are then written from their own words
// alone, with no classes: whether a number is digits, spaces or both is
// one test of its bytes' bit 4, its integer digits without their leading
// zeros go in one store, its point and decimals in another.

// The bytes a place may hold besides the space: a number's digits; a
// text's '-' to 0x7F (below '-' are the comma, the quote and the line
// ends; those and the bytes above 0x7F go the general way, which decides
// exactly); outside the columns, anything. As a sum and a limit: the
// place holds one of them when the byte plus `add` (mod 256) is at most
// `limit`.
struct PlainRanges {
  unsigned char add[kRecordsSize + kSlack];
  unsigned char limit[kRecordsSize + kSlack];
};

template <const auto& kColumns>
constexpr void AddRanges(PlainRanges& ranges) {
  for (const FieldInfo* field : kColumns) {
    const std::size_t at = (field->record == FieldRecord::kBill ? 0 : kPpsAt) + field->offset;
    const bool number = field->kind == FieldKind::kNumber;
    for (std::size_t i = 0; i < field->width; ++i) {
      ranges.add[at + i] = static_cast<unsigned char>(256 - (number ? '0' : '-'));
      ranges.limit[at + i] = number ? '9' - '0' : 0x7F - '-';
    }
  }
}

constexpr PlainRanges kPlainRanges = [] {
  PlainRanges ranges{};
  for (std::size_t i = 0; i < kRecordsSize + kSlack; ++i) ranges.limit[i] = 0xFF;
  AddRanges<kBillColumns>(ranges);
  AddRanges<kPpsColumns>(ranges);
  return ranges;
}();

// Whether the line of these records is plain.
inline bool IsPlain(const BillRecord& bill, const PpsRecord& pps) {
  const char* records[] = {reinterpret_cast<const char*>(&bill), reinterpret_cast<const char*>(&pps)};
#if ZK_USE_SSE2
  const __m128i space = _mm_set1_epi8(' ');
  __m128i bad = _mm_setzero_si128();
  // 16 bytes of a record, its last 16 overlapping the 16 before them;
  // `at` is their place in both records side by side.
  auto step = [&](const char* src, std::size_t at) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i add = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPlainRanges.add + at));
    const __m128i limit = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPlainRanges.limit + at));
    const __m128i over = _mm_subs_epu8(_mm_add_epi8(chunk, add), limit);  // not zero: out of the range
    bad = _mm_or_si128(bad, _mm_andnot_si128(_mm_cmpeq_epi8(chunk, space), over));
  };
  auto record = [&]<std::size_t kBase, std::size_t kSize>(const char* src) {
    static_assert(kSize >= 16);
    [&]<std::size_t... kK>(std::index_sequence<kK...>) {
      constexpr auto from = [](std::size_t k) { return 16 * k + 16 <= kSize ? 16 * k : kSize - 16; };
      (step(src + from(kK), kBase + from(kK)), ...);
    }(std::make_index_sequence<(kSize + 15) / 16>());
  };
  record.template operator()<0, sizeof(BillRecord)>(records[0]);
  record.template operator()<kPpsAt, sizeof(PpsRecord)>(records[1]);
  return _mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) == 0xFFFF;
#else
  bool plain = true;
  for (std::size_t i = 0; i < kRecordsSize; ++i) {
    const auto byte = static_cast<unsigned char>(i < kPpsAt ? records[0][i] : records[1][i - kPpsAt]);
    plain &= byte == ' ' || static_cast<unsigned char>(byte + kPlainRanges.add[i]) <= kPlainRanges.limit[i];
  }
  return plain;
#endif
}

template <std::size_t kBytes>
constexpr std::uint64_t kLowBytes = kBytes >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * kBytes)) - 1;

// The 8 bytes at kAt of a record of kSize bytes, the first in the
// low-order byte; near the record's end, the bytes past it are zeros.
// Never a byte outside the record is read.
template <std::size_t kAt, std::size_t kSize>
inline std::uint64_t LoadIn(const char* record) {
  static_assert(kSize >= 8 && kAt < kSize);
  if constexpr (kAt + 8 <= kSize) {
    return Load8(record + kAt);
  } else {
    return Load8(record + kSize - 8) >> (8 * (kAt + 8 - kSize));
  }
}

// The kW bytes at kAt of the record to dst, in words: up to 8 bytes after
// them are written too.
template <std::size_t kAt, std::size_t kW, std::size_t kSize>
inline void CopyField(const char* record, char* dst) {
  static_assert(kW >= 1 && kW <= 16);
  Store8(dst, LoadIn<kAt, kSize>(record));
  if constexpr (kW > 8) Store8(dst + kW - 8, LoadIn<kAt + kW - 8, kSize>(record));
}

// A text of a plain line (no quote to double), quoted when it starts or
// ends with a space.
template <std::size_t kAt, std::size_t kW, std::size_t kSize>
inline char* PutPlainText(const char* record, char* dst) {
  dst[0] = ',';
  if (record[kAt] == ' ' || record[kAt + kW - 1] == ' ') {
    dst[1] = '"';
    CopyField<kAt, kW, kSize>(record, dst + 2);
    dst[2 + kW] = '"';
    return dst + 3 + kW;
  }
  CopyField<kAt, kW, kSize>(record, dst + 1);
  return dst + 1 + kW;
}

template <const auto& kColumns, std::size_t kI>
inline char* PutPlainColumn(const char* record, char* dst) {
  constexpr const FieldInfo& kF = *kColumns[kI];
  constexpr std::size_t kW = kF.width;
  constexpr std::size_t kAt = kF.offset;
  constexpr std::size_t kSize = RecordSize(kF.record);
  if constexpr (kF.kind != FieldKind::kNumber) {
    return PutPlainText<kAt, kW, kSize>(record, dst);
  } else {
    constexpr std::size_t kInt = kW - kF.decimals;
    constexpr std::size_t kDec = kF.decimals;
    static_assert(kW <= 16 && kInt >= 1 && kInt <= 8 && kDec + 1 <= 8, "a number's parts fit a word each");
    // A digit has bit 4 set, a space clear: all set, digits; none set,
    // spaces; else the field is written as it stands.
    constexpr std::uint64_t kBit4 = kOnes * 0x10 & kLowBytes<kW < 8 ? kW : 8>;
    const std::uint64_t word = LoadIn<kAt, kSize>(record);
    std::uint64_t all = word & kBit4, any = all;
    if constexpr (kW > 8) {
      const std::uint64_t tail = LoadIn<kAt + kW - 8, kSize>(record) & kBit4;
      all &= tail;
      any |= tail;
    }
    dst[0] = ',';
    if (all != kBit4) [[unlikely]] {  // laid out apart: most numbers are digits
      return any == 0 ? dst + 1 : PutPlainText<kAt, kW, kSize>(record, dst);
    }
    // The integer digits without their leading zeros, at most all but
    // the last: the whole bytes below the lowest set bit of the word XOR
    // zeros, with the last digit's low bit forced on. They are stored
    // after the comma from a word loaded at the first digit kept (or the
    // word shifted, near the record's end); then the decimals, from a word
    // loaded at the last integer digit, which the point replaces. Bytes
    // stored past a part are overwritten by the next part or column.
    if constexpr (kInt == 1) {
      Store8(dst + 1, word);
      dst += 2;
    } else {
      const std::size_t skip =
          static_cast<unsigned>(std::countr_zero((word ^ (kOnes * '0')) | (std::uint64_t{1} << (8 * (kInt - 1))))) / 8;
      if constexpr (kAt + kInt - 1 + 8 <= kSize) {
        Store8(dst + 1, Load8(record + kAt + skip));
      } else {
        Store8(dst + 1, word >> (8 * skip));
      }
      dst += 1 + kInt - skip;
    }
    if constexpr (kDec > 0) {
      Store8(dst, (LoadIn<kAt + kInt - 1, kSize>(record) & ~std::uint64_t{0xFF}) | '.');
      dst += kDec + 1;
    }
    return dst;
  }
}

template <const auto& kColumns, std::size_t... kI>
inline char* PutPlainColumns(const char* rec, char* dst, std::index_sequence<kI...>) {
  ((dst = PutPlainColumn<kColumns, kI>(rec, dst)), ...);
  return dst;
}

// The columns of any line, plain or not, the general way.
[[gnu::noinline]] char* PutAnyColumns(const BillRecord& bill, const PpsRecord& pps, char* dst) {
  char rec[kRecordsSize + kSlack];
  std::memcpy(rec, &bill, sizeof bill);
  std::memcpy(rec + kPpsAt, &pps, sizeof pps);
  std::memset(rec + kRecordsSize, 0, kSlack);
  ByteClasses classes;
  Classify(rec, classes);
  dst = PutColumns<kBillColumns>(rec, classes, dst, std::make_index_sequence<kBillColumns.size()>());
  dst = PutColumn<kPpsColumns, 0>(rec, classes, dst);
  dst = PutCodeName(pps.rtc, dst);
  return PutColumns<kPpsColumns>(rec, classes, dst, TailSequence<kPpsColumns.size()>());
}

inline char* PutPlainLineColumns(const BillRecord& bill, const PpsRecord& pps, char* dst) {
  const char* bill_bytes = reinterpret_cast<const char*>(&bill);
  const char* pps_bytes = reinterpret_cast<const char*>(&pps);
  dst = PutPlainColumns<kBillColumns>(bill_bytes, dst, std::make_index_sequence<kBillColumns.size()>());
  dst = PutPlainColumn<kPpsColumns, 0>(pps_bytes, dst);
  dst = PutCodeName(pps.rtc, dst);
  return PutPlainColumns<kPpsColumns>(pps_bytes, dst, TailSequence<kPpsColumns.size()>());
}

// The line number and the status; CountText from 10^8 on.
inline char* PutLead(std::uint64_t line_no, char* dst) {
  if (line_no < 100000000) {
    const std::uint64_t word = EightDigitsWord(static_cast<std::uint32_t>(line_no));
    const auto skip = static_cast<unsigned>(std::countr_zero((word ^ (kOnes * '0')) | (std::uint64_t{1} << 56))) & ~7u;
    Store8(dst, word >> skip);
    dst += 8 - skip / 8;
  } else {
    dst += CountText(line_no, dst);
  }
  std::memcpy(dst, ",priced,", 8);
  return dst + 8;  // and the empty reason
}

}  // namespace fast

}  // namespace

std::string CsvDataSetComment(std::string_view label, const std::string& title) {
  if (title.empty()) return {};
  return "# data set: " + title + (label == "official" ? "" : "; Sample reference data: payments are not official") +
         "\n";
}

std::string CsvHeader() {
  std::string header;
  for (std::string_view name : kLeadNames) header.append(name).push_back(',');
  header.pop_back();
  for (const FieldInfo* field : kBillColumns) header.append(",").append(field->column);
  for (const FieldInfo* field : kPpsColumns) {
    header.append(",").append(field->column);
    if (field == kPpsColumns[0]) header.append(",").append(kRtcNameName);
  }
  header.push_back('\n');
  return header;
}

std::size_t MachineFormatter::MaxLineBytes() const {
  return format_ == MachineFormat::kRecords ? kRecordsLineLen + 1 : CsvMaxLine();
}

void MachineFormatter::AppendClaim(std::uint64_t line_no, const BillRecord& bill,
                                   const PpsRecord& pps, OutBuffer& out) const {
  if (format_ == MachineFormat::kRecords) {
    char* line = out.Extend(kRecordsLineLen + 1);
    std::memcpy(line, &bill, sizeof bill);
    std::memcpy(line + sizeof bill, &pps, sizeof pps);
    line[kRecordsLineLen] = '\n';
    return;
  }
  // Straight into the output when it has room for the stores past the
  // line's end too (always but, perhaps, for a chunk's last lines).
  static constexpr std::size_t kLineMax = CsvMaxLine();
  char spare[kLineMax + fast::kSlack];
  const bool direct = out.capacity() - out.size() >= kLineMax + fast::kSlack;
  char* const line = direct ? out.End() : spare;
  char* dst = fast::PutLead(line_no, line);
  dst = fast::IsPlain(bill, pps) ? fast::PutPlainLineColumns(bill, pps, dst) : fast::PutAnyColumns(bill, pps, dst);
  *dst++ = '\n';
  const auto size = static_cast<std::size_t>(dst - line);
  if (direct) {
    out.Extend(size);
  } else {
    out.Append(line, size);
  }
}

void MachineFormatter::AppendRejected(std::uint64_t line_no, const char* text, std::size_t stored,
                                      std::uint64_t length, const LineVerdict& verdict,
                                      OutBuffer& out) const {
  char reason[kMaxRejectReason];
  const std::size_t reason_len = RejectReasonText(verdict, length, reason);
  char number[kMaxCountText];
  const std::size_t number_len = CountText(line_no, number);
  if (format_ == MachineFormat::kRecords) {
    char* line = out.Extend(kRecordsLineLen + 1);
    std::memset(line, ' ', kRecordsLineLen);
    const std::size_t echo = stored < ZK_BILL_RECORD_SIZE ? stored : ZK_BILL_RECORD_SIZE;
    CopyPrintable(text, echo, line);
    char* result = line + ZK_BILL_RECORD_SIZE;
    std::memcpy(result, kRejectedMark, 2);
    std::size_t at = 2;
    auto put = [&](const char* part, std::size_t size) {
      std::memcpy(result + at, part, size);
      at += size;
    };
    put(" LINE ", 6);
    put(number, number_len);
    put(" REJECTED: ", 11);
    put(reason, reason_len);
    static_assert(2 + 6 + kMaxLineDigits + 11 + kMaxRejectReason <= ZK_PPS_RECORD_SIZE);
    line[kRecordsLineLen] = '\n';
    return;
  }
  out.Append(number, number_len);
  out.Append(",rejected,");
  PutText(reason, reason_len, out);
  constexpr std::size_t kEmptyFields = kBillColumns.size() + kPpsColumns.size() + 1;
  char* commas = out.Extend(kEmptyFields);
  std::memset(commas, ',', kEmptyFields);
  out.Push('\n');
}

}  // namespace zk::batch
