// The dialog run time's local web server: it shows one form (a screenset)
// over one data block in the user's browser and hands each event the user
// chooses back to the program.
//
// The program's thread and the server's threads meet only in Exchange():
// the program hands over its data block and waits; the browser reads the
// block as JSON, and posts an event with the typed fields; the fields are
// checked against their pictures, written into the block, and Exchange()
// returns with the event. Outside Exchange() the program's block is never
// touched.
//
// Safety of the local form:
//  - it listens on 127.0.0.1 only;
//  - every request is read whole by the HTTP layer (http/server.h), within
//    the limits of size and the deadline below; only whole requests reach
//    the workers that answer them;
//  - each start makes a fresh random token; every path starts with it, and
//    every request without it is refused (403);
//  - the Host header must be the printed "127.0.0.1:<port>" (421 otherwise);
//  - a POST must be JSON from the form's own origin (403 otherwise);
//  - request heads are limited to kMaxHeadBytes and kMaxHeadLines (431),
//    bodies to kMaxBodyBytes (413);
//  - pages are served from memory, from the screenset's fixed list of files;
//    nothing in a request names a file, and nothing typed reaches a command.
#ifndef ZK_MANAGER_PLATFORM_FORM_SERVER_H_
#define ZK_MANAGER_PLATFORM_FORM_SERVER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/status.h"
#include "manager/platform/event_outcome.h"
#include "manager/platform/screenset.h"

namespace zk::http {
class Exchange;
class Request;
class Server;
}  // namespace zk::http

namespace zk::dialog {

// What one request may hold. A head over a limit is answered 431 (414 for
// the request target) and the connection closed.
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;      // request line, headers, blank line
inline constexpr std::size_t kMaxHeadLines = 100;            // request line and header lines
inline constexpr std::size_t kMaxRequestLineBytes = 8 * 1024;
inline constexpr std::size_t kMaxHeaderLineBytes = 8 * 1024;
inline constexpr std::size_t kMaxBodyBytes = 16 * 1024;      // declared larger: 413 before reading

// Connections open at once, answered or waiting included. A new one past
// the limit takes the place of the oldest that is lingering, else of the
// oldest that has sent nothing, else of the oldest still being read.
inline constexpr std::size_t kMaxConnections = 256;

// A request head must arrive within this time of connecting, and each
// piece of its body within this time of the last (408 after).
inline constexpr std::chrono::milliseconds kRequestDeadline{2000};
// After an answer, what the client still sends is read and dropped for at
// most this long before the connection is closed, so that closing it does
// not reset the connection under an answer not yet read.
inline constexpr std::chrono::milliseconds kLingerTime{500};

inline constexpr std::size_t kMaxDocumentBytes = 64 * 1024;
// Workers answering whole requests. Only an event posted with the token
// holds one for long (up to the reply wait). Each connection takes one
// request.
inline constexpr std::size_t kServerThreads = 8;
inline constexpr std::size_t kTokenBytes = 16;  // 128 random bits, 32 hex digits
inline constexpr std::size_t kOutcomesKept = 8;  // the page's short history of events
// How long one write of an answer may wait for the client to read.
inline constexpr std::chrono::milliseconds kWriteTimeout{5000};
// How long answers being written when the server stops may take to finish.
inline constexpr std::chrono::milliseconds kStopGrace{500};
// How long a posted event waits by default for the program's answer.
inline constexpr std::chrono::milliseconds kReplyWait{20000};

struct ServerOptions {
  int port = 0;  // 0: any free port
  // How long a posted event waits for the program to show its answer
  // before the browser is told to ask again.
  std::chrono::milliseconds reply_wait = kReplyWait;
  // Texts shown on the page beside the form (program, data set...).
  std::vector<std::pair<std::string, std::string>> info;
  // Makes the PDF of the document shown (GET api/document.pdf); empty:
  // there is none.
  DocumentPdfMaker document_pdf;
};

class FormServer {
 public:
  // Binds 127.0.0.1:<port> and starts serving |screenset|, the server
  // into |server|.
  static Status Start(Screenset screenset, const ServerOptions& options, std::unique_ptr<FormServer>& server);
  ~FormServer();  // ends the run (see End) and stops the server
  FormServer(const FormServer&) = delete;
  FormServer& operator=(const FormServer&) = delete;

  // "http://127.0.0.1:<port>/<token>/": the only address of the form.
  const std::string& url() const { return url_; }
  int port() const { return port_; }

  // Shows |block| and waits until the user chooses an event; then writes
  // the typed fields and the event into |block|. Returns false, with
  // |block| untouched, once End() has been called.
  // REQUIRES: block.size() is the screenset's data block size.
  bool Exchange(std::span<char> block);

