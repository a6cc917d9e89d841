/*
 * Prints a text file from the C: drive on the default CUPS printer and answers with a numeric
 * code, zero for success. PC_PRINT_FILE maps and opens the file, connects to the scheduler, finds
 * the printer, creates a job and sends the banner and the file as one document. Errors from IPP
 * and HTTP are reduced to the same small set of codes. On the way it fills a per-thread report
 * with the printer's state, which LastPrintJobReport returns afterwards; the banner is shared by
 * the whole process.
 */
#include "manager/platform/print_routine.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "base/printable.h"
#include "base/trim.h"
#include "manager/platform/drive.h"

namespace zk {
namespace {

// These numbers are what PC_PRINT_FILE returns, so they are part of its interface. Zero must stay
// the only success: CodeOfLastError compares against it.
constexpr int kPrinted = 0;
constexpr int kCouldNotOpenPrinter = 1;
constexpr int kOutOfMemory = 4;
constexpr int kFailedToOpenFile = 5;
constexpr int kDiskFullSpooling = 6;
constexpr int kJobAborted = 7;
constexpr int kNoDefaultPrinter = 9;
constexpr int kWriteFailure = 11;
constexpr int kUserAborted = 14;
constexpr int kBadParameter = 22;
constexpr int kInternalError = 23;

constexpr std::size_t kChunkBytes = 8192;

// Each thread has its own report, so LastPrintJobReport must be called on the thread that printed.
thread_local PrintJobReport t_report;

std::string ReportText(const char* text) {
  if (text == nullptr) return {};
  const std::string_view view(text);
  return PrintableCopy(view.substr(0, kPrintReportMaxChars));
}

// The printer's state as the destination's attributes give it.
void NoteDestination(const cups_dest_t& dest) {
  t_report.printer = ReportText(dest.name);
  const char* state = cupsGetOption("printer-state", dest.num_options, dest.options);
  // Option values are text, and "5" is the IPP printer state "stopped". A missing state counts as
  // not stopped, and a missing accepting option as accepting.
  t_report.printer_stopped = state != nullptr && std::string_view(state) == "5";
  const char* accepting = cupsGetOption("printer-is-accepting-jobs", dest.num_options, dest.options);
  t_report.accepting_jobs = accepting == nullptr || std::string_view(accepting) != "false";
  t_report.state_message =
      ReportText(cupsGetOption("printer-state-message", dest.num_options, dest.options));
}

// The printer's state as its server tells it now (the destination's
// attributes may leave out its state message). Nothing changes when the
// server does not answer.
void AskPrinterState(http_t* http, const cups_dest_t& dest) {
  // Without an address to ask about, what NoteDestination recorded stands.
  const char* uri = cupsGetOption("printer-uri-supported", dest.num_options, dest.options);
  if (uri == nullptr) return;
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  static const char* const kWanted[] = {"printer-state", "printer-state-message",
                                        "printer-is-accepting-jobs"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kWanted)), nullptr, kWanted);
  ipp_t* response = cupsDoRequest(http, request, "/");  // frees the request
  if (response == nullptr) return;
  // An attribute overwrites its part of the report only when the answer holds it, so a partial
  // answer leaves the other values as they were.
  if (ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE) {
    if (ipp_attribute_t* a = ippFindAttribute(response, "printer-state", IPP_TAG_ENUM))
      t_report.printer_stopped = ippGetInteger(a, 0) == IPP_PSTATE_STOPPED;
    if (ipp_attribute_t* a = ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN))
      t_report.accepting_jobs = ippGetBoolean(a, 0) != 0;
    if (ipp_attribute_t* a = ippFindAttribute(response, "printer-state-message", IPP_TAG_TEXT))
      t_report.state_message = ReportText(ippGetString(a, 0, nullptr));
  }
  ippDelete(response);
}

std::string& Banner() {
  static std::string banner;
  return banner;
}
// httpConnect2 takes its limit in milliseconds, while httpSetTimeout takes seconds.
constexpr int kConnectTimeoutMs = kPrintTimeoutSeconds * 1000;


