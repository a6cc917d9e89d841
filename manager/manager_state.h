// The manager's working storage for one run of ZKMGR100: its constants, the
// two records it prices with, the two dialog blocks, the paths of its work
// directory and print file, and the statuses it keeps.
#ifndef ZK_MANAGER_MANAGER_STATE_H_
#define ZK_MANAGER_MANAGER_STATE_H_

#include <cstdint>

#include "manager/claim_checks.h"
#include "manager/form_block.h"
#include "pricing/records.h"

namespace zk {

inline constexpr char kManagerVersion[] = "M10.0";
inline constexpr char kDriverName[] = "ZKDRV100";
inline constexpr char kReleaseLabel[] = "QT-01.5";
inline constexpr char kFirstSupportedDateText[] = "January 1, 2006";
inline constexpr char kLastSupportedDateText[] = "December 31, 2010";
inline constexpr char kScreensetName[] = "ZELKGUI";
inline constexpr char kDrive[] = "C:";
inline constexpr char kWorkDirName[] = "\\ZKMGRV100";
inline constexpr char kPrintFileName[] = "\\PRNTFILE.DAT";

// The form events, as the 11-character FORM-EVENT holds them.
inline constexpr char kEventClaim[] = "CLAIM      ";
inline constexpr char kEventPrint[] = "PRINT      ";
inline constexpr char kEventHelp[] = "HELP       ";
inline constexpr char kEventExit[] = "EXIT       ";
static_assert(sizeof(kEventClaim) == sizeof(FormDataBlock::event) + 1);
static_assert(sizeof(kEventExit) == sizeof(FormDataBlock::event) + 1);

static_assert(sizeof(kDriverName) - 1 == 8);
static_assert(sizeof(kReleaseLabel) - 1 + 1 + sizeof(kManagerVersion) - 1 ==
              sizeof(FormDataBlock::version_label));

// "C:", the work directory name and one space.
inline constexpr std::size_t kWorkDirPathLen = 2 + sizeof(kWorkDirName) - 1 + 1;
static_assert(kWorkDirPathLen == 13);

// "C:", the work directory name, the print file name and one space, after a
// 2-byte binary length (high byte first) that holds 26.
inline constexpr std::size_t kPrintFileNameLen =
    2 + sizeof(kWorkDirName) - 1 + sizeof(kPrintFileName) - 1 + 1;
static_assert(kPrintFileNameLen == 26);
struct PrintFilePath {
  unsigned char length[2];
  char name[kPrintFileNameLen];
};
static_assert(sizeof(PrintFilePath) == 28);

struct ManagerState {
  Today today;                    // CCYYMMDD, read at start-up
  char next_year[4];              // today's year plus one
  char first_event_flag = 'Y';    // 'N' once the directory routine was called

  BillRecord bill;
  PpsRecord pps;
  DialogControlBlock control;
  FormDataBlock form;

  // The form as the last priced claim left it (at start-up: the empty
  // claim): its typed fields are the claim its results belong to.
  FormDataBlock priced_claim;
  bool print_priced_first = false;  // the last PRINT priced the claim on the form first

  char work_dir_path[kWorkDirPathLen];
  PrintFilePath print_file_path;

  // Statuses kept and shown nowhere.
  int return_code = 0;            // the last DSGRUN or driver status
  std::uint16_t dialog_error = 0;
  std::uint16_t dialog_error_detail_1 = 0;
  std::uint16_t dialog_error_detail_2 = 0;
  int create_dir_status = 0;
  int delete_file_status = 0;
};

}  // namespace zk

#endif  // ZK_MANAGER_MANAGER_STATE_H_