  // Ends the run: an Exchange() in progress returns false, and the page is
  // told the program has ended.
  void End();

  // A text document shown beside the form (such as a printed worksheet);
  // replaces the previous one. Characters other than printable ASCII and
  // line ends are shown as '?'; the text is cut at kMaxDocumentBytes.
  void PublishDocument(std::string_view title, std::string_view text);

  // The earlier claims the page offers to put back on the form, newest
  // first (at most kRecentBlocksMax): each label, and the typed fields of
  // each block (a block of another size is left out). Shown as printable
  // ASCII.
  void PublishRecent(const std::vector<RecentBlock>& recent);

  // A document the page offers only as a PDF (GET api/preview.pdf), such
  // as the worksheet a PRINT would make now; the same limits.
  void PublishPreview(std::string_view title, std::string_view text);

  // What the program did with the event it was handed last. The page gets
  // the last kOutcomesKept outcomes, each with the sequence number of the
  // block the event was chosen on; the outcome that last set the form's
  // message (and whether an event succeeded after it); and the outcome that
  // made the document shown (and whether a later event of its kind made
  // none). Texts are shown as printable ASCII.
  void PublishOutcome(const EventOutcome& outcome);

 struct Reply;  // an answer being made (form_server.cc)

 private:

  FormServer(Screenset screenset, const ServerOptions& options);

  // The handlers, one for each kind of request.
  void Answer(http::Exchange& exchange);  // on a worker of the HTTP layer
  void Route(const http::Request& req, std::string_view path, std::string_view body, Reply& res);
  // Every request first: host, token, origin and method. False: answered
  // with a refusal.
  bool Admit(const http::Request& req, std::string_view path, Reply& res) const;
  void ServePage(Reply& res) const;
  void ServeScreenset(Reply& res) const;
  void ServeState(Reply& res) const;
  void ServeDocument(Reply& res) const;
  // The PDF of the document shown, or of the preview.
  void ServePdf(bool preview, Reply& res) const;
  void ServeAsset(std::string_view name, Reply& res) const;
  void TakeEvent(std::string_view body, Reply& res);  // posted by the page
  // The pieces of TakeEvent: the typed |fields| checked and written into
  // |next| (what is wrong with them, by field); the block handed to the
  // program with the event, and the answer once it has shown its next one.
  nlohmann::json TypedFieldProblems(const nlohmann::json& fields, std::vector<char>& next) const;
  void HandOverEvent(const EventDef& def, std::vector<char> next, std::unique_lock<std::mutex>& lock,
                     Reply& res);  // REQUIRES: lock holds mu_

  nlohmann::json StateValue() const;  // REQUIRES: mu_ held

  Screenset screenset_;
  ServerOptions options_;
  nlohmann::json info_;  // options_.info as the page sees it
  std::string token_;
  std::string prefix_;  // "/<token>"
  std::string host_;    // "127.0.0.1:<port>"
  std::string origin_;  // "http://127.0.0.1:<port>"
  std::string url_;
  int port_ = 0;
  std::atomic<bool> serving_{false};  // the names above are set
  std::unique_ptr<http::Server> http_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<char> block_;      // the program's block, while it waits
  std::uint64_t seq_ = 0;        // one more for every block handed over
  bool waiting_ = false;         // the program is in Exchange()
  bool event_ready_ = false;     // an event was posted for seq_
  bool ended_ = false;
  std::string document_title_;
  std::string document_text_;
  std::uint64_t document_seq_ = 0;
  nlohmann::json recent_ = nlohmann::json::array();
  std::string preview_title_;
  std::string preview_text_;
  std::uint64_t preview_seq_ = 0;

  struct KeptOutcome {
    std::uint64_t id = 0;   // 1, 2, ... in the order published
    std::uint64_t seq = 0;  // the block the event was chosen on
    EventOutcome outcome;
  };
  std::vector<KeptOutcome> outcomes_;  // the last kOutcomesKept
  KeptOutcome message_outcome_;        // id 0: none
  KeptOutcome document_outcome_;       // id 0: none
  // A later event of the document's kind made no document (a PRINT that
  // could not open the file): the document shown is not the last one's.
  bool document_superseded_ = false;
  std::uint64_t last_success_id_ = 0;
  std::uint64_t outcome_ids_ = 0;
};

// A fresh random token of kTokenBytes as lower-case hex; empty if the
// system cannot supply random bytes.
std::string MakeToken();

}  // namespace zk::dialog

#endif  // ZK_MANAGER_PLATFORM_FORM_SERVER_H_
