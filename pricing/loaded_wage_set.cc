/*
 * Builds a WageSet over tables read from a directory, and gives the identity and title of data
 * sets. Load reads into the new object's own storage, points the set at it, checks the tables,
 * fills the index from them and only then hands the object over. The set borrows its tables, index
 * and strings, so it must not outlive its LoadedWageSet.
 */
#include "pricing/loaded_wage_set.h"

#include <new>

#include "pricing/wage_table_data.h"  // generated from data/ at build time

namespace zk {

namespace ai = area_index_internal;

Status LoadedWageSet::Load(const std::string& dir, std::unique_ptr<const LoadedWageSet>& out) {
  std::unique_ptr<LoadedWageSet> loaded(new (std::nothrow) LoadedWageSet);
  if (loaded == nullptr) return Status::Error("out of memory loading the data set in '" + dir + "'");
  const Status read = ReadDataSet(dir, loaded->data_);
  // An early return frees the partly loaded object and leaves the caller's `out` as it was.
  if (!read.ok()) return read;
  const DataSetTables& t = loaded->data_.tables;
  WageSet& set = loaded->set_;
  set.msa = {kMsaDateTable, kMsaDateEntries, t.msa_codes, kMsaCodeLen,
             kMsaCodeEntries, t.msa_rows, kMsaRowLen, kMsaRateRows};
  set.cbsa = {kCbsaDateTable, kCbsaDateEntries, t.cbsa_codes, kCbsaCodeLen,
              kCbsaCodeEntries, t.cbsa_rows, kCbsaRowLen, kCbsaWageRows};
  // The rules above imply these; checked again all the same, since the
  // searches rely on them to stay inside the tables.
  const ai::MsaTables msa = {t.msa_codes, t.msa_rows, kMsaRowLen, kMsaDateTable};
  const ai::CbsaTables cbsa = {t.cbsa_codes, t.cbsa_rows, kCbsaRowLen, kCbsaDateTable};
  ZK_CHECK(TablesSound(set.msa, kMsaDateEntries) && TablesSound(set.cbsa, kCbsaDateEntries));
  ZK_CHECK((ai::AllCodesPlaced<ai::MsaTables, kMsaCodeLen, kMsaCodeEntries>(msa)));
  ZK_CHECK((ai::AllCodesPlaced<ai::CbsaTables, kCbsaCodeLen, kCbsaCodeEntries>(cbsa)));
  ai::FillAreaIndexes(msa, cbsa, loaded->index_);
  const DataSetIdentity& id = loaded->data_.identity;
  set.index = &loaded->index_;
  // These pointers stay valid because the strings are not changed afterwards and moving the
  // unique_ptr leaves the object at its address.
  set.name = id.name.c_str();
  set.revision = id.revision.c_str();
  set.fingerprint = id.fingerprint.c_str();
  set.official = id.official;
  out = std::move(loaded);
  return Status::Ok();
}

const DataSetIdentity& BuiltinIdentity() {
  using namespace wage_data;
  // Built once, on the first call, so the returned reference stays good for later callers. Each
  // `sizeof` less one leaves out the array's closing NUL; the file names and hashes stay empty.
  static const DataSetIdentity identity{
      .name = std::string(kDataSetName, sizeof kDataSetName - 1),
      .revision = std::string(kDataSetRevision, sizeof kDataSetRevision - 1),
      .source = std::string(kDataSetSource, sizeof kDataSetSource - 1),
      .official = kDataSetOfficial,
      .msa_file = {},
      .cbsa_file = {},
      .msa_sha256 = {},
      .cbsa_sha256 = {},
      .fingerprint = std::string(kDataSetFingerprint, sizeof kDataSetFingerprint - 1),
  };
  return identity;
}

std::string DataSetTitle(const WageSet& set) {
  // Only these three strings reach Title; each must be non-null, since std::string copies from it.
  DataSetIdentity id;
  id.name = set.name;
  id.revision = set.revision;
  id.fingerprint = set.fingerprint;
  return id.Title();
}

}  // namespace zk
