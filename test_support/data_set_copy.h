// A copy of a data set in a scratch directory, to change for one test, and
// the broken sets every front must refuse. Link zk_data_set_rules.
#ifndef ZK_TEST_SUPPORT_DATA_SET_COPY_H_
#define ZK_TEST_SUPPORT_DATA_SET_COPY_H_

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "data_set/data_set.h"
#include "test_support/test_dir.h"

namespace zk::testing {

inline constexpr char kSampleMsaFile[] = "msa_composite_rates_2005.sample.csv";
inline constexpr char kSampleCbsaFile[] = "cbsa_wage_index.sample.csv";
using Lines = std::vector<std::string>;

class DataSetCopy {
 public:
  // A copy of the set in `from` (the manifest and the sample's two files).
  explicit DataSetCopy(const std::string& from) {
    for (const char* name : {kManifestName, kSampleMsaFile, kSampleCbsaFile})
      std::filesystem::copy_file(std::filesystem::path(from) / name, dir_.path() / name);
  }
  std::string path() const { return dir_.path().string(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }

  // Edits the lines of one file (the manifest or a table) in place.
  void Edit(const std::string& file, const std::function<void(Lines&)>& edit) const {
    Lines lines;
    const std::string text = ReadFile(dir_ / file);
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end == std::string::npos ? text.size() : end + 1;
    }
    edit(lines);
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    WriteFile(dir_ / file, out);
  }

  // Sets the manifest's hashes to the files' as they are now.
  void Rehash() const {
    for (const char* key : {"msa", "cbsa"}) {
      std::string file;
      Edit(kManifestName, [&](Lines& lines) {
        for (const std::string& l : lines)
          if (l.rfind(std::string(key) + " = ", 0) == 0) file = l.substr(l.find('=') + 2);
      });
      const std::string sha = Sha256Hex(ReadFile(dir_ / file));
      Edit(kManifestName, [&](Lines& lines) {
        for (std::string& l : lines)
          if (l.rfind(std::string(key) + "_sha256 = ", 0) == 0) l = std::string(key) + "_sha256 = " + sha;
      });
    }
  }

 private:
  TestDir dir_;
};

// The index of the first line starting with `prefix`; 0 when none.
inline std::size_t FindLine(const Lines& lines, const std::string& prefix) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind(prefix, 0) == 0) return i;
  return 0;
}

// The one value the changed copy changes: CBSA 13320's 2009 wage index,
// 1.0845 in the sample, 1.1845 in the copy.
inline constexpr char kChangedCbsaCode[] = "13320";
inline constexpr char kChangedThruDate[] = "20090615";

// Makes `copy` the changed copy, under another name, its hashes right.
inline void ChangeOneValue(const DataSetCopy& copy) {
  copy.Edit(kSampleCbsaFile, [](Lines& l) {
    l[FindLine(l, "13320,")] = "13320,1.0662,1.1013,1.0709,1.1845,1.0676";
  });
  copy.Edit(kManifestName, [](Lines& l) {
    l[FindLine(l, "name =")] = "name = changed";
    l[FindLine(l, "revision =")] = "revision = 2";
  });
  copy.Rehash();
}

// A broken set: what is done to a copy, and words of the error it gives.
struct BrokenSet {
  const char* name;
  std::function<void(const DataSetCopy&)> breaks;
  const char* file;  // the file the error names
  const char* rule;  // words of the rule
};

// One set per kind of fault every front refuses, with its file and rule.
inline std::vector<BrokenSet> BrokenSets() {
  auto edit = [](const char* file, std::function<void(Lines&)> change) {
    return [file, change](const DataSetCopy& c) {
      c.Edit(file, change);
      c.Rehash();
    };
  };
  return {
      {"Header", edit(kSampleMsaFile, [](Lines& l) { l[0] = "msa,hospital_rate,independent_rate"; }),
       kSampleMsaFile, ":1: header must be"},
      {"Order", edit(kSampleCbsaFile, [](Lines& l) { std::swap(l[300], l[301]); }), kSampleCbsaFile,
       "is out of order after"},
      {"Count", edit(kSampleMsaFile, [](Lines& l) { l.erase(l.begin() + 100); }), kSampleMsaFile,
       "the MSA code table needs 65 and 323"},
      {"IrregularYears", edit(kSampleCbsaFile, [](Lines& l) { l[FindLine(l, "16020,")] = "16020,,,,0.9000,0.9609"; }),
       kSampleCbsaFile, "CBSA code '16020' has rows for 2009, 2010; it must have rows for 2010"},
      {"PrintedRow", edit(kSampleCbsaFile,
                          [](Lines& l) { l[FindLine(l, "02,")] = "02,1.2519,1.1224,1.2781,1.2572,1.2344"; }),
       kSampleCbsaFile, "CBSA code '02' must have wage indexes"},
      {"OutOfRange", edit(kSampleMsaFile, [](Lines& l) { l[50] = l[50].substr(0, l[50].find(',')) + ",146.36,130.00"; }),
       kSampleMsaFile, "hospital_rate 146.36 is outside 127.57-146.35"},
      {"HashMismatch", [](const DataSetCopy& c) { c.Edit(kSampleMsaFile, [](Lines& l) { l[60].back() = '1'; }); },
       kManifestName, "msa file 'msa_composite_rates_2005.sample.csv' has SHA-256"},
      {"MissingFile", [](const DataSetCopy& c) { std::filesystem::remove(c / kSampleCbsaFile); }, kSampleCbsaFile,
       "cannot read (No such file or directory)"},
      // Root reads any file whatever its mode: a directory in its place then.
      {"UnreadableFile",
       [](const DataSetCopy& c) {
         if (::geteuid() == 0) {
           std::filesystem::remove(c / kSampleMsaFile);
           std::filesystem::create_directory(c / kSampleMsaFile);
         } else {
           std::filesystem::permissions(c / kSampleMsaFile, std::filesystem::perms::none);
         }
       },
       kSampleMsaFile, ::geteuid() == 0 ? "is not a regular file" : "Permission denied"},
      {"SymlinkLoop",
       [](const DataSetCopy& c) {
         std::filesystem::remove(c / kSampleCbsaFile);
         std::filesystem::create_symlink(kSampleCbsaFile, c / kSampleCbsaFile);
       },
       kSampleCbsaFile, "Too many levels of symbolic links"},
  };
}

}  // namespace zk::testing

#endif  // ZK_TEST_SUPPORT_DATA_SET_COPY_H_
