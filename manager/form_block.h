// The manager's form data block: the 1456 bytes the form is bound to
// (data-block version 27), handed to the dialog run time with its control
// block (manager/platform/dialog_control_block.h). Offsets are a binary interface with the
// screenset; the compiler checks every one of them below.
#ifndef ZK_MANAGER_FORM_BLOCK_H_
#define ZK_MANAGER_FORM_BLOCK_H_

#include <cstddef>
#include <cstdint>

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

#define ZK_ASSERT_FORM(member, off, len)                      \
  static_assert(offsetof(FormDataBlock, member) == (off), #member); \
  static_assert(sizeof(FormDataBlock::member) == (len), #member)

static_assert(sizeof(FormDataBlock) == kFormDataBlockSize);
ZK_ASSERT_FORM(provider_type, 68, 14);
ZK_ASSERT_FORM(event, 85, 11);
ZK_ASSERT_FORM(msg_file, 184, 13);
ZK_ASSERT_FORM(msg_code, 197, 2);
ZK_ASSERT_FORM(msg_text, 199, 69);
ZK_ASSERT_FORM(msg_flag, 268, 1);
ZK_ASSERT_FORM(low_date, 454, 18);
ZK_ASSERT_FORM(high_date, 472, 18);
ZK_ASSERT_FORM(version_label, 490, 13);
ZK_ASSERT_FORM(msa_code, 503, 4);
ZK_ASSERT_FORM(cbsa_code, 534, 5);
ZK_ASSERT_FORM(msa_share, 566, 3);
ZK_ASSERT_FORM(cbsa_share, 569, 3);
ZK_ASSERT_FORM(patient_id, 572, 13);
ZK_ASSERT_FORM(thru_date_text, 585, 10);
ZK_ASSERT_FORM(training_text, 595, 25);
ZK_ASSERT_FORM(note_1, 620, 45);
ZK_ASSERT_FORM(note_2, 665, 45);
ZK_ASSERT_FORM(note_3, 710, 45);
ZK_ASSERT_FORM(addon_amount, 755, 2);
ZK_ASSERT_FORM(msa_amount, 757, 4 * 6);
ZK_ASSERT_FORM(msa_text, 781, 5 * 31);
ZK_ASSERT_FORM(cbsa_text, 936, 6 * 31);
ZK_ASSERT_FORM(cond_code, 1122, 2);
ZK_ASSERT_FORM(rev_code, 1124, 3);
ZK_ASSERT_FORM(height, 1128, 5);
ZK_ASSERT_FORM(weight, 1133, 5);
ZK_ASSERT_FORM(thru_date, 1138, 8);
ZK_ASSERT_FORM(birth_date, 1154, 8);
ZK_ASSERT_FORM(drug_factor, 1190, 5);
ZK_ASSERT_FORM(msa_wage_amount, 1195, 6);
ZK_ASSERT_FORM(cbsa_wage_amount, 1201, 6);
ZK_ASSERT_FORM(case_mix_rate, 1253, 9);
ZK_ASSERT_FORM(cbsa_base_rate, 1282, 6);
ZK_ASSERT_FORM(rtc, 1310, 2);
ZK_ASSERT_FORM(wage_adj_rate, 1321, 6);
ZK_ASSERT_FORM(composite_rate, 1327, 9);
ZK_ASSERT_FORM(calc_version, 1336, 5);
ZK_ASSERT_FORM(msa_base_rate, 1367, 6);
ZK_ASSERT_FORM(wage_index, 1373, 6);
ZK_ASSERT_FORM(labor_share, 1387, 6);
ZK_ASSERT_FORM(nonlabor_share, 1393, 6);
ZK_ASSERT_FORM(age_factor, 1399, 4);
ZK_ASSERT_FORM(bsa_factor, 1403, 5);
ZK_ASSERT_FORM(bmi_factor, 1408, 5);
ZK_ASSERT_FORM(bn_factor, 1413, 5);
ZK_ASSERT_FORM(msa_share_2, 1432, 3);
ZK_ASSERT_FORM(cbsa_share_2, 1435, 3);

#undef ZK_ASSERT_FORM

}  // namespace zk

#endif  // ZK_MANAGER_FORM_BLOCK_H_
