// The manager's form data block: the 1456 bytes the form is bound to
// (data-block version 27), handed to the dialog run time with its control
// block (manager/platform/dialog_control_block.h). Offsets are a binary interface with the
// screenset, whose bindings are written from this struct when the program
// is built.
#ifndef ZK_MANAGER_FORM_BLOCK_H_
#define ZK_MANAGER_FORM_BLOCK_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "manager/platform/dialog_control_block.h"

namespace zk {

inline constexpr std::uint32_t kDataBlockVersion = 27;
inline constexpr std::size_t kFormDataBlockSize = 1456;

// Binary fields are big-endian (high byte first).
struct FormDataBlock {
  char unused0[68];
  char provider_type[14];    // in: "Hospital Based" or "Independent"
  char unused82[3];
  char event[11];            // in: "CLAIM", "PRINT", "HELP", "EXIT"
  char unused96[88];
  char msg_file[13];         // out: "Print File"
  char msg_code[2];          // out
  char msg_text[69];         // out
  char msg_flag[1];          // out: 'Y' once any message has been set
  char unused269[185];
  char low_date[18];         // out: "January 1, 2006"
  char high_date[18];        // out: "December 31, 2010"
  char version_label[13];    // out: release label '_' manager version
  char msa_code[4];          // in/out: MSA code or "TEST", normalised
  char unused507[27];
  char cbsa_code[5];         // in/out: CBSA code, normalised
  char unused539[27];
  char msa_share[3];         // out
  char cbsa_share[3];        // out
  char patient_id[13];       // in: only printed
  char thru_date_text[10];   // out: MM/DD/CCYY
  char training_text[25];    // out
  char note_1[45];           // out
  char note_2[45];           // out
  char note_3[45];           // out
  char addon_amount[2];      // out: whole dollars or "00"
  char msa_amount[4][6];     // out: 9(4)V99 each, MSA column
  char msa_text[5][31];      // out: MSA column lines
  char cbsa_text[6][31];     // out: CBSA column lines
  char cond_code[2];         // in: "NA" means none
  char rev_code[3];          // in: revenue code without its leading zero
  char unused1127[1];
  char height[5];            // in: 999V99 centimetres
  char weight[5];            // in: 999V99 kilograms
  char thru_date[8];         // in: MMDDCCYY
  char unused1146[8];
  char birth_date[8];        // in: MMDDCCYY
  char unused1162[28];
  char drug_factor[5];       // out: 9V9(4)
  char msa_wage_amount[6];   // out: 9(4)V99
  char cbsa_wage_amount[6];  // out: 9(4)V99
  char unused1207[46];
  char case_mix_rate[9];     // out: 9(7)V99
  char unused1262[20];
  char cbsa_base_rate[6];    // out: 9(4)V99
  char unused1288[22];
  char rtc[2];               // out: return code of the last CLAIM
  char unused1312[9];
  char wage_adj_rate[6];     // out: 9(4)V99
  char composite_rate[9];    // out: 9(7)V99
  char calc_version[5];      // out
  char unused1341[26];
  char msa_base_rate[6];     // out: 9(4)V99
  char wage_index[6];        // out: 99V9(4)
  char unused1379[8];
  char labor_share[6];       // out: 9V9(5)
  char nonlabor_share[6];    // out: 9V9(5)
  char age_factor[4];        // out: 9V999
  char bsa_factor[5];        // out: 9V9(4)
  char bmi_factor[5];        // out: 9V9(4)
  char bn_factor[5];         // out: 9V9(4)
  char unused1418[14];
  char msa_share_2[3];       // out: second copy of msa_share
  char cbsa_share_2[3];      // out: second copy of cbsa_share
  char unused1438[18];
};

// The form's fields: where each lies, taken from the struct, and whether
// it holds digits or characters. At start every character field is spaces
// and every digit field zeros. The screenset's bindings of the fields
// (ZELKGUI.json) are written from this table when the program is built
// (gen_screenset.cc), so the offsets and widths exist only in the struct.
enum class FormFieldKind : std::uint8_t { kCharacters, kDigits };

struct FormField {
  std::string_view member;
  std::size_t offset;
  std::size_t width;     // of the whole member
  std::size_t elements;  // 1, or the lines of a member of equal lines (msa_amount[4][6])
  FormFieldKind kind;
};

template <typename Member>
inline constexpr std::size_t kFormFieldElements = std::rank_v<Member> == 2 ? std::extent_v<Member, 0> : 1;

#define ZK_FORM_FIELD(member, kind)                                                                      \
  FormField {                                                                                            \
    #member, offsetof(FormDataBlock, member), sizeof(FormDataBlock::member),                             \
        kFormFieldElements<decltype(FormDataBlock::member)>, FormFieldKind::kind                         \
  }

// clang-format off
inline constexpr std::array kFormFields{
    //            member             kind
    ZK_FORM_FIELD(provider_type,     kCharacters),
    ZK_FORM_FIELD(event,             kCharacters),
    ZK_FORM_FIELD(msg_file,          kCharacters),
    ZK_FORM_FIELD(msg_code,          kCharacters),
    ZK_FORM_FIELD(msg_text,          kCharacters),
    ZK_FORM_FIELD(msg_flag,          kCharacters),
    ZK_FORM_FIELD(low_date,          kCharacters),
    ZK_FORM_FIELD(high_date,         kCharacters),
    ZK_FORM_FIELD(version_label,     kCharacters),
    ZK_FORM_FIELD(msa_code,          kCharacters),
    ZK_FORM_FIELD(cbsa_code,         kCharacters),
    ZK_FORM_FIELD(msa_share,         kDigits),
    ZK_FORM_FIELD(cbsa_share,        kDigits),
    ZK_FORM_FIELD(patient_id,        kCharacters),
    ZK_FORM_FIELD(thru_date_text,    kCharacters),
    ZK_FORM_FIELD(training_text,     kCharacters),
    ZK_FORM_FIELD(note_1,            kCharacters),
    ZK_FORM_FIELD(note_2,            kCharacters),
    ZK_FORM_FIELD(note_3,            kCharacters),
    ZK_FORM_FIELD(addon_amount,      kDigits),
    ZK_FORM_FIELD(msa_amount,        kDigits),
    ZK_FORM_FIELD(msa_text,          kCharacters),
    ZK_FORM_FIELD(cbsa_text,         kCharacters),
    ZK_FORM_FIELD(cond_code,         kCharacters),
    ZK_FORM_FIELD(rev_code,          kCharacters),
    ZK_FORM_FIELD(height,            kDigits),
    ZK_FORM_FIELD(weight,            kDigits),
    ZK_FORM_FIELD(thru_date,         kDigits),
    ZK_FORM_FIELD(birth_date,        kDigits),
    ZK_FORM_FIELD(drug_factor,       kDigits),
    ZK_FORM_FIELD(msa_wage_amount,   kDigits),
    ZK_FORM_FIELD(cbsa_wage_amount,  kDigits),
    ZK_FORM_FIELD(case_mix_rate,     kDigits),
    ZK_FORM_FIELD(cbsa_base_rate,    kDigits),
    ZK_FORM_FIELD(rtc,               kDigits),
    ZK_FORM_FIELD(wage_adj_rate,     kDigits),
    ZK_FORM_FIELD(composite_rate,    kDigits),
    ZK_FORM_FIELD(calc_version,      kCharacters),
    ZK_FORM_FIELD(msa_base_rate,     kDigits),
    ZK_FORM_FIELD(wage_index,        kDigits),
    ZK_FORM_FIELD(labor_share,       kDigits),
    ZK_FORM_FIELD(nonlabor_share,    kDigits),
    ZK_FORM_FIELD(age_factor,        kDigits),
    ZK_FORM_FIELD(bsa_factor,        kDigits),
    ZK_FORM_FIELD(bmi_factor,        kDigits),
    ZK_FORM_FIELD(bn_factor,         kDigits),
    ZK_FORM_FIELD(msa_share_2,       kDigits),
    ZK_FORM_FIELD(cbsa_share_2,      kDigits),
};
// clang-format on

#undef ZK_FORM_FIELD

// Every entry lies in block order, apart from the one before it, and a
// member of lines splits into lines of equal width.
constexpr bool FormFieldsAreSound() {
  std::size_t end = 0;
  for (const FormField& f : kFormFields) {
    if (f.offset < end || f.elements == 0 || f.width % f.elements != 0) return false;
    end = f.offset + f.width;
  }
  return end <= kFormDataBlockSize;
}
static_assert(sizeof(FormDataBlock) == kFormDataBlockSize);
static_assert(FormFieldsAreSound(), "the form fields overlap or leave the block");

}  // namespace zk

#endif  // ZK_MANAGER_FORM_BLOCK_H_
