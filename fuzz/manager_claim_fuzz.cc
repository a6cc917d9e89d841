// The manager's claim checks and normalisations over arbitrary form data
// blocks, then the whole CLAIM event through the built-in driver.
//
// Input: today's date (8 bytes, each a digit or taken modulo 10: the clock
// only ever gives digits), the fields the user types (provider text 14, MSA
// 4, CBSA 5, condition code 2, revenue code 3, height 5, weight 5, through
// date 8, birth date 8), then bytes for the rest of the form data block.
// Fields the input does not reach keep a claim the manager prices.
//
// Checked:
//  - CheckClaim against a model of the manager's rules written apart from
//    it: the same return code, the same claim record byte for byte, and the
//    same form (only the MSA and CBSA codes and, on failure, the return
//    code change);
//  - the two normalisations against their models for every code typed;
//  - the CLAIM event: the form's return code is the checks' code or the
//    driver's; the driver is called exactly when the checks pass; the
//    result record obeys the pricing rules; a claim that is not paid leaves
//    every result field of the form as it was; a paid claim fills the
//    form's digit fields with digits and its texts with printable text;
//    nothing outside the form's result fields changes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "fuzz/pricing_invariants.h"
#include "base/printable.h"
#include "manager/claim_checks.h"
#include "manager/form_block.h"
#include "manager/manager.h"
#include "manager/manager_state.h"
#include "pricing/digits.h"
#include "pricing/records.h"
#include "pricing/return_codes.h"
#include "test_support/typed_claim.h"
#include "zkpps.h"

