// A claim as a user types it on the manager's form (manager/form_block.h):
// dates MMDDCCYY, codes, sizes and the revenue code as typed. The defaults
// are a claim the manager prices: a patient born 03/31/1945, 170.00 cm,
// 70.00 kg, at an independent facility in CBSA 10180, through 03/01/2010,
// revenue code 821, no condition code.
#ifndef ZK_TEST_SUPPORT_TYPED_CLAIM_H_
#define ZK_TEST_SUPPORT_TYPED_CLAIM_H_

#include <string>

#include "manager/form_block.h"
#include "test_support/fields.h"

namespace zk::testing {

struct TypedClaim {
  std::string provider = "Independent";
  std::string msa = "";
  std::string cbsa = "10180";
  std::string patient_id = "";
  std::string birth = "03311945";
  std::string thru = "03012010";
  std::string height = "17000";
  std::string weight = "07000";
  std::string rev = "821";
  std::string cond = "NA";
};

// Types every field of `c` into the form, as the form takes text: at the
// field's start, spaces after it.
inline void TypeClaim(FormDataBlock& form, const TypedClaim& c) {
  Put(form.provider_type, c.provider);
  Put(form.msa_code, c.msa);
  Put(form.cbsa_code, c.cbsa);
  Put(form.patient_id, c.patient_id);
  Put(form.birth_date, c.birth);
  Put(form.thru_date, c.thru);
  Put(form.height, c.height);
  Put(form.weight, c.weight);
  Put(form.rev_code, c.rev);
  Put(form.cond_code, c.cond);
}

// The default claim, typed.
inline void TypeValidClaim(FormDataBlock& form) { TypeClaim(form, TypedClaim{}); }

}  // namespace zk::testing

#endif  // ZK_TEST_SUPPORT_TYPED_CLAIM_H_
