/*
 * Runs one form session from start-up to exit. RunManager sets up the state, then repeats
 * DialogStep, which shows the form, reads the error from the control block and dispatches the
 * chosen event to a handler. Typed fields pass through CheckClaim into the bill, the driver prices
 * them, and the results return to the form. HandleClaim records the form as priced_claim after a
 * successful pricing, and HandlePrint compares against that copy to decide whether the results
 * still belong to the claim shown.
 */
#include "manager/manager.h"

#include <cstring>

#include "manager/explanation.h"
#include "pricing/digits.h"

namespace zk {
namespace {

template <std::size_t N>
void SetPadded(char (&field)[N], std::string_view text) {
  // Fields carry no terminator: short text is followed by spaces up to N, and longer text is cut
  // at N.
  std::memset(field, ' ', N);
  std::memcpy(field, text.data(), text.size() <= N ? text.size() : N);
}

// Every character field of the form spaces, every digit field zeros.
void InitFormBlock(FormDataBlock& form) {
  char* block = reinterpret_cast<char*>(&form);
  // The space fill covers the whole block, so it must come before the loop or it would wipe the
  // zeros.
  std::memset(block, ' ', sizeof form);
  for (const FormField& f : kFormFields)
    if (f.kind == FormFieldKind::kDigits) std::memset(block + f.offset, '0', f.width);
}

void InitControlBlock(DialogControlBlock& control) {
  std::memset(&control, 0, sizeof control);
  // Stored high byte first whatever the machine's byte order; 27 becomes 0, 0, 0, 27.
  control.data_block_version[0] = static_cast<unsigned char>(kDataBlockVersion >> 24);
  control.data_block_version[1] = static_cast<unsigned char>(kDataBlockVersion >> 16);
  control.data_block_version[2] = static_cast<unsigned char>(kDataBlockVersion >> 8);
  control.data_block_version[3] = static_cast<unsigned char>(kDataBlockVersion);
  control.control_block_version[0] = kControlBlockVersion;
  control.control_code[0] = 'N';
  SetPadded(control.screenset_name, kScreensetName);
}

std::uint16_t BigEndian16(const unsigned char (&field)[2]) {
  // The bytes are unsigned, so no sign extension can spoil the sum: 1 and 2 give 258.
  return static_cast<std::uint16_t>((field[0] << 8) | field[1]);
}

// Whether two blocks hold the same claim in the fields the user types.
bool SameTypedClaim(const FormDataBlock& a, const FormDataBlock& b) {
  // The parameters are references to arrays, so sizeof yields the full field width; by-value
  // parameters would decay to pointers and compare the wrong length.
  const auto same = [](const auto& x, const auto& y) { return std::memcmp(x, y, sizeof x) == 0; };
  return same(a.provider_type, b.provider_type) && same(a.msa_code, b.msa_code) &&
         same(a.cbsa_code, b.cbsa_code) && same(a.patient_id, b.patient_id) &&
         same(a.birth_date, b.birth_date) && same(a.height, b.height) && same(a.weight, b.weight) &&
         same(a.thru_date, b.thru_date) && same(a.rev_code, b.rev_code) &&
         same(a.cond_code, b.cond_code);
}

// PRINT pairs the claim on the form with the results on it, so the two must
// be one claim: a claim typed since the last priced one (or after a claim
// that was not priced) is priced first, and one that is not priced is not
// printed.
void HandlePrint(ManagerState& state, ManagerHost& host) {
  // The return code matters as well as the fields: after a failed claim, retyping the priced one
  // matches priced_claim, yet the form still holds the failure code, so it is priced again. The
  // untouched starting form matches and holds "00", so it prints without a driver call.
  state.print_priced_first =
      !SameTypedClaim(state.form, state.priced_claim) || !Equals(state.form.rtc, "00");
  if (state.print_priced_first) HandleClaim(state, host);
  if (SameTypedClaim(state.form, state.priced_claim) && Equals(state.form.rtc, "00")) {
    host.Print(state);
  } else {
    host.PrintRefused(state);
  }
}

void HandleExit(ManagerState& state, ManagerHost& host) {
  // Until the first event other than EXIT, BuildPaths has not run and the path is still spaces.
  if (state.first_event_flag != 'N') return;
  state.delete_file_status =
      host.DeleteFile(std::string_view(state.print_file_path.name, kPrintFileNameLen));
}

}  // namespace

void InitManagerState(ManagerState& state, const Today& today) {
  state.today = today;
  // A date of 20101215 gives 2010 here, so 2011 is stored.
  PutDigits(state.next_year, DigitsValue(today.date, 4) + 1);

  InitFreshBill(state.bill);
  InitPps(state.pps);
  InitControlBlock(state.control);
  InitFormBlock(state.form);
  std::memset(state.work_dir_path, ' ', sizeof state.work_dir_path);
  std::memset(&state.print_file_path, ' ', sizeof state.print_file_path);
  // The fill above left spaces in the binary length, which would read as 8224.
  state.print_file_path.length[0] = 0;
  state.print_file_path.length[1] = 0;

  SetPadded(state.form.low_date, kFirstSupportedDateText);
  SetPadded(state.form.high_date, kLastSupportedDateText);
  // The label fills its field exactly, without a terminator: seven characters, the underscore at
  // index 7, then the manager version from index 8.
  char* label = state.form.version_label;
  std::memcpy(label, kReleaseLabel, sizeof kReleaseLabel - 1);
  label[sizeof kReleaseLabel - 1] = '_';
  std::memcpy(label + sizeof kReleaseLabel, kManagerVersion, sizeof kManagerVersion - 1);
  SetText(state.form.cond_code, "NA");
  state.first_event_flag = 'Y';
  // Must follow the "NA" above; copied earlier, cond_code would differ and an untouched form would
  // count as a new claim.
  state.priced_claim = state.form;  // the starting zeros belong to the empty claim
}

void BuildPaths(ManagerState& state) {
  std::string_view parts[] = {kDrive, kWorkDirName};
  std::size_t at = 0;
  for (std::string_view part : parts) {
    std::memcpy(state.work_dir_path + at, part.data(), part.size());
    at += part.size();
  }
  // The two parts take 12 characters, so the closing space lands at index 12, the last of 13.
  state.work_dir_path[at] = ' ';

  // Copies the 12 characters without their closing space, so the file name joins directly; its 13
  // characters bring the next space to index 25.
  std::memcpy(state.print_file_path.name, state.work_dir_path, at);
  std::memcpy(state.print_file_path.name + at, kPrintFileName, sizeof kPrintFileName - 1);
  at += sizeof kPrintFileName - 1;
  state.print_file_path.name[at] = ' ';
  state.print_file_path.length[0] = static_cast<unsigned char>(kPrintFileNameLen >> 8);
  state.print_file_path.length[1] = static_cast<unsigned char>(kPrintFileNameLen & 0xff);
}

void HandleClaim(ManagerState& state, ManagerHost& host) {
  // A failed check leaves before the driver call, so the earlier results and priced_claim stay.
  if (!CheckClaim(state.form, state.bill, state.pps, state.today)) return;
  state.return_code = host.PriceClaim(state.bill, state.pps);
  // Copied before the test below, so the form shows a failure code while keeping the last priced
  // results.
  Copy(state.form.rtc, state.pps.rtc);
  if (!Equals(state.pps.rtc, "00")) return;
  FillFormFromRecords(state.bill, state.pps, state.form);
  state.priced_claim = state.form;
}

bool DialogStep(ManagerState& state, ManagerHost& host) {
  state.return_code = host.RunDialog(state.control, state.form);
  // The control block decides failure; the routine's own return value is merely kept as
  // return_code.
  const std::uint16_t error = BigEndian16(state.control.error_code);
  if (error != 0) {
    state.dialog_error = error;
    state.dialog_error_detail_1 = BigEndian16(state.control.error_detail_1);
    state.dialog_error_detail_2 = BigEndian16(state.control.error_detail_2);
    // Leaving here skips the dispatch, so an event left from an earlier step is not handled twice.
    return false;
  }

  // Runs ahead of the dispatch so that the paths exist when a PRINT is the first event.
  // Unrecognised events count too, and the flag changes whatever CreateDir returns.
  if (state.first_event_flag == 'Y' && !Equals(state.form.event, kEventExit)) {
    BuildPaths(state);
    state.create_dir_status = host.CreateDir(std::string_view(state.work_dir_path, kWorkDirPathLen));
    state.first_event_flag = 'N';
  }

  if (Equals(state.form.event, kEventClaim)) {
    HandleClaim(state, host);
    // Reported for refused and unpriced claims as well.
    host.ClaimHandled(state);
  } else if (Equals(state.form.event, kEventPrint)) {
    HandlePrint(state, host);
  } else if (Equals(state.form.event, kEventHelp)) {
    // The next dialog opens with CLAIM already set; no claim is priced in this step.
    SetText(state.form.event, kEventClaim);
  } else if (Equals(state.form.event, kEventExit)) {
    HandleExit(state, host);
  }
  return true;
}

RunOutcome RunManager(ManagerState& state, ManagerHost& host) {
  InitManagerState(state, host.ReadToday());

  // The loop tests the event before the first dialog call, so it must not start as EXIT.
  Fill(state.form.event, ' ');
  int failures_in_a_row = 0;
  while (!Equals(state.form.event, kEventExit)) {
    if (DialogStep(state, host)) {
      // Four failures followed by a good step start the count again from zero.
      failures_in_a_row = 0;
      continue;
    }
    if (++failures_in_a_row >= kMaxConsecutiveDialogFailures) {
      return RunOutcome{.exit_code = kExitDialogFailed, .dialog_failed = true};
    }
  }
  // The dialog call that brought EXIT has overwritten any earlier driver status in return_code.
  return RunOutcome{.exit_code = state.return_code, .dialog_failed = false};
}

}  // namespace zk