namespace {

using namespace zk;

[[noreturn]] void Fail(const char* rule, const FormDataBlock& form) {
  std::fprintf(stderr, "manager rule broken: %s\n  form \"", rule);
  const auto* b = reinterpret_cast<const unsigned char*>(&form);
  for (std::size_t i = 0; i < sizeof form; ++i) {
    if (IsPrintableAscii(b[i]) && b[i] != '"' && b[i] != '\\') {
      std::fputc(b[i], stderr);
    } else {
      std::fprintf(stderr, "\\x%02x", b[i]);
    }
  }
  std::fprintf(stderr, "\"\n");
  std::abort();
}

void Require(bool ok, const char* rule, const FormDataBlock& form) {
  if (!ok) Fail(rule, form);
}

// ---- Models of the rules, from the rules' own words. ----

bool Digit(char c) { return c >= '0' && c <= '9'; }

int Num(const char* p, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
  return v;
}

// A form date MMDDCCYY: valid month, a year above the floor, a day that
// fits the month (29 February only in a leap year).
bool ModelDateValid(const char* mmddccyy, int year_floor) {
  for (int i = 0; i < 8; ++i)
    if (!Digit(mmddccyy[i])) return false;
  int month = Num(mmddccyy, 2), day = Num(mmddccyy + 2, 2), year = Num(mmddccyy + 4, 4);
  if (year <= year_floor || month < 1 || month > 12 || day < 1) return false;
  bool leap = year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= last;
}

void ModelReorder(const char* mmddccyy, char* ccyymmdd) {
  std::memcpy(ccyymmdd, mmddccyy + 4, 4);
  std::memcpy(ccyymmdd + 4, mmddccyy, 2);
  std::memcpy(ccyymmdd + 6, mmddccyy + 2, 2);
}

// Digits of w (width n) right to left into the right end of out; returns
// how many.
int CollectDigits(const char* w, int n, char* out) {
  int k = 0;
  for (int i = n - 1; i >= 0; --i)
    if (Digit(w[i])) out[n - 1 - k++] = w[i];
  return k;
}

bool ModelMsa(const char (&w)[4], char (&out)[4]) {
  bool all = Digit(w[0]) && Digit(w[1]) && Digit(w[2]) && Digit(w[3]);
  if (all) {
    std::memcpy(out, w, 4);
    if (w[0] == '0' && w[1] == '0' && !(w[2] == '4' || w[2] == '6' || w[2] == '8'))
      out[0] = out[1] = ' ';
    return true;
  }
  std::memset(out, ' ', 4);
  int k = CollectDigits(w, 4, out);
  if (k == 0) return false;
  if (k == 1) out[2] = '0';
  if (k == 3) out[0] = Digit(w[0]) ? '0' : ' ';
  return true;
}

bool ModelCbsa(const char (&w)[5], char (&out)[5]) {
  bool all = true;
  for (char c : w) all = all && Digit(c);
  if (all) {
    std::memcpy(out, w, 5);
    if (w[0] == '0' && w[1] == '0' && w[2] == '0') out[0] = out[1] = out[2] = ' ';
    return true;
  }
  std::memset(out, ' ', 5);
  int k = CollectDigits(w, 5, out);
  if (k == 0) return false;
  if (k == 1) out[3] = '0';
  if (k == 4) {
    if (Digit(w[0])) {
      out[0] = ' ';
    } else {
      std::memset(out, ' ', 5);
      return false;
    }
  }
  return true;
}

struct ModelResult {
  char rtc[2];
  BillRecord bill;
  FormDataBlock form;
};

ModelResult ModelCheckClaim(const FormDataBlock& in, const Today& today) {
  ModelResult r;
  r.form = in;
  InitFreshBill(r.bill);
  std::memcpy(r.rtc, "00", 2);
  auto fail = [&](const char* code) { std::memcpy(r.rtc, code, 2); };
  auto finish = [&] {
    if (std::memcmp(r.rtc, "00", 2) != 0) std::memcpy(r.form.rtc, r.rtc, 2);
    return r;
  };

  ModelReorder(in.birth_date, r.bill.birth_date);
  if (!ModelDateValid(in.birth_date, 1890)) {
    fail("76");
    return finish();
  }
  ModelReorder(in.thru_date, r.bill.thru_date);
  if (!ModelDateValid(in.thru_date, 2004)) {
    fail("75");
    return finish();
  }
  const int thru_year = Num(in.thru_date + 4, 4);
  const int today_year = Num(today.date, 4);
  const int today_month = Num(today.date + 4, 2);
  if (std::memcmp(r.bill.birth_date, r.bill.thru_date, 8) >= 0) fail("74");
  if (thru_year > today_year) {
    bool test = std::memcmp(in.msa_code, "TEST", 4) == 0 && thru_year <= today_year + 1 &&
                (today_month == 11 || today_month == 12);
    if (!test) fail("99");
  }
  if (std::memcmp(r.rtc, "00", 2) != 0) return finish();

  const bool msa_blank = std::memcmp(in.msa_code, "    ", 4) == 0;
  if (msa_blank) {
    if (thru_year <= 2008) fail("91");
  } else if (thru_year > 2008) {
    if (std::memcmp(in.msa_code, "TEST", 4) == 0) {
      std::memcpy(r.bill.msa_code, "TEST", 4);
    } else {
      std::memset(r.form.msa_code, ' ', 4);
    }
  } else {
    if (!ModelMsa(in.msa_code, r.bill.msa_code)) fail("91");
    std::memcpy(r.form.msa_code, r.bill.msa_code, 4);
  }

  const bool cbsa_blank = std::memcmp(in.cbsa_code, "     ", 5) == 0;
  if (cbsa_blank) {
    if (thru_year >= 2006) fail("92");
  } else if (thru_year < 2006) {
    std::memset(r.form.cbsa_code, ' ', 5);
  } else {
    if (!ModelCbsa(in.cbsa_code, r.bill.cbsa_code)) fail("92");
    std::memcpy(r.form.cbsa_code, r.bill.cbsa_code, 5);
  }

  if (std::memcmp(in.provider_type, "Hospital Based", 14) == 0) {
    std::memcpy(r.bill.provider_type, "40", 2);
  } else if (std::memcmp(in.provider_type, "Independent   ", 14) == 0) {
    std::memcpy(r.bill.provider_type, "41", 2);
  } else {
    fail("90");
  }

  std::memcpy(r.bill.height, "0000", 4);
  std::memcpy(r.bill.height + 4, in.height, 5);
  std::memcpy(r.bill.weight, "0000", 4);
  std::memcpy(r.bill.weight + 4, in.weight, 5);
  if (std::memcmp(in.cond_code, "NA", 2) == 0) {
    std::memset(r.bill.cond_code, ' ', 2);
  } else {
    std::memcpy(r.bill.cond_code, in.cond_code, 2);
  }
  r.bill.rev_code[0] = '0';
  std::memcpy(r.bill.rev_code + 1, in.rev_code, 3);
  r.bill.detail_flag[0] = 'T';
  return finish();
}

// ---- The CLAIM event through the real flow. ----

class FuzzHost : public ManagerHost {
 public:
  int driver_calls = 0;
  Today ReadToday() override { return Today{}; }
  int RunDialog(DialogControlBlock&, FormDataBlock&) override { return 0; }
  int PriceClaim(BillRecord& bill, PpsRecord& pps) override {
    ++driver_calls;
    return ZKDRV100(reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps));
  }
  int CreateDir(std::string_view) override { return 0; }
  int DeleteFile(std::string_view) override { return 0; }
  void Print(ManagerState&) override {}
};

