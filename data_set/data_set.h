// A wage-area data set: a directory holding the manifest data_set.txt and
// the two tables it names, the 2005 MSA composite rates and the 2006-2010
// CBSA wage indexes, as CSV files.
//
// ReadDataSet reads and checks the whole set and turns it into the tables
// of pricing/wage_tables.h, in the driver's entry layouts. Every rule the
// driver's searches rely on is checked here, in one place: the build uses
// it for the compiled-in set (gen_wage_tables), zkpps-data for `check` and
// `make`, and the programs and pricer handles for a set chosen at run time.
// A set that breaks any rule is refused as a whole; nothing of it is used.
//
// The manifest is lines of `key = value`; blank lines and lines starting
// with '#' are skipped:
//   name        the set's name: 1-40 of A-Z a-z 0-9 . _ -
//   revision    its revision: 1-20 of the same characters
//   source      where the values come from, free text (printable ASCII,
//               at most 200 characters)
//   label       "sample" (not official payments) or "official"
//   msa, cbsa   the two file names, plain names beside the manifest
//   msa_sha256, cbsa_sha256   the SHA-256 of each file, 64 hex digits
// The fingerprint of a set is the SHA-256 of the text
// "<msa_sha256>\n<cbsa_sha256>\n": two sets with the same tables have the
// same fingerprint, whatever their names.
#ifndef ZK_DATA_SET_DATA_SET_H_
#define ZK_DATA_SET_DATA_SET_H_

#include <string>
#include <vector>

#include "base/status.h"
#include "pricing/wage_tables.h"

namespace zk {

inline constexpr char kManifestName[] = "data_set.txt";
inline constexpr int kShortFingerprintLen = 12;   // hex digits shown on outputs
inline constexpr long kMaxDataSetFileBytes = 1 << 20;  // a larger file is refused unread
inline constexpr int kMaxReportedErrors = 25;

// Who a set is: what outputs name it by.
struct DataSetIdentity {
  std::string name;
  std::string revision;
  std::string source;
  bool official = false;   // label "official"
  std::string msa_file;    // the file names, as in the manifest
  std::string cbsa_file;
  std::string msa_sha256;  // hex, lower case
  std::string cbsa_sha256;
  std::string fingerprint;  // hex, 64 digits

  std::string ShortFingerprint() const { return fingerprint.substr(0, kShortFingerprintLen); }
  // "NAME revision REVISION, fingerprint SHORT": the words every output shows.
  std::string Title() const;
};

// The four tables of pricing/wage_tables.h, as characters (no terminator).
struct DataSetTables {
  char msa_codes[kMsaCodeEntries * (kMsaCodeLen + kLastRowLen)];
  char msa_rows[kMsaRateRows * kMsaRowLen];
  char cbsa_codes[kCbsaCodeEntries * (kCbsaCodeLen + kLastRowLen)];
  char cbsa_rows[kCbsaWageRows * kCbsaRowLen];
};

struct CheckedDataSet {
  DataSetIdentity identity;
  DataSetTables tables;
};

// Reads the set in directory `dir` and checks every rule. On an error the
// reason names the file, the line where there is one, and the rule
// ("DIR/x.csv:12: code '0041' occurs again (first on line 11)"); `errors`,
// when given, receives every error found (up to kMaxReportedErrors; the
// last entry then says how many more). `out` is unspecified after an error.
Status ReadDataSet(const std::string& dir, CheckedDataSet& out, std::vector<std::string>* errors = nullptr);

// Checks the two tables as ReadDataSet does and writes a manifest for
// them into the directory they are in (both must be in the same one),
// with their hashes. `identity` gives name, revision, source and official;
// its file names and hashes are filled in. Refuses to overwrite an
// existing manifest unless `replace`.
Status MakeManifest(const std::string& msa_path, const std::string& cbsa_path, DataSetIdentity& identity,
                    bool replace, std::vector<std::string>* errors = nullptr);

// SHA-256 of `bytes` as 64 lower-case hex digits.
std::string Sha256Hex(const std::string& bytes);

}  // namespace zk

#endif  // ZK_DATA_SET_DATA_SET_H_