// Never prompt: the manager runs behind a web form, not a terminal.
const char* NoPassword(const char*, http_t*, const char*, const char*, void*) {
  // A null password makes CUPS cancel the authentication, which PrinterCodeOfIppStatus then
  // reports as an aborted job.
  return nullptr;
}

// Gives up a request that has waited kPrintTimeoutSeconds, and says so in
// the flag it is given.
int GiveUp(http_t*, void* gave_up) {
  *static_cast<bool*>(gave_up) = true;
  // Zero tells CUPS to stop waiting; any other value would start another wait.
  return 0;
}

class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() { ::close(fd_); }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

// Holds what one print call has acquired so far. The members start out empty and are filled one by
// one, so a return at any stage releases just what exists by then.
struct CupsJob {
  cups_dest_t* dest = nullptr;
  http_t* http = nullptr;
  cups_dinfo_t* info = nullptr;
  cups_option_t* options = nullptr;
  int num_options = 0;

  CupsJob() = default;
  CupsJob(const CupsJob&) = delete;
  CupsJob& operator=(const CupsJob&) = delete;
  ~CupsJob() {
    cupsFreeOptions(num_options, options);
    if (info != nullptr) cupsFreeDestInfo(info);
    if (http != nullptr) httpClose(http);
    // cupsGetNamedDest returns a single destination, hence the count of 1.
    if (dest != nullptr) cupsFreeDests(1, dest);
  }
};

int CodeOfLastError() {
  // Called after something has failed, so a last status that still reads as success must not come
  // out as zero, which would tell the caller that the page was printed.
  const int code = PrinterCodeOfIppStatus(cupsLastError());
  return code == kPrinted ? kInternalError : code;  // a failure without a status
}

// For a transfer that broke off while data was being sent: a size refusal counts as a full spool,
// a denied access as an aborted job, and the rest as a write failure.
int CodeOfHttpStatus(http_status_t status) {
  switch (status) {
    case HTTP_STATUS_REQUEST_TOO_LARGE: return kDiskFullSpooling;
    case HTTP_STATUS_UNAUTHORIZED:
    case HTTP_STATUS_FORBIDDEN: return kJobAborted;
    default: return kWriteFailure;
  }
}

// The title as job name: printable ASCII, trailing spaces dropped.
std::string TitleOf(const char* title) {
  // Reads exactly kPrintTitleSize characters and does not look for a terminator, so the caller
  // must supply a field of that size, padded if the title is shorter.
  std::string out = PrintableCopy(std::string_view(title, kPrintTitleSize));
  out.resize(TrimTrailingSpaces(out).size());
  // A title of nothing but spaces is empty after trimming, and the job still needs a name.
  if (out.empty()) out = "untitled";
  return out;
}

}  // namespace

PrintJobReport LastPrintJobReport() { return t_report; }

std::string PrintBanner() { return Banner(); }

void SetPrintBanner(std::string_view line) {
  std::string& banner = Banner();
  // Cut to its limit first, then made printable. An empty line turns the banner off, since both
  // users of it test for empty.
  banner = PrintableCopy(line.substr(0, kPrintBannerMaxChars));
}

