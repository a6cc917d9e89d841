// The rules of the two CSV tables of a data set, and their conversion to
// the driver's entry layouts (data_set/data_set.h has the whole set).
#ifndef ZK_DATA_SET_TABLE_RULES_H_
#define ZK_DATA_SET_TABLE_RULES_H_

#include <string>
#include <string_view>
#include <vector>

#include "data_set/data_set.h"

namespace zk::data_set_internal {

// The errors of one check, each "WHERE: RULE", WHERE a path or path:line.
// Keeps the first kMaxReportedErrors and counts the rest.
class Errors {
 public:
  void Add(const std::string& where, const std::string& rule);
  int count() const { return count_; }
  // Every kept error, and a last line for those not kept.
  std::vector<std::string> Report() const;

 private:
  std::vector<std::string> kept_;
  int count_ = 0;
};

// Checks the MSA table `text` (the bytes of file `path`) and writes its
// code and row tables into `tables`. Adds an error for every broken rule.
void CheckMsaTable(const std::string& path, std::string_view text, DataSetTables& tables, Errors& errors);

// The same for the CBSA table.
void CheckCbsaTable(const std::string& path, std::string_view text, DataSetTables& tables, Errors& errors);

}  // namespace zk::data_set_internal

#endif  // ZK_DATA_SET_TABLE_RULES_H_
