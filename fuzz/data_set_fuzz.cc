// The rules of a data set's tables over arbitrary text (data_set/): the
// first byte chooses the table ('m' the MSA rates, anything else the CBSA
// wage indexes), the rest is the file.
//
// Checked:
//  - every error names the file and says a rule, within the count kept;
//  - a table that passes every rule gives code and row tables with the
//    structure the driver's searches rely on (TablesSound), every code of
//    them placed in the direct indexes: no table the rules let through can
//    lead a search outside it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "data_set/table_rules.h"
#include "pricing/area_index_tables.h"
#include "pricing/wage_tables.h"

namespace {

using namespace zk;

[[noreturn]] void Broken(const char* rule) {
  std::fprintf(stderr, "data-set rule broken: %s\n", rule);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool msa = data[0] == 'm';
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  static const auto tables = std::make_unique<DataSetTables>();
  std::memset(tables.get(), '#', sizeof *tables);
  data_set_internal::Errors errors;
  const std::string path = msa ? "msa.csv" : "cbsa.csv";
  if (msa) {
    data_set_internal::CheckMsaTable(path, text, *tables, errors);
  } else {
    data_set_internal::CheckCbsaTable(path, text, *tables, errors);
  }
  const auto report = errors.Report();
  if (errors.count() > 0) {
    if (report.empty() || report.size() > static_cast<std::size_t>(kMaxReportedErrors) + 1) Broken("error count");
    for (const std::string& e : report)
      if (e.rfind(path, 0) != 0 && e.rfind("...", 0) != 0) Broken("an error that does not name the file");
    return 0;
  }
  namespace ai = area_index_internal;
  if (msa) {
    const WageTableFamily f = {kMsaDateTable, kMsaDateEntries, tables->msa_codes, kMsaCodeLen,
                               kMsaCodeEntries, tables->msa_rows, kMsaRowLen, kMsaRateRows};
    const ai::MsaTables t = {tables->msa_codes, tables->msa_rows, kMsaRowLen, kMsaDateTable};
    if (!TablesSound(f, kMsaDateEntries)) Broken("MSA tables passed the rules but are not sound");
    if (!ai::AllCodesPlaced<ai::MsaTables, kMsaCodeLen, kMsaCodeEntries>(t)) Broken("an MSA code without a place");
  } else {
    const WageTableFamily f = {kCbsaDateTable, kCbsaDateEntries, tables->cbsa_codes, kCbsaCodeLen,
                               kCbsaCodeEntries, tables->cbsa_rows, kCbsaRowLen, kCbsaWageRows};
    const ai::CbsaTables t = {tables->cbsa_codes, tables->cbsa_rows, kCbsaRowLen, kCbsaDateTable};
    if (!TablesSound(f, kCbsaDateEntries)) Broken("CBSA tables passed the rules but are not sound");
    if (!ai::AllCodesPlaced<ai::CbsaTables, kCbsaCodeLen, kCbsaCodeEntries>(t)) Broken("a CBSA code without a place");
  }
  return 0;
}