// The form's result fields: what a priced claim may change.
struct Span {
  std::size_t off, len;
};
#define ZK_FORM_SPAN(member) \
  Span { offsetof(FormDataBlock, member), sizeof(FormDataBlock::member) }
constexpr Span kResultFields[] = {
    ZK_FORM_SPAN(msa_share),       ZK_FORM_SPAN(cbsa_share),     ZK_FORM_SPAN(thru_date_text),
    ZK_FORM_SPAN(training_text),   ZK_FORM_SPAN(note_1),         ZK_FORM_SPAN(note_2),
    ZK_FORM_SPAN(note_3),          ZK_FORM_SPAN(addon_amount),   ZK_FORM_SPAN(msa_amount),
    ZK_FORM_SPAN(msa_text),        ZK_FORM_SPAN(cbsa_text),      ZK_FORM_SPAN(drug_factor),
    ZK_FORM_SPAN(msa_wage_amount), ZK_FORM_SPAN(cbsa_wage_amount), ZK_FORM_SPAN(case_mix_rate),
    ZK_FORM_SPAN(cbsa_base_rate),  ZK_FORM_SPAN(wage_adj_rate),  ZK_FORM_SPAN(composite_rate),
    ZK_FORM_SPAN(calc_version),    ZK_FORM_SPAN(msa_base_rate),  ZK_FORM_SPAN(wage_index),
    ZK_FORM_SPAN(labor_share),     ZK_FORM_SPAN(nonlabor_share), ZK_FORM_SPAN(age_factor),
    ZK_FORM_SPAN(bsa_factor),      ZK_FORM_SPAN(bmi_factor),     ZK_FORM_SPAN(bn_factor),
    ZK_FORM_SPAN(msa_share_2),     ZK_FORM_SPAN(cbsa_share_2),
};
// The digit fields among them.
constexpr Span kDigitResultFields[] = {
    ZK_FORM_SPAN(msa_share),       ZK_FORM_SPAN(cbsa_share),     ZK_FORM_SPAN(addon_amount),
    ZK_FORM_SPAN(msa_amount),      ZK_FORM_SPAN(drug_factor),    ZK_FORM_SPAN(msa_wage_amount),
    ZK_FORM_SPAN(cbsa_wage_amount), ZK_FORM_SPAN(case_mix_rate), ZK_FORM_SPAN(cbsa_base_rate),
    ZK_FORM_SPAN(wage_adj_rate),   ZK_FORM_SPAN(composite_rate), ZK_FORM_SPAN(msa_base_rate),
    ZK_FORM_SPAN(wage_index),      ZK_FORM_SPAN(labor_share),    ZK_FORM_SPAN(nonlabor_share),
    ZK_FORM_SPAN(age_factor),      ZK_FORM_SPAN(bsa_factor),     ZK_FORM_SPAN(bmi_factor),
    ZK_FORM_SPAN(bn_factor),       ZK_FORM_SPAN(msa_share_2),    ZK_FORM_SPAN(cbsa_share_2),
};
constexpr Span kTextResultFields[] = {
    ZK_FORM_SPAN(thru_date_text), ZK_FORM_SPAN(training_text), ZK_FORM_SPAN(note_1),
    ZK_FORM_SPAN(note_2),         ZK_FORM_SPAN(note_3),        ZK_FORM_SPAN(msa_text),
    ZK_FORM_SPAN(cbsa_text),      ZK_FORM_SPAN(calc_version),
};
#undef ZK_FORM_SPAN

