// The catalogue of the fields of the claim record (BillRecord) and the
// result record (PpsRecord): one entry per field, in record order, spares
// included. Every list of fields the programs use -- zkprice's listing of a
// priced claim, the batch's CSV columns and the CSV claims it reads, the
// claim outputs a failed calculator run zeroes -- is derived from these two
// tables; none is written again.
//
// Offsets and widths are taken from the structs of pricing/records.h, which
// asserts them against the macros of include/zkpps.h; the assertions below
// prove that the entries cover each record without gap or overlap, that
// names and columns agree, and that the initial images follow from the
// kinds.
#ifndef ZK_PRICING_FIELD_CATALOGUE_H_
#define ZK_PRICING_FIELD_CATALOGUE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "pricing/records.h"

namespace zk {

enum class FieldRecord : std::uint8_t { kBill, kPps };

enum class FieldKind : std::uint8_t {
  kText,    // characters as they stand (codes, versions, flags; the return
            // code too: two digits, but a code, never a number)
  kNumber,  // display digits with `decimals` implied decimals, no sign
  kDate,    // eight digits CCYYMMDD
  kSpare,   // no meaning; never read
};

// Who gives the field its value.
enum class FieldUse : std::uint8_t {
  kIn,     // the caller; pricing only reads it
  kOut,    // the pricer; what the caller put there is not read
  kInOut,  // read, then overwritten by the pricer
  kNone,   // a spare
};

struct FieldInfo {
  std::string_view name;    // "BILL-THRU-DATE"
  std::string_view column;  // "bill_thru_date": the member with its record's prefix
  FieldRecord record;
  std::uint16_t offset;     // characters from the start of the record
  std::uint16_t width;      // characters
  std::uint8_t decimals;    // implied decimals of a number; 0 for every other kind
  FieldKind kind;
  FieldUse use;
  std::uint8_t listed_at;   // place in the listing of a priced claim, from 1; 0: not listed
};

// The longest number a field may hold: 18 digits fit 64 bits.
inline constexpr std::uint16_t kMaxNumberWidth = 18;

#define ZK_CATALOGUE_FIELD(Rec, rec_id, prefix, member, field_name, field_kind, dec, field_use, listed) \
  FieldInfo {                                                                                          \
    field_name, prefix #member, FieldRecord::rec_id, offsetof(Rec, member), sizeof(Rec::member), dec, \
        FieldKind::field_kind, FieldUse::field_use, listed                                             \
  }
#define ZK_BILL_FIELD(member, ...) ZK_CATALOGUE_FIELD(BillRecord, kBill, "bill_", member, __VA_ARGS__)
#define ZK_PPS_FIELD(member, ...) ZK_CATALOGUE_FIELD(PpsRecord, kPps, "pps_", member, __VA_ARGS__)

// clang-format off
inline constexpr std::array kBillFields{
    //            member               name                       kind     dec  use     listed
    ZK_BILL_FIELD(cond_code,           "BILL-COND-CODE",           kText,   0,  kIn,    0),
    ZK_BILL_FIELD(rev_code,            "BILL-REV-CODE",            kText,   0,  kIn,    0),
    ZK_BILL_FIELD(height,              "BILL-HEIGHT",              kNumber, 2,  kIn,    0),
    ZK_BILL_FIELD(weight,              "BILL-WEIGHT",              kNumber, 2,  kIn,    0),
    ZK_BILL_FIELD(thru_date,           "BILL-THRU-DATE",           kDate,   0,  kIn,    0),
    ZK_BILL_FIELD(birth_date,          "BILL-BIRTH-DATE",          kDate,   0,  kIn,    0),
    ZK_BILL_FIELD(detail_drug_factor,  "BILL-DETAIL-DRUG-FACTOR",  kNumber, 4,  kOut,   21),
    ZK_BILL_FIELD(detail_msa_amount,   "BILL-DETAIL-MSA-AMOUNT",   kNumber, 2,  kOut,   22),
    ZK_BILL_FIELD(detail_cbsa_amount,  "BILL-DETAIL-CBSA-AMOUNT",  kNumber, 2,  kOut,   23),
    ZK_BILL_FIELD(spare1,              "BILL-SPARE1",              kSpare,  0,  kNone,  0),
    ZK_BILL_FIELD(spare2,              "BILL-SPARE2",              kSpare,  0,  kNone,  0),
    ZK_BILL_FIELD(msa_code,            "BILL-MSA-CODE",            kText,   0,  kIn,    0),
    ZK_BILL_FIELD(cbsa_code,           "BILL-CBSA-CODE",           kText,   0,  kIn,    0),
    ZK_BILL_FIELD(special_pmt_ind,     "BILL-SPECIAL-PMT-IND",     kText,   0,  kIn,    0),
    ZK_BILL_FIELD(provider_type,       "BILL-PROVIDER-TYPE",       kText,   0,  kIn,    0),
    ZK_BILL_FIELD(special_wage_index,  "BILL-SPECIAL-WAGE-INDEX",  kNumber, 4,  kIn,    0),
    ZK_BILL_FIELD(facility_rate,       "BILL-FACILITY-RATE",       kNumber, 2,  kInOut, 20),
    ZK_BILL_FIELD(detail_base_rate,    "BILL-DETAIL-BASE-RATE",    kNumber, 2,  kOut,   24),
    ZK_BILL_FIELD(detail_hemo_capd,    "BILL-DETAIL-HEMO-CAPD",    kText,   0,  kOut,   25),
    ZK_BILL_FIELD(detail_age,          "BILL-DETAIL-AGE",          kNumber, 0,  kOut,   26),
    ZK_BILL_FIELD(spare3,              "BILL-SPARE3",              kSpare,  0,  kNone,  0),
    ZK_BILL_FIELD(detail_flag,         "BILL-DETAIL-FLAG",         kText,   0,  kIn,    27),
};

inline constexpr std::array kPpsFields{
    //           member               name                       kind     dec  use     listed
    ZK_PPS_FIELD(rtc,                 "PPS-RTC",                  kText,   0,  kOut,   1),
    ZK_PPS_FIELD(msa_code,            "PPS-MSA-CODE",             kText,   0,  kOut,   5),
    ZK_PPS_FIELD(cbsa_code,           "PPS-CBSA-CODE",            kText,   0,  kOut,   6),
    ZK_PPS_FIELD(wage_adj_rate,       "PPS-WAGE-ADJ-RATE",        kNumber, 2,  kOut,   4),
    ZK_PPS_FIELD(composite_rate,      "PPS-COMPOSITE-RATE",       kNumber, 2,  kOut,   3),
    ZK_PPS_FIELD(calc_version,        "PPS-CALC-VERSION",         kText,   0,  kOut,   2),
    ZK_PPS_FIELD(cond_code,           "PPS-COND-CODE",            kText,   0,  kOut,   7),
    ZK_PPS_FIELD(rev_code,            "PPS-REV-CODE",             kText,   0,  kOut,   8),
    ZK_PPS_FIELD(detail_msa_rate,     "PPS-DETAIL-MSA-RATE",      kNumber, 2,  kOut,   15),
    ZK_PPS_FIELD(detail_wage_index,   "PPS-DETAIL-WAGE-INDEX",    kNumber, 4,  kOut,   16),
    ZK_PPS_FIELD(detail_labor_share,  "PPS-DETAIL-LABOR-SHARE",   kNumber, 5,  kOut,   17),
    ZK_PPS_FIELD(spare1,              "PPS-SPARE1",               kSpare,  0,  kNone,  0),
    ZK_PPS_FIELD(labor_share,         "PPS-LABOR-SHARE",          kNumber, 5,  kOut,   9),
    ZK_PPS_FIELD(nonlabor_share,      "PPS-NONLABOR-SHARE",       kNumber, 5,  kOut,   10),
    ZK_PPS_FIELD(age_factor,          "PPS-AGE-FACTOR",           kNumber, 3,  kOut,   11),
    ZK_PPS_FIELD(bsa_factor,          "PPS-BSA-FACTOR",           kNumber, 4,  kOut,   12),
    ZK_PPS_FIELD(bmi_factor,          "PPS-BMI-FACTOR",           kNumber, 4,  kOut,   13),
    ZK_PPS_FIELD(budget_neutrality,   "PPS-BUDGET-NEUTRALITY",    kNumber, 4,  kOut,   14),
    ZK_PPS_FIELD(spare2,              "PPS-SPARE2",               kSpare,  0,  kNone,  0),
    ZK_PPS_FIELD(detail_msa_share,    "PPS-DETAIL-MSA-SHARE",     kNumber, 2,  kOut,   18),
    ZK_PPS_FIELD(detail_cbsa_share,   "PPS-DETAIL-CBSA-SHARE",    kNumber, 2,  kOut,   19),
};
// clang-format on

#undef ZK_BILL_FIELD
#undef ZK_PPS_FIELD
#undef ZK_CATALOGUE_FIELD

inline constexpr std::size_t kCatalogueFieldCount = kBillFields.size() + kPpsFields.size();

// The fields of one record, in record order.
constexpr std::span<const FieldInfo> FieldsOf(FieldRecord record) {
  return record == FieldRecord::kBill ? std::span<const FieldInfo>(kBillFields)
                                      : std::span<const FieldInfo>(kPpsFields);
}

inline constexpr std::array<FieldRecord, 2> kFieldRecords{FieldRecord::kBill, FieldRecord::kPps};

constexpr std::size_t RecordSize(FieldRecord record) {
  return record == FieldRecord::kBill ? sizeof(BillRecord) : sizeof(PpsRecord);
}

// The entry of the field named `name` ("PPS-RTC"); naming a field the
// catalogue lacks does not compile.
consteval const FieldInfo& Field(std::string_view name) {
  for (FieldRecord record : kFieldRecords)
    for (const FieldInfo& f : FieldsOf(record))
      if (f.name == name) return f;
  throw "no field of that name in the catalogue";
}

// The characters of field `f` in a record's bytes. REQUIRES: `record`
// points at a record of f.record.
inline const char* FieldChars(const char* record, const FieldInfo& f) { return record + f.offset; }
inline char* FieldChars(char* record, const FieldInfo& f) { return record + f.offset; }

// Whether the field lies in one of the claim's detail groups or the
// result's detail area or tail: the parts a calculator fills only when
// the claim asks for detail values and blanks otherwise.
constexpr bool InDetailPart(const FieldInfo& f) {
  auto within = [&](std::size_t off, std::size_t len) {
    return f.offset >= off && f.offset + f.width <= off + len;
  };
  if (f.record == FieldRecord::kBill)
    return within(kBillDetailGroup1Off, kBillDetailGroupLen) || within(kBillDetailGroup2Off, kBillDetailGroupLen);
  return within(kPpsDetailAreaOff, kPpsAreaLen) || within(kPpsTailOff, kPpsAreaLen);
}

// The entries of one record that satisfy `Keep`, in record order, as a
// constant array of pointers to them:
//   constexpr bool IsX(const FieldInfo& f) { ... }
//   for (const FieldInfo* f : kFieldsWhere<FieldRecord::kBill, IsX>) ...
template <FieldRecord R, bool (*Keep)(const FieldInfo&)>
inline constexpr auto kFieldsWhere = [] {
  constexpr std::size_t n = [] {
    std::size_t count = 0;
    for (const FieldInfo& f : FieldsOf(R)) count += Keep(f) ? 1 : 0;
    return count;
  }();
  std::array<const FieldInfo*, n> out{};
  std::size_t at = 0;
  for (const FieldInfo& f : FieldsOf(R))
    if (Keep(f)) out[at++] = &f;
  return out;
}();

// Every field but the spares: what the batch CSV has a column for.
constexpr bool IsNamedField(const FieldInfo& f) { return f.kind != FieldKind::kSpare; }

// The claim fields a calculator writes: zeroed when a run in detail mode
// fails.
constexpr bool IsClaimOutput(const FieldInfo& f) {
  return f.record == FieldRecord::kBill && (f.use == FieldUse::kOut || f.use == FieldUse::kInOut);
}

// The entry of the field whose column is `column` ("bill_height"), or
// nullptr.
constexpr const FieldInfo* FieldByColumn(std::string_view column) {
  for (FieldRecord record : kFieldRecords)
    for (const FieldInfo& f : FieldsOf(record))
      if (f.column == column) return &f;
  return nullptr;
}

// The listing of a priced claim: every field with a place, in place order.
inline constexpr std::size_t kListedFieldCount = [] {
  std::size_t n = 0;
  for (FieldRecord record : kFieldRecords)
    for (const FieldInfo& f : FieldsOf(record)) n += f.listed_at != 0 ? 1 : 0;
  return n;
}();
inline constexpr std::array<const FieldInfo*, kListedFieldCount> kListedFields = [] {
  std::array<const FieldInfo*, kListedFieldCount> out{};
  for (FieldRecord record : kFieldRecords)
    for (const FieldInfo& f : FieldsOf(record))
      if (f.listed_at != 0) {
        if (f.listed_at > kListedFieldCount || out[f.listed_at - 1] != nullptr) throw "places are 1..N, once each";
        out[f.listed_at - 1] = &f;
      }
  return out;
}();

namespace catalogue_internal {

constexpr char ColumnCharOf(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c == '-' ? '_' : c;
}

// The column is the name in lower case with '_' for '-'.
constexpr bool NameMatchesColumn(const FieldInfo& f) {
  if (f.name.size() != f.column.size()) return false;
  for (std::size_t i = 0; i < f.name.size(); ++i)
    if (ColumnCharOf(f.name[i]) != f.column[i]) return false;
  return true;
}

constexpr bool IsSoundRecord(FieldRecord record) {
  std::size_t at = 0;
  for (const FieldInfo& f : FieldsOf(record)) {
    if (f.record != record || f.offset != at || f.width == 0) return false;
    if (!NameMatchesColumn(f)) return false;
    const bool spare = f.kind == FieldKind::kSpare;
    if (spare != (f.use == FieldUse::kNone) || (spare && f.listed_at != 0)) return false;
    if (f.kind == FieldKind::kNumber ? (f.width > kMaxNumberWidth || f.decimals > f.width) : f.decimals != 0)
      return false;
    if (f.kind == FieldKind::kDate && f.width != 8) return false;
    if (record == FieldRecord::kPps && !spare && f.use != FieldUse::kOut) return false;
    at += f.width;
  }
  return at == RecordSize(record);
}

// Fields are told apart by record and place, not by address: a sanitizer
// build does not fold the comparison of two objects' addresses.
constexpr bool NamesAreUnique() {
  for (FieldRecord ra : kFieldRecords)
    for (std::size_t i = 0; i < FieldsOf(ra).size(); ++i)
      for (FieldRecord rb : kFieldRecords)
        for (std::size_t j = 0; j < FieldsOf(rb).size(); ++j) {
          if (ra == rb && i == j) continue;
          const FieldInfo& a = FieldsOf(ra)[i];
          const FieldInfo& b = FieldsOf(rb)[j];
          if (a.name == b.name || a.column == b.column) return false;
        }
  return true;
}

// The fresh claim and the initialised result follow from the catalogue:
// numbers and dates outside the detail parts are zeros, everything else
// spaces, except the result's return code, which starts as "00".
constexpr bool InitialImageFollows(FieldRecord record, const char* image) {
  for (const FieldInfo& f : FieldsOf(record)) {
    const bool zeros = (f.kind == FieldKind::kNumber || f.kind == FieldKind::kDate) && !InDetailPart(f);
    const bool rtc = record == FieldRecord::kPps && f.name == "PPS-RTC";
    for (std::size_t i = f.offset; i < f.offset + f.width; ++i)
      if (image[i] != (zeros || rtc ? '0' : ' ')) return false;
  }
  return true;
}

}  // namespace catalogue_internal

static_assert(catalogue_internal::IsSoundRecord(FieldRecord::kBill));
static_assert(catalogue_internal::IsSoundRecord(FieldRecord::kPps));
static_assert(catalogue_internal::NamesAreUnique());
static_assert(kBillFields.size() == 22 && kPpsFields.size() == 21);
static_assert(catalogue_internal::InitialImageFollows(FieldRecord::kBill, kFreshBillImage));
static_assert(catalogue_internal::InitialImageFollows(FieldRecord::kPps, kInitialPpsImage));

}  // namespace zk

#endif  // ZK_PRICING_FIELD_CATALOGUE_H_
