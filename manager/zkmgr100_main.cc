// ZKMGR100: the interactive test-claim pricer. Shows the claim form in the
// user's web browser, prices each claim through the built-in driver and
// explains the payment.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "batch/batch.h"
#include "manager/body_size_text.h"
#include "manager/data_set.h"
#include "manager/manager.h"
#include "manager/platform/dsgrun.h"
#include "manager/platform/file_routines.h"
#include "manager/platform/print_pdf.h"
#include "manager/platform/print_routine.h"
#include "manager/print_event.h"
#include "pricing/digits.h"
#include "base/local_time.h"
#include "pricing/driver_entry.h"
#include "pricing/loaded_wage_set.h"
#include "base/command_line.h"
#include "zk_version.h"
#include "zkpps.h"

namespace {

// The patient's age in years as the calculator left it in the claim
// (BILL-DETAIL-AGE, "065" is 65); empty when it is not digits.
std::string AgeText(const zk::BillRecord& bill) {
  const std::string_view age(bill.detail_age, sizeof bill.detail_age);
  if (age.find_first_not_of("0123456789") != std::string_view::npos) return {};
  const std::size_t first = age.find_first_not_of('0');
  return first == std::string_view::npos ? "0" : std::string(age.substr(first));
}

// "06/15/2006, 40 Hospital-based facility, paid 217.84, E2E-2006": a
// priced claim as the list of earlier claims names it.
std::string ClaimLabel(const zk::FormDataBlock& form) {
  const auto trimmed = [](std::string_view s) {
    const std::size_t end = s.find_last_not_of(' ');
    return std::string(end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1));
  };
  const std::string provider = trimmed(std::string_view(form.provider_type, sizeof form.provider_type));
  const std::string_view rate(form.composite_rate, sizeof form.composite_rate);
  std::size_t first = rate.find_first_not_of('0');
  if (first == std::string_view::npos || first > rate.size() - 3) first = rate.size() - 3;
  std::string label = trimmed(std::string_view(form.thru_date_text, sizeof form.thru_date_text));
  label += provider == "Independent"      ? ", 41 Independent facility"
           : provider == "Hospital Based" ? ", 40 Hospital-based facility"
                                          : ", " + provider;
  label += ", paid " + std::string(rate.substr(first, rate.size() - 2 - first)) + "." +
           std::string(rate.substr(rate.size() - 2));
  const std::string patient = trimmed(std::string_view(form.patient_id, sizeof form.patient_id));
  if (!patient.empty()) label += ", " + patient;
  return label;
}

class RealHost : public zk::ManagerHost {
 public:
  zk::Today ReadToday() override {
    const std::tm local = zk::LocalTimeNow();
    zk::Today today;
    char year[4], month[2], day[2];
    zk::PutDigits(year, local.tm_year + 1900);
    zk::PutDigits(month, local.tm_mon + 1);
    zk::PutDigits(day, local.tm_mday);
    std::memcpy(today.date, year, 4);
    std::memcpy(today.date + 4, month, 2);
    std::memcpy(today.date + 6, day, 2);
    return today;
  }
  int RunDialog(zk::DialogControlBlock& control, zk::FormDataBlock& form) override {
    return DSGRUN(&control, reinterpret_cast<char*>(&form), sizeof form);
  }
  int PriceClaim(zk::BillRecord& bill, zk::PpsRecord& pps) override {
    return ZKDRV100(reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps));
  }
  int CreateDir(std::string_view path) override { return zk::CBL_CREATE_DIR(path); }
  int DeleteFile(std::string_view path) override { return zk::CBL_DELETE_FILE(path); }
  void Print(zk::ManagerState& state) override {
    if (state.print_priced_first) Remember(state.form);  // the claim it priced
    zk::HandlePrintEvent(state);
  }
  void PrintRefused(const zk::ManagerState& state) override { zk::HandlePrintRefused(state); }
  void ClaimHandled(const zk::ManagerState& state) override {
    const std::string rtc(state.form.rtc, sizeof state.form.rtc);
    const bool paid = rtc < "50";
    // Only a claim the calculator priced was priced from its body size.
    const bool priced = rtc == "00";
    const zk::BodySizeText body = priced ? zk::BodySizeTextOf(state.bill) : zk::BodySizeText{};
    zk::dialog::PublishOutcome({
        .event = "CLAIM",
        .at = zk::TimeOfDayText(zk::LocalTimeOfDay()),
        .ok = paid,
        .text = (paid ? "Priced: return code " : "Not priced: return code ") + rtc + ".",
        .details = {{"age", priced ? AgeText(state.bill) : std::string()},
                    {"bsa", body.area},
                    {"bmi", body.mass_index}},
    });
    if (priced) {
      zk::PublishWorksheetPreview(state);
      Remember(state.form);
    }
  }

 private:
  // The last priced claims of the run, newest first, for the page to put
  // back on the form.
  void Remember(const zk::FormDataBlock& form) {
    recent_.insert(recent_.begin(), {ClaimLabel(form), std::string(reinterpret_cast<const char*>(&form), sizeof form)});
    if (recent_.size() > zk::dialog::kRecentBlocksMax) recent_.pop_back();
    zk::dialog::PublishRecent(recent_);
  }
  std::vector<zk::dialog::RecentBlock> recent_;
};

}  // namespace