const char* At(const FormDataBlock& f, std::size_t off) {
  return reinterpret_cast<const char*>(&f) + off;
}

bool InResultFields(std::size_t i) {
  for (const Span& s : kResultFields)
    if (i >= s.off && i < s.off + s.len) return true;
  return false;
}

void CheckClaimEvent(const FormDataBlock& typed, const Today& today, const ModelResult& model) {
  static ManagerState state;  // large; one per process is enough
  FuzzHost host;
  InitManagerState(state, today);
  // Whatever the result fields hold stands for a previous claim's results,
  // which a claim that is not priced must leave in place.
  state.form = typed;

  HandleClaim(state, host);
  const FormDataBlock& out = state.form;
  const bool checks_pass = std::memcmp(model.rtc, "00", 2) == 0;
  Require(host.driver_calls == (checks_pass ? 1 : 0), "the driver is called exactly when the checks pass", out);
  Require(FindReturnCode(out.rtc) != nullptr, "the form's return code is one the system defines", out);
  if (!checks_pass) {
    Require(std::memcmp(&out, &model.form, sizeof out) == 0,
            "a failed check changes only the codes and the return code", out);
    return;
  }
  fuzz::CheckOutcome(model.bill, state.bill, state.pps);
  fuzz::CheckDriverScreening(model.bill, state.bill, state.pps);
  Require(std::memcmp(out.rtc, state.pps.rtc, 2) == 0, "the form shows the driver's return code", out);
  for (std::size_t i = 0; i < sizeof out; ++i) {
    if (i >= offsetof(FormDataBlock, rtc) && i < offsetof(FormDataBlock, rtc) + 2) continue;
    if (InResultFields(i) && Equals(state.pps.rtc, "00")) continue;
    if (*At(out, i) != *At(model.form, i)) {
      Fail(Equals(state.pps.rtc, "00") ? "a priced claim changes only the form's result fields"
                                       : "a claim the driver refused changes only the return code",
           out);
    }
  }
  if (!Equals(state.pps.rtc, "00")) return;
  for (const Span& s : kDigitResultFields)
    Require(AllDigits(At(out, s.off), s.len), "a priced claim's form amounts are all digits", out);
  for (const Span& s : kTextResultFields) {
    for (std::size_t i = 0; i < s.len; ++i) {
      auto c = static_cast<unsigned char>(*At(out, s.off + i));
      Require(IsPrintableAscii(c), "a priced claim's form texts are printable", out);
    }
  }
}

