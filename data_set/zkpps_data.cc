// zkpps-data: checks a wage-area data set, or writes the manifest for two
// tables after checking them (data_set/data_set.h has the rules).
//
//   zkpps-data check DIR
//   zkpps-data make --name NAME --revision REV --source TEXT [--official]
//                   [--replace] MSA.csv CBSA.csv
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "data_set/data_set.h"
#include "zk_version.h"

namespace {

// Parses the command line into locals of main, then takes one of two paths: check reads a
// directory into a CheckedDataSet, make hands two table paths and an identity to MakeManifest.
// Both paths end alike. A failed status goes through Refused to exit status 2, and a good one
// prints the identity and returns 0. The identity is printed only once the status is known, so a
// refused set puts none of it on standard output.
constexpr char kProgram[] = "zkpps-data";
constexpr int kExitRefused = 2;

void PrintIdentity(const zk::DataSetIdentity& id) {
  fmt::print("{:<12} {}\n", "name", id.name);
  fmt::print("{:<12} {}\n", "revision", id.revision);
  fmt::print("{:<12} {}\n", "source", zk::cli::Escaped(id.source));
  fmt::print("{:<12} {}\n", "label",
             id.official ? "official" : "sample (Sample reference data: payments are not official)");
  fmt::print("{:<12} {} {}\n", "msa", zk::cli::Escaped(id.msa_file), id.msa_sha256);
  fmt::print("{:<12} {} {}\n", "cbsa", zk::cli::Escaped(id.cbsa_file), id.cbsa_sha256);
  fmt::print("{:<12} {}\n", "fingerprint", id.fingerprint);
}

// Prints the collected rule errors, one complaint each. The status's own reason is used only when
// that list is empty, so a failure that added no error still says why.
int Refused(const zk::Status& status, const std::vector<std::string>& errors) {
  if (errors.empty()) {
    zk::cli::Complain(kProgram, status.reason());
  } else {
    for (const std::string& e : errors) zk::cli::Complain(kProgram, e);
  }
  return kExitRefused;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before any file is opened: an open takes the lowest free descriptor, so with
  // standard output closed a data file could become descriptor 1 and receive the printed text.
  if (!zk::cli::OpenClosedStandardDescriptors()) {
    zk::cli::Complain(kProgram, "cannot open /dev/null for a closed standard descriptor");
    return zk::cli::kExitUsage;
  }
  CLI::App app{"Checks a wage-area data set, or writes the manifest of one.", kProgram};
  app.set_version_flag("--version", std::string(kProgram) + " " + zk::kVersion);
  // Exactly one subcommand must be given, which is why the code after the check branch can take
  // make for granted.
  app.require_subcommand(1);
  std::string dir;
  CLI::App* check = app.add_subcommand("check", "Checks every rule of the data set in DIR and prints who it is");
  check->add_option("DIR", dir, "The data set's directory (data_set.txt and its two tables)")->required();

  // The make options write straight into this object by reference, so it must outlive the parse.
  zk::DataSetIdentity id;
  std::string msa, cbsa;
  bool replace = false;
  CLI::App* make = app.add_subcommand("make", "Checks two tables and writes data_set.txt beside them");
  make->add_option("--name", id.name, "The set's name: 1-40 of A-Z a-z 0-9 . _ -")->required();
  make->add_option("--revision", id.revision, "Its revision: 1-20 of the same")->required();
  make->add_option("--source", id.source, "Where the values come from (the publication)")->required();
  make->add_flag("--official", id.official, "The published tables (otherwise: sample, payments not official)");
  make->add_flag("--replace", replace, "Write over an existing data_set.txt");
  make->add_option("MSA", msa, "The 2005 MSA composite rates (msa_code,hospital_rate,independent_rate)")
      ->required();
  make->add_option("CBSA", cbsa, "The 2006-2010 CBSA wage indexes (cbsa_code,wi_2006,...,wi_2010)")->required();
  app.footer("Exit status: 0 when the set passes every rule (check) or its manifest is written (make); 2 for a "
             "command line that cannot be used or a set that breaks a rule, each broken rule on standard error "
             "with its file and line.");
  if (const std::optional<int> status = zk::cli::Parse(app, argc, argv)) return *status;

  std::vector<std::string> errors;
  if (check->parsed()) {
    auto set = std::make_unique<zk::CheckedDataSet>();
    const zk::Status read = zk::ReadDataSet(dir, *set, &errors);
    if (!read.ok()) return Refused(read, errors);
    PrintIdentity(set->identity);
    return 0;
  }
  const zk::Status made = zk::MakeManifest(msa, cbsa, id, replace, &errors);
  if (!made.ok()) return Refused(made, errors);
  PrintIdentity(id);
  return 0;
}
