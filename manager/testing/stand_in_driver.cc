// A stand-in for ZKDRV100 while the real driver is not in the tree: it
// knows only three wage areas of the sample tables and calls the
// calculators directly. Never part of a release.
#include <cstring>
#include <string_view>

#include "zkpps.h"

extern "C" int ZKDRV100(char* bill, char* pps) {
  static char msa[ZK_MSA_RATE_DATA_SIZE];
  static char cbsa[ZK_CBSA_WAGE_DATA_SIZE];
  std::memset(msa, ' ', sizeof msa);
  std::memset(cbsa, ' ', sizeof cbsa);
  const std::string_view thru(bill + ZK_BILL_THRU_DATE_OFF, 8);
  const std::string_view year = thru.substr(0, 4);
  const std::string_view msa_code(bill + ZK_BILL_MSA_CODE_OFF, 4);
  const std::string_view cbsa_code(bill + ZK_BILL_CBSA_CODE_OFF, 5);
  std::memcpy(msa + ZK_MSA_HOSP_RATE_OFF, msa_code == "  01" ? "012757012318" : "000000000000", 12);
  const char* index = "010000";
  if (cbsa_code == "   01") {
    index = year == "2006" ? "008885" : year == "2007" ? "008423" : year == "2008" ? "007951"
          : year == "2009" ? "008017" : "007750";
  }
  std::memcpy(cbsa + ZK_CBSA_WAGE_INDEX_OFF, index, 6);
  std::memset(pps, ' ', ZK_PPS_RECORD_SIZE);
  std::memcpy(pps, "00", 2);
  if (thru < "20060101" || thru > "20101231") {
    std::memcpy(pps, "98", 2);
    std::memcpy(pps + ZK_PPS_CALC_VERSION_OFF, "D10.0", 5);
    return 0;
  }
  if (thru > "20091231") return ZKCAL100(bill, pps, msa, cbsa);
  if (thru > "20081231") return ZKCAL091(bill, pps, msa, cbsa);
  if (thru > "20071231") return ZKCAL080(bill, pps, msa, cbsa);
  if (thru > "20070331") return ZKCAL071(bill, pps, msa, cbsa);
  if (thru > "20061231") return ZKCAL070(bill, pps, msa, cbsa);
  return ZKCAL062(bill, pps, msa, cbsa);
}
