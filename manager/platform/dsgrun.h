// The dialog run time: DSGRUN shows the program's form, a screenset read
// from files beside the program, over the program's data block, in the
// user's web browser, and returns when the user chooses an event.
//
// A call hands the data block over and blocks; it returns with the typed
// fields written into the block at their offsets and the event name in the
// screenset's event field. The next call shows the block as the program
// left it. The error code of every call is at offset 6 of the control block
// (high byte first), with two detail words at offsets 8 and 10; 0 is no
// error. The first call starts the form server (manager/platform/form_server.h)
// and prints the form's address; the server then runs until Shutdown().
//
// Calls must not overlap; they come from the program's one thread.
#ifndef ZK_MANAGER_PLATFORM_DSGRUN_H_
#define ZK_MANAGER_PLATFORM_DSGRUN_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manager/platform/dialog_control_block.h"
#include "manager/platform/event_outcome.h"

namespace zk::dialog {

// Error codes of DSGRUN.
inline constexpr std::uint16_t kErrNone = 0;
inline constexpr std::uint16_t kErrControlBlock = 1;    // versions or control code not as agreed
inline constexpr std::uint16_t kErrScreenset = 2;       // not found or not a valid definition
inline constexpr std::uint16_t kErrBlockMismatch = 3;   // the screenset is for another data block
inline constexpr std::uint16_t kErrServer = 4;          // the form could not be served
inline constexpr std::uint16_t kErrEnded = 5;           // Shutdown() was called

struct Options {
  int port = 0;               // 0: any free port on 127.0.0.1
  bool open_browser = true;   // open the form when a display is available
  // Where the screensets are; empty: "screenset" beside the program, then
  // "../share/zkpps/screenset" from the program's directory.
  std::filesystem::path screenset_dir;
  std::FILE* announce = stdout;  // where the form's address is printed; null: nowhere
  std::vector<std::pair<std::string, std::string>> info;  // shown on the page
  std::chrono::milliseconds reply_wait{20000};
  DocumentPdfMaker document_pdf;  // the PDF of the document shown; empty: none
};

// Sets the options for the next start of the form server.
void Configure(const Options& options);

// The form's address once the server runs, else empty.
std::string Url();

// What went wrong in the last failed call, in words; empty after success.
std::string LastErrorText();

// Shows |text| beside the form under |title| (for example a worksheet).
void PublishDocument(std::string_view title, std::string_view text);

// The earlier claims the page offers to put back on the form (see
// FormServer::PublishRecent).
void PublishRecent(const std::vector<RecentBlock>& recent);

// Offers |text| as a PDF only, under |title| (for example the worksheet a
// PRINT would make now).
void PublishPreview(std::string_view title, std::string_view text);

// Tells the page what the program did with the event it was handed last
// (see FormServer::PublishOutcome).
void PublishOutcome(const EventOutcome& outcome);

// Ends the run: tells the page, stops the server. A later DSGRUN starts a
// new server with a new address.
void Shutdown();

}  // namespace zk::dialog

// Shows the form of the screenset the control block names over the
// |data_size| bytes at |data|, the program's data block, and returns when
// the user chose an event. The screenset must be bound to a block of
// exactly |data_size| bytes.
extern "C" int DSGRUN(zk::DialogControlBlock* control, char* data, std::size_t data_size);

#endif  // ZK_MANAGER_PLATFORM_DSGRUN_H_
