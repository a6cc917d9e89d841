#include "serve/result_json.h"

#include <array>
#include <cstring>

#include "base/check.h"
#include "base/trim.h"
#include "batch/machine_output.h"
#include "manager/explanation.h"
#include "manager/form_block.h"
#include "pricing/decimal_text.h"
#include "pricing/digits.h"
#include "pricing/return_codes.h"

namespace zk::serve {

namespace {

constexpr char kAsItStands = batch::kCsvAsItStands;

// Bytes a JSON string holds as they are: printable ASCII but '"' and '\\'.
constexpr auto kJsonPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c <= 0x7E; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// The most bytes a field's cell takes: kMaxNumberWidth characters and the
// apostrophe, or a decimal.
constexpr std::size_t kMaxCell = kMaxNumberWidth + 2 > kMaxDecimalText ? kMaxNumberWidth + 2 : kMaxDecimalText;

// A byte that does not stand as it is in a JSON string, escaped at `to`
// (at most kMaxEscaped bytes); returns the end.
constexpr std::size_t kMaxEscaped = 6;
char* PutEscaped(unsigned char u, char* to) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (u == '"' || u == '\\') {
    const char escaped[2] = {'\\', static_cast<char>(u)};
    std::memcpy(to, escaped, sizeof escaped);
    return to + sizeof escaped;
  }
  const char escaped[kMaxEscaped] = {'\\', 'u', '0', '0', kHex[u >> 4], kHex[u & 15]};  // anything else
  std::memcpy(to, escaped, sizeof escaped);
  return to + sizeof escaped;
}

bool AllAre(const char* p, std::size_t n, char c) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != c) return false;
  return true;
}

// "key": for a member name of this file or of the field catalogue, all of
// them letters, digits and '_' (checked by the tests), so that nothing in
// them is escaped.
void AppendKey(std::string_view key, std::string& out) {
  out.push_back('"');
  out.append(key);
  out.append("\":", 2);
}

// "key":"<the digits of a form field with `decimals` as a decimal>"
template <std::size_t N>
void AppendDecimal(std::string_view key, const char (&digits)[N], std::size_t decimals, std::string& out) {
  static_assert(N <= kMaxNumberWidth);
  char text[kMaxDecimalText];
  std::size_t n = DecimalText(digits, N, decimals, text);
  AppendKey(key, out);
  AppendJsonString(n > 0 ? std::string_view(text, n) : std::string_view(digits, N), out);
}

template <std::size_t N>
std::string_view Shown(const char (&field)[N]) {
  return TrimTrailingSpaces(std::string_view(field, N));
}

// A list of the form's lines, without their trailing spaces, blank ones left out.
template <std::size_t K, std::size_t N>
void AppendLines(std::string_view key, const char (&lines)[K][N], std::size_t count, std::string& out) {
  AppendKey(key, out);
  out.push_back('[');
  bool first = true;
  for (std::size_t i = 0; i < count && i < K; ++i) {
    const std::string_view line = Shown(lines[i]);
    if (line.empty()) continue;
    if (!first) out.push_back(',');
    first = false;
    AppendJsonString(line, out);
  }
  out.push_back(']');
}

template <std::size_t N>
void AppendNotes(const char (&n1)[N], const char (&n2)[N], const char (&n3)[N], std::string& out) {
  AppendKey("notes", out);
  out.push_back('[');
  bool first = true;
  for (std::string_view note : {Shown(n1), Shown(n2), Shown(n3)}) {
    if (note.empty()) continue;
    if (!first) out.push_back(',');
    first = false;
    AppendJsonString(note, out);
  }
  out.push_back(']');
}

void AppendExplanation(const BillRecord& bill, const PpsRecord& pps, std::string& out) {
  FormDataBlock form;
  std::memset(&form, ' ', sizeof form);
  FillFormFromRecords(bill, pps, form);
  out += "{\"training\":{";
  AppendKey("heading", out);
  AppendJsonString(Shown(form.training_text), out);
  out.push_back(',');
  AppendNotes(form.note_1, form.note_2, form.note_3, out);
  out.push_back(',');
  AppendDecimal("add_on", form.addon_amount, 0, out);
  out += "},\"wage_blend\":{\"msa\":{";
  AppendLines("lines", form.msa_text, 5, out);
  out.push_back(',');
  AppendDecimal("base_rate", form.msa_base_rate, 2, out);
  out.push_back(',');
  AppendDecimal("share", form.msa_share, 2, out);
  out.push_back(',');
  AppendDecimal("amount", form.msa_wage_amount, 2, out);
  out += "},\"cbsa\":{";
  AppendLines("lines", form.cbsa_text, 6, out);
  out.push_back(',');
  AppendDecimal("base_rate", form.cbsa_base_rate, 2, out);
  out.push_back(',');
  AppendDecimal("labor_share", form.labor_share, 5, out);
  out.push_back(',');
  AppendDecimal("wage_index", form.wage_index, 4, out);
  out.push_back(',');
  AppendDecimal("nonlabor_share", form.nonlabor_share, 5, out);
  out.push_back(',');
  AppendDecimal("share", form.cbsa_share, 2, out);
  out.push_back(',');
  AppendDecimal("amount", form.cbsa_wage_amount, 2, out);
  out += "}},\"factors\":{";
  AppendDecimal("age", form.age_factor, 3, out);
  out.push_back(',');
  AppendDecimal("bsa", form.bsa_factor, 4, out);
  out.push_back(',');
  AppendDecimal("bmi", form.bmi_factor, 4, out);
  out.push_back(',');
  AppendDecimal("budget_neutrality", form.bn_factor, 4, out);
  out.push_back(',');
  AppendDecimal("drug", form.drug_factor, 4, out);
  out.push_back(',');
  AppendDecimal("case_mix_rate", form.case_mix_rate, 2, out);
  out += "}}";
}