int main(int argc, char** argv) {
  // Before any file is opened: none of them may become standard output.
  if (!zk::cli::OpenClosedStandardDescriptors()) {
    zk::cli::Complain("ZKMGR100", "cannot open /dev/null for a closed standard descriptor");
    return zk::cli::kExitUsage;
  }
  CLI::App app{"ZKMGR100: price test claims of dialysis facilities on a form in your web browser.", "ZKMGR100"};
  int port = 0;
  bool no_browser = false;
  app.set_version_flag("--version",
                       zk::VersionText("ZKMGR100", fmt::format("manager {}_{}", zk::kReleaseLabel, zk::kManagerVersion),
                                       zk::DataSetTitle(zk::kBuiltinWageSet)),
                       "Print the version and the reference data set, then exit");
  CLI::Option* port_option = app.add_option("--port", port, "Port on 127.0.0.1 for the form (default: any free port)")
                                 ->check(CLI::Range(0, 65535));
  CLI::Option* no_browser_option =
      app.add_flag("--no-browser", no_browser, "Only print the form's address; do not open a browser");
  zk::batch::BatchOptions batch;
  CLI::Option* batch_option = zk::batch::AddBatchOptions(app, batch);
  zk::batch::AddDataSetOption(app, batch.data_set);
  port_option->excludes(batch_option);
  no_browser_option->excludes(batch_option);
  app.footer(
      "Exit status: 0 after Exit on the form, or a batch run in which every line was a claim record; 1 when a "
      "batch line was rejected; 2 for a command line that cannot be used, a data set that breaks a rule, a form "
      "that could not be shown, or a batch run that could not be made or finished.");
  if (const std::optional<int> status = zk::cli::Parse(app, argc, argv)) return *status;
  if (zk::batch::BatchRequested(batch)) return zk::batch::RunBatch(batch);

  // The form prices through ZKDRV100: with the chosen set from the first
  // claim on. The set lives until the process ends.
  static std::unique_ptr<const zk::LoadedWageSet> loaded;
  if (!batch.data_set.empty()) {
    if (const zk::Status s = zk::LoadedWageSet::Load(batch.data_set, loaded); !s.ok()) {
      zk::cli::Complain("ZKMGR100", s.reason());
      return zk::cli::kExitUsage;
    }
    zk::UseProcessWideWageSet(&loaded->set());
  }
  const zk::ReferenceDataSet data_set = zk::DescribeDataSet(zk::ProcessWideWageSet());

  zk::dialog::Options options;
  options.port = port;
  options.open_browser = !no_browser;
  options.info = {{"program", "ZKMGR100"},
                  {"data_set", std::string(data_set.text)},
                  {"data_set_kind", std::string(data_set.kind)}};
  options.document_pdf = [](std::string_view text, std::string_view title, std::string& pdf) {
    return zk::TextPagePdf(text, title, pdf);
  };
  zk::dialog::Configure(options);
  // The print file holds the worksheet as the rules fix it; what goes to
  // the printer names the data set, and says first when its payments come
  // from sample tables.
  zk::SetPrintBanner(data_set.text);
  fmt::print("ZKMGR100 {}_{}: {}\n", zk::kReleaseLabel, zk::kManagerVersion, data_set.text);
  std::fflush(stdout);

  static zk::ManagerState state;  // the working storage of the whole run
  RealHost host;
  const zk::RunOutcome outcome = zk::RunManager(state, host);
  zk::dialog::Shutdown();

  if (outcome.dialog_failed) {
    zk::cli::Complain("ZKMGR100", fmt::format("the form could not be shown; gave up after {} tries in a row.",
                                              zk::kMaxConsecutiveDialogFailures));
    fmt::print(stderr, "  Dialog error {} (details {}, {}): {}\n", state.dialog_error, state.dialog_error_detail_1,
               state.dialog_error_detail_2, zk::cli::Escaped(zk::dialog::LastErrorText()));
    return outcome.exit_code;
  }
  std::printf("ZKMGR100 ended.\n");
  return outcome.exit_code;
}