int PrinterCodeOfIppStatus(int ipp_status) {
  // The whole range from OK up to the first redirection status is success, so variants such as
  // "attributes ignored" count as printed too.
  if (ipp_status >= IPP_STATUS_OK && ipp_status < IPP_STATUS_REDIRECTION_OTHER_SITE)
    return kPrinted;
  switch (ipp_status) {
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
    case IPP_STATUS_ERROR_NOT_FOUND:
    case IPP_STATUS_ERROR_GONE:
    case IPP_STATUS_ERROR_TIMEOUT:
    case IPP_STATUS_ERROR_DEVICE:
    case IPP_STATUS_ERROR_TEMPORARY:
    case IPP_STATUS_ERROR_PRINTER_IS_DEACTIVATED:
      return kCouldNotOpenPrinter;
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:  // we never ask for a password
    case IPP_STATUS_ERROR_CUPS_PKI:
    case IPP_STATUS_ERROR_CUPS_UPGRADE_REQUIRED:
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
    case IPP_STATUS_ERROR_BUSY:
    case IPP_STATUS_ERROR_TOO_MANY_JOBS:
    case IPP_STATUS_ERROR_TOO_MANY_DOCUMENTS:
    case IPP_STATUS_ERROR_MULTIPLE_JOBS_NOT_SUPPORTED:
    case IPP_STATUS_ERROR_NOT_POSSIBLE:
    case IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED:
    case IPP_STATUS_ERROR_DOCUMENT_FORMAT_ERROR:
    case IPP_STATUS_ERROR_DOCUMENT_UNPRINTABLE:
    case IPP_STATUS_ERROR_ACCOUNT_INFO_NEEDED:
    case IPP_STATUS_ERROR_ACCOUNT_CLOSED:
    case IPP_STATUS_ERROR_ACCOUNT_LIMIT_REACHED:
    case IPP_STATUS_ERROR_ACCOUNT_AUTHORIZATION_FAILED:
      return kJobAborted;
    case IPP_STATUS_ERROR_REQUEST_ENTITY:
      return kDiskFullSpooling;
    case IPP_STATUS_ERROR_JOB_CANCELED:
      return kUserAborted;
    case IPP_STATUS_ERROR_BAD_REQUEST:
    case IPP_STATUS_ERROR_REQUEST_VALUE:
    case IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES:
    case IPP_STATUS_ERROR_CONFLICTING:
    case IPP_STATUS_ERROR_CHARSET:
    case IPP_STATUS_ERROR_URI_SCHEME:
    case IPP_STATUS_ERROR_VERSION_NOT_SUPPORTED:
    case IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED:
      return kBadParameter;
    // Redirections and statuses not listed above end here, so an unknown status is never taken for
    // success.
    default:
      return kInternalError;
  }
}

}  // namespace zk