// `text` as a JSON string at `to`, quotes included, as AppendJsonString()
// writes it; returns its end. REQUIRES: 6 * text.size() + 2 bytes of room.
char* PutJsonString(std::string_view text, char* to) {
  *to++ = '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (kJsonPlain[u]) {
      *to++ = c;
    } else {
      to = PutEscaped(u, to);
    }
  }
  *to++ = '"';
  return to;
}

// The longest member name a field's member is made in place for (longer
// ones, none today, are appended piece by piece).
constexpr std::size_t kMaxPlacedKey = 64;

void AppendFields(const char* record, FieldRecord which, std::string& out) {
  out.push_back('{');
  bool first = true;
  for (const FieldInfo& f : FieldsOf(which)) {
    if (!IsNamedField(f)) continue;
    char cell[kMaxCell + 8];
    const std::string_view text(cell, FieldCellText(record, f, cell));
    if (f.column.size() > kMaxPlacedKey) {
      if (!first) out.push_back(',');
      AppendKey(f.column, out);
      AppendJsonString(text, out);
    } else {
      // ,"key":"cell" made whole, then appended at once.
      char member[1 + kMaxPlacedKey + 3 + kMaxEscaped * sizeof cell + 2];
      char* to = member;
      if (!first) *to++ = ',';
      *to++ = '"';
      std::memcpy(to, f.column.data(), f.column.size());
      to += f.column.size();
      *to++ = '"';
      *to++ = ':';
      to = PutJsonString(text, to);
      out.append(member, static_cast<std::size_t>(to - member));
    }
    first = false;
  }
  out.push_back('}');
}

}  // namespace

void AppendJsonString(std::string_view text, std::string& out) {
  out.push_back('"');
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    // The longest run that stands as it is, appended at once: records hold
    // printable ASCII, so a run is most often the whole text.
    const char* run = p;
    while (run < end && kJsonPlain[static_cast<unsigned char>(*run)]) ++run;
    out.append(p, static_cast<std::size_t>(run - p));
    if (run == end) break;
    char escaped[kMaxEscaped];
    out.append(escaped, static_cast<std::size_t>(PutEscaped(static_cast<unsigned char>(*run), escaped) - escaped));
    p = run + 1;
  }
  out.push_back('"');
}

std::size_t FieldCellText(const char* record, const FieldInfo& f, char* out) {
  const char* chars = FieldChars(record, f);
  if (f.kind == FieldKind::kNumber) {
    if (std::size_t n = DecimalText(chars, f.width, f.decimals, out); n > 0) return n;
    if (AllAre(chars, f.width, ' ')) return 0;
    DecimalParts number;
    if (SplitDecimal(std::string_view(chars, f.width), number)) {
      out[0] = kAsItStands;
      std::memcpy(out + 1, chars, f.width);
      return f.width + std::size_t{1};
    }
  }
  std::memcpy(out, chars, f.width);
  return f.width;
}

void AppendResultJson(const BillRecord& bill, const PpsRecord& pps, bool explain, AnswerDataSet data_set,
                      std::string& out) {
  ZK_CHECK(data_set.title.size() <= kMaxDataSetTitleBytes);
  const ReturnCodeInfo* code = FindReturnCode(pps.rtc);
  out += "{\"return_code\":";
  AppendJsonString(std::string_view(pps.rtc, sizeof pps.rtc), out);
  out += ",\"return_code_name\":";
  AppendJsonString(code ? code->name : std::string_view(), out);
  out += ",\"return_code_meaning\":";
  AppendJsonString(code ? code->meaning : std::string_view(), out);
  out += ",\"rate_version\":";
  AppendJsonString(TrimBlanks(std::string_view(pps.calc_version, sizeof pps.calc_version)), out);
  out += ",\"data_set\":";
  AppendJsonString(data_set.kind, out);
  out += ",\"data_set_title\":";
  AppendJsonString(data_set.title, out);
  out += ",\"claim\":";
  AppendFields(reinterpret_cast<const char*>(&bill), FieldRecord::kBill, out);
  out += ",\"result\":";
  AppendFields(reinterpret_cast<const char*>(&pps), FieldRecord::kPps, out);
  if (explain) {
    out += ",\"explanation\":";
    if (std::memcmp(pps.rtc, kClaimPaid, 2) == 0) {
      AppendExplanation(bill, pps, out);
    } else {
      out += "null";
    }
  }
  out.push_back('}');
}

}  // namespace zk::serve