// A claim the manager prices: 2010, independent facility, CBSA 01.
void TypeSoundClaim(FormDataBlock& form) {
  testing::TypedClaim sound;
  sound.cbsa = "01";
  sound.thru = "06152010";
  sound.birth = "01011945";
  testing::TypeClaim(form, sound);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  // December 2010 unless the input says otherwise; a byte that is not a
  // digit stands for its value modulo 10.
  static constexpr char kToday[] = "20101215";
  Today today;
  for (std::size_t i = 0; i < sizeof today.date; ++i) {
    const std::uint8_t b = in.Byte(static_cast<std::uint8_t>(kToday[i]));
    today.date[i] = IsDigit(static_cast<char>(b)) ? static_cast<char>(b) : static_cast<char>('0' + b % 10);
  }

  FormDataBlock typed;
  std::memset(&typed, ' ', sizeof typed);
  TypeSoundClaim(typed);
  FormDataBlock fields = typed;
  in.TakeRecord(fields.provider_type);
  in.TakeRecord(fields.msa_code);
  in.TakeRecord(fields.cbsa_code);
  in.TakeRecord(fields.cond_code);
  in.TakeRecord(fields.rev_code);
  in.TakeRecord(fields.height);
  in.TakeRecord(fields.weight);
  in.TakeRecord(fields.thru_date);
  in.TakeRecord(fields.birth_date);
  // The rest of the block, then the typed fields over it.
  in.TakeRecord(typed);
  std::memcpy(typed.provider_type, fields.provider_type, 14);
  std::memcpy(typed.msa_code, fields.msa_code, 4);
  std::memcpy(typed.cbsa_code, fields.cbsa_code, 5);
  std::memcpy(typed.cond_code, fields.cond_code, 2);
  std::memcpy(typed.rev_code, fields.rev_code, 3);
  std::memcpy(typed.height, fields.height, 5);
  std::memcpy(typed.weight, fields.weight, 5);
  std::memcpy(typed.thru_date, fields.thru_date, 8);
  std::memcpy(typed.birth_date, fields.birth_date, 8);

  // The normalisations on their own, for whatever was typed.
  {
    char got4[4], want4[4], got5[5], want5[5];
    bool ok = NormaliseAreaCode(typed.msa_code, got4);
    bool model_ok = ModelMsa(typed.msa_code, want4);
    Require(ok == model_ok && std::memcmp(got4, want4, 4) == 0, "MSA normalisation follows its rules", typed);
    ok = NormaliseAreaCode(typed.cbsa_code, got5);
    model_ok = ModelCbsa(typed.cbsa_code, want5);
    Require(ok == model_ok && std::memcmp(got5, want5, 5) == 0, "CBSA normalisation follows its rules", typed);
  }

  // The checks on their own, against the model.
  const ModelResult model = ModelCheckClaim(typed, today);
  FormDataBlock form = typed;
  BillRecord bill;
  PpsRecord pps;
  std::memset(&bill, '?', sizeof bill);
  std::memset(&pps, '?', sizeof pps);
  const bool ready = CheckClaim(form, bill, pps, today);
  Require(ready == (std::memcmp(model.rtc, "00", 2) == 0), "the checks pass exactly when the rules do", form);
  Require(std::memcmp(pps.rtc, model.rtc, 2) == 0, "the checks give the rules' return code", form);
  PpsRecord expected_pps;
  InitPps(expected_pps);
  std::memcpy(expected_pps.rtc, model.rtc, 2);
  Require(std::memcmp(&pps, &expected_pps, sizeof pps) == 0, "the checks leave an initialised result", form);
  if (ready) {
    Require(std::memcmp(&bill, &model.bill, sizeof bill) == 0, "the claim record is built as the rules say", form);
  } else {
    // A failed claim's record is not priced; only its dates must be the
    // reordered form dates as far as the checks got.
    Require(std::memcmp(bill.birth_date, model.bill.birth_date, 8) == 0,
            "the birth date is reordered into the claim", form);
  }
  Require(std::memcmp(&form, &model.form, sizeof form) == 0,
          "the checks change only the codes and the return code of the form", form);

  CheckClaimEvent(typed, today, model);
  return 0;
}