// The name starts with a two-byte length, high byte first, and its characters follow without
// needing a terminator. The title is a fixed field of kPrintTitleSize characters.
extern "C" int PC_PRINT_FILE(const char* name, const char* title, std::uint16_t /*flags*/,
                             std::uint16_t /*reserved*/) {
  using namespace zk;
  // Cleared before the parameters are checked, so that a refused call does not leave the previous
  // job's report behind.
  t_report = PrintJobReport{};
  if (name == nullptr || title == nullptr) return kBadParameter;
  // For a name of 12 characters the bytes are 0 and 12, giving 0 * 256 + 12. The casts keep a byte
  // above 127 from being sign-extended where char is signed: 200 would otherwise become a negative
  // number and spoil the length.
  const std::size_t len = (static_cast<std::size_t>(static_cast<unsigned char>(name[0])) << 8) |
                          static_cast<unsigned char>(name[1]);
  if (len == 0 || len > kPrintFileNameMaxChars) return kBadParameter;

  const std::optional<std::filesystem::path> root = DriveCRoot();
  if (!root) return kFailedToOpenFile;
  const std::optional<std::filesystem::path> host_path =
      MapDrivePath(std::string_view(name + 2, len), *root);
  if (!host_path) return kFailedToOpenFile;
  int fd;
  do {
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a pipe, and O_NOFOLLOW
    // refuses a symbolic link as the last part of the path. The check after fstat then turns away
    // whatever is not a regular file.
    fd = ::open(host_path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENOMEM ? kOutOfMemory : kFailedToOpenFile;
  FileCloser closer(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return kFailedToOpenFile;

  const std::string job_title = TitleOf(title);
  cupsSetPasswordCB2(NoPassword, nullptr);

  // One connection to the scheduler, which spools the job for the
  // destination, with a limit on every wait.
  CupsJob job;
  job.http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                          kConnectTimeoutMs, nullptr);
  if (job.http == nullptr) return kCouldNotOpenPrinter;
  bool gave_up = false;
  // From here on a request that waits too long sets gave_up, which is how the search below tells a
  // silent server from one without a default printer.
  httpSetTimeout(job.http, kPrintTimeoutSeconds, GiveUp, &gave_up);
  job.dest = cupsGetNamedDest(job.http, nullptr, nullptr);
  if (job.dest == nullptr) {
    // The search reports "not found" however it failed: a server that hung
    // up, answered nonsense or never answered was not reached, which is not
    // the same as a server without a default destination.
    if (gave_up || httpError(job.http) != 0) return kCouldNotOpenPrinter;
    const ipp_status_t err = cupsLastError();
    // The server did answer here. "Not found", or a last status that still reads as success, means
    // that it has no default destination; other errors keep their own code.
    return err == IPP_STATUS_ERROR_NOT_FOUND || err <= IPP_STATUS_OK_EVENTS_COMPLETE
               ? kNoDefaultPrinter
               : CodeOfLastError();
  }
  NoteDestination(*job.dest);
  // Comes after NoteDestination so that the server's current answer replaces the values from the
  // destination's options. Both run before the job is created, so the printer's state is in the
  // report even if the job then fails.
  AskPrinterState(job.http, *job.dest);
  job.info = cupsCopyDestInfo(job.http, job.dest);
  if (job.info == nullptr) return CodeOfLastError();

  for (const auto& option : kPrintLayoutOptions)
    job.num_options = cupsAddOption(option[0], option[1], job.num_options, &job.options);

  int job_id = 0;
  // A job counts as created only with a successful status and a positive id; without an id there
  // would be nothing to send to or cancel.
  if (cupsCreateDestJob(job.http, job.dest, job.info, &job_id, job_title.c_str(),
                        job.num_options, job.options) > IPP_STATUS_OK_EVENTS_COMPLETE ||
      job_id <= 0)
    return CodeOfLastError();

  // Cancels the created job so that a half-sent document does not stay queued. The code is worked
  // out by the caller before this body runs, so the cancel request cannot replace the error that
  // CodeOfLastError reads.
  const auto abandon = [&](int code) {
    cupsCancelDestJob(job.http, job.dest, job_id);
    return code;
  };
  // The final argument marks this as the job's last document. HTTP "continue" is the go-ahead for
  // sending data, so any other answer is a failure.
  if (cupsStartDestDocument(job.http, job.dest, job.info, job_id, job_title.c_str(),
                            CUPS_FORMAT_TEXT, 0, nullptr, 1) != HTTP_STATUS_CONTINUE)
    return abandon(CodeOfLastError());

  if (const std::string& banner = Banner(); !banner.empty()) {
    // Two line ends leave one blank line between the banner and the file's first line.
    const std::string lines = banner + "\n\n";
    const http_status_t sent = cupsWriteRequestData(job.http, lines.data(), lines.size());
    if (sent != HTTP_STATUS_CONTINUE) {
      // The open document is ended before the cancel, which goes over the same connection.
      cupsFinishDestDocument(job.http, job.dest, job.info);
      return abandon(CodeOfHttpStatus(sent));
    }
  }
  char chunk[kChunkBytes];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      cupsFinishDestDocument(job.http, job.dest, job.info);
      return abandon(kFailedToOpenFile);
    }
    // End of the file. An empty file gets here on the first read, and its job holds at most the
    // banner.
    if (got == 0) break;
    const http_status_t sent = cupsWriteRequestData(job.http, chunk, static_cast<std::size_t>(got));
    if (sent != HTTP_STATUS_CONTINUE) {
      cupsFinishDestDocument(job.http, job.dest, job.info);
      return abandon(CodeOfHttpStatus(sent));
    }
  }
  if (cupsFinishDestDocument(job.http, job.dest, job.info) > IPP_STATUS_OK_EVENTS_COMPLETE)
    return abandon(CodeOfLastError());
  // The library may answer "successful-ok" for a document whose connection
  // broke before the server confirmed it: a job is printed only when the
  // connection held to the end.
  if (httpError(job.http) != 0) return abandon(kWriteFailure);
  // Set only after every check has passed, so a failed call leaves the report without this job's
  // id.
  t_report.job_id = job_id;
  return kPrinted;
}
