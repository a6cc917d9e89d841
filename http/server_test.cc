// The server over real loopback connections: answers whole and streamed,
// the limits it answers itself, its deadlines, the connection bound and
// the stop.
#include "http/server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support/raw_http.h"

namespace zk::http {
namespace {

using namespace std::chrono_literals;
using testing::BodyOf;
using testing::RawConnection;
using testing::RawRequest;
using testing::StatusOf;

// What arrives until the server closes (or 3 s pass).
std::string ReadToClose(RawConnection& c) {
  // Each pass asks for one more piece with a 500 ms wait and stops at the first empty one, so a
  // test that wants several answers makes the server close after the last. The 3 s are checked
  // only between reads.
  std::string all;
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until) {
    const std::string more = c.ReadAnswer(500ms);
    if (more.empty()) break;
    all += more;
  }
  return all;
}

// The bytes of a chunked answer's chunks, their framing taken off.
std::string ChunksOf(const std::string& answer) {
  // Needs a whole head: the walk starts right after its blank line. For "3\r\nabc\r\n0\r\n\r\n"
  // the size line gives n = 3, "abc" is taken from eol + 2, and the next size line starts at eol +
  // 2 + 3 + 2, past the chunk's own line end. The zero chunk, or a size line cut short, ends the
  // walk.
  std::string chunks;
  for (std::size_t at = answer.find("\r\n\r\n") + 4; at < answer.size();) {
    const std::size_t eol = answer.find("\r\n", at);
    if (eol == std::string::npos) break;
    // Chunk sizes are hexadecimal, so "40" is 64 bytes.
    const std::size_t n = std::stoul(answer.substr(at, eol - at), nullptr, 16);
    if (n == 0) break;
    chunks += answer.substr(eol + 2, n);
    at = eol + 2 + n + 2;
  }
  return chunks;
}

// A handler for every test: "/echo" answers the body read whole,
// "/stream" reads the body in pieces of 7 bytes and answers each piece as a
// chunk, "/stream-send" the same with each chunk sent while the next piece
// is read, "/stream-first" answers the first bytes of its body and no more,
// "/stream-early" answers before reading its body, "/wait" waits until
// released, "/none" gives no answer.
class Served : public ::testing::Test {
 protected:
  // Starts the server with the handler above and notes its port. The default fields are replaced
  // whatever the test set, while a refusal callback of the test's own is kept; told_ then stays
  // empty.
  void Serve(Options options) {
    options.default_fields = {{"X-Served", "yes"}};
    if (!options.refusal) {
      // Called on an I/O thread while the test's thread may be in TakeTold(), hence the lock. The
      // views end with the call, so they are copied into strings. Type and body are left empty,
      // which keeps the server's own text.
      options.refusal = [this](const Refused& r, std::string&, std::string&) {
        std::lock_guard lock(told_mu_);
        told_.push_back({r.reason, r.status, std::string(r.method) + " " + std::string(r.target)});
      };
    }
    auto handler = [this](Exchange& x) {
      const std::string target(x.request().target());
      if (target == "/stream" || target == "/stream-send") {
        // /stream-send hands each chunk on while the next is read; its two
        // chunks alternate, one filled while the other may be being written.
        const bool send = target == "/stream-send";
        // The answer is begun before any of the body is read, so its status is 200 even when the
        // body later turns out bad.
        if (!x.BeginStream(200, {}).ok()) return;
        std::string chunks[2];
        // n goes 0, 1, 0, 1. SendChunk(chunks[1]) returns only once chunks[0] is written, so
        // chunks[0] is free again when the next pass fills it. With a single string, the refill
        // would change bytes still being written.
        for (int n = 0;; n ^= 1) {
          char piece[7];
          std::size_t got = 0;
          const Status read = x.ReadBody(piece, got);
          // The 200 is already on its way, so the error can only be reported inside the body, in
          // brackets to tell it from the pieces in "<>". WriteChunk() returns after the write, so
          // a temporary string will do here. EndStream() still follows, and the client gets a
          // complete chunked answer.
          if (!read.ok()) {
            (void)x.WriteChunk("[" + read.reason() + "]");
            break;
          }
          // An ok status with nothing read is the end of the body; an error was taken care of
          // above.
          if (got == 0) break;
          chunks[n] = "<" + std::string(piece, got) + ">";
          if (!(send ? x.SendChunk(chunks[n]) : x.WriteChunk(chunks[n])).ok()) return;
        }
        (void)x.EndStream();
      } else if (target == "/stream-first") {
        // One read only: whatever has come of the body is answered, up to 64 bytes, and the rest
        // is left unread when the answer ends.
        char piece[64];
        std::size_t got = 0;
        if (!x.BeginStream(200, {}).ok() || !x.ReadBody(piece, got).ok()) return;
        (void)x.WriteChunk(std::string_view(piece, got));
        (void)x.EndStream();
      } else if (target == "/stream-early") {  // answers without reading the body
        (void)x.Respond(200, {}, "early");
      } else if (target == "/wait") {
        // Counted before the wait begins, so a test that sees waiting_ above 0 knows the request
        // is in its handler and can call Stop() on it.
        ++waiting_;
        while (!release_) std::this_thread::sleep_for(5ms);
        (void)x.Respond(200, {}, "released");
      } else if (target.starts_with("/fields/")) {  // /fields/STATUS: fields set again, spaces around values
        // Covers a name given twice, a default field given again in other case, blanks around
        // values and an empty value. The test that compares inline and worker answers spells out
        // the fields that result.
        const Field fields[] = {{"X-A", " 1 "}, {"x-served", "again"}, {"X-B", "\t2"}, {"X-A", "3"}, {"X-C", ""}};
        (void)x.Respond(std::stoi(target.substr(8)), fields, "body");
      } else if (target == "/none") {
        return;
      } else {
        // The text is method, target and body with a space between, so an empty body leaves a
        // space at the end: "GET /b ". For "HEAD /a " that makes 8 bytes, the Content-Length the
        // HEAD test looks for.
        const Field fields[] = {{"Content-Type", "text/plain"}};
        (void)x.Respond(200, fields, std::string(x.request().method()) + " " + target + " " + std::string(x.body()));
      }
    };
    // Every target that starts with "/stream" gets its body through ReadBody(). For the others the
    // server reads it whole first, so a body that is too large or too slow is refused before the
    // handler runs.
    const Status started = Server::Start(
        options, handler, [](const Request& r) { return r.target().starts_with("/stream"); }, server_);
    ASSERT_TRUE(started.ok()) << started.reason();
    // Tests leave Options::port at 0, so the port to connect to is known only after the start.
    port_ = server_->port();
  }

  // What Options::refusal was told: the reason, the status, "METHOD TARGET"
  // (" " when the head was not read).
  struct Told {
    RefusalReason reason;
    int status;
    std::string request;
  };
  // Hands over what was told and leaves the list empty, so each call sees only the refusals since
  // the one before.
  std::vector<Told> TakeTold() {
    std::lock_guard lock(told_mu_);
    return std::exchange(told_, {});
  }
  std::string ToldReasons() {
    std::string all;
    for (const Told& t : TakeTold()) all += std::string(all.empty() ? "" : " ") + std::string(RefusalReasonName(t.reason));
    return all;
  }

  std::unique_ptr<Server> server_;
  int port_ = 0;
  std::mutex told_mu_;
  std::vector<Told> told_;
  // Both are atomic because the handler uses them on a worker while the test's thread reads the
  // one and sets the other.
  std::atomic<int> waiting_{0};
  std::atomic<bool> release_{false};
};

// Runs the same conversation with handlers on workers and inline. One connection carries a plain
// request, one with Expect and two sent together, so each step also shows that the step before
// left the connection usable.
TEST_F(Served, AnswersRequestsOneAfterAnotherOnAConnection) {
  for (bool inline_handlers : {false, true}) {
    SCOPED_TRACE(inline_handlers ? "inline" : "on workers");
    Options options;
    options.inline_handlers = inline_handlers;
    Serve(options);
    ASSERT_GT(port_, 0);
    RawConnection c(port_);
    ASSERT_TRUE(c.Send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello"));
    std::string answer = c.ReadAnswer(2000ms);
    EXPECT_EQ(StatusOf(answer), 200) << answer;
    EXPECT_EQ(BodyOf(answer), "POST /echo hello");
    EXPECT_NE(answer.find("X-Served: yes\r\n"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("Connection: close"), std::string::npos) << answer;
    // A client that waits to be told to send its body.
    ASSERT_TRUE(c.Send("POST /echo HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
    // The body is held back until this interim answer has come; a server that waited for the body
    // first would leave both sides waiting.
    EXPECT_EQ(c.ReadAnswer(2000ms), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(c.Send("ok"));
    EXPECT_EQ(BodyOf(c.ReadAnswer(2000ms)), "POST /echo ok");
    // Two more at once, the second after the first on the wire; the last asks to close.
    ASSERT_TRUE(c.Send("HEAD /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
    answer = ReadToClose(c);
    // The search starts at 1 to pass over the first answer's own status line. What lies before the
    // match is the HEAD answer, what follows is the GET's.
    const std::size_t second = answer.find("HTTP/1.1", 1);
    ASSERT_NE(second, std::string::npos) << answer;
    const std::string head_answer = answer.substr(0, second);
    EXPECT_EQ(head_answer.find("\r\n\r\n") + 4, head_answer.size()) << "a HEAD answer has no body: " << answer;
    // The length is that of the body left out, not 0.
    EXPECT_NE(head_answer.find("Content-Length: 8\r\n"), std::string::npos) << answer;
    EXPECT_EQ(BodyOf(answer.substr(second)), "GET /b ");
    EXPECT_NE(answer.find("Connection: close\r\n", second), std::string::npos) << answer;
    // A handler that gives no answer: 500.
    EXPECT_EQ(StatusOf(RawRequest(port_, "GET /none HTTP/1.1\r\nHost: h\r\n\r\n")), 500);
    server_.reset();
  }
}

// Collects the raw bytes of the same requests in both modes and compares them whole, so a
// difference in field order, spacing, framing or closing fails the test.
TEST_F(Served, AnswersInlineAsOnAWorkerByteForByte) {
  const std::string requests[] = {
      "GET /fields/200 HTTP/1.1\r\n\r\n",
      "GET /fields/404 HTTP/1.1\r\n\r\n",
      "GET /fields/599 HTTP/1.1\r\n\r\n",
      "HEAD /fields/200 HTTP/1.1\r\n\r\n",
      "POST /echo HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi",
      "GET /none HTTP/1.1\r\n\r\n",
      "GET /a HTTP/1.0\r\n\r\n",  // closes
      "GET /a HTTP/1.1\r\nConnection: close\r\n\r\n",
  };
  std::string answers[2];
  for (bool inline_handlers : {false, true}) {
    Options options;
    options.inline_handlers = inline_handlers;
    // Three copies of each request are sent, so the connection closes at the third answer at the
    // latest, and ReadToClose() ends on that close.
    options.limits.requests_per_connection = 3;  // the third answer closes
    Serve(options);
    for (const std::string& request : requests) {
      RawConnection c(port_);
      // All three go out in one send, so the later ones may already be waiting while the first is
      // being answered.
      ASSERT_TRUE(c.Send(request + request + request));
      // The flag is the index: false fills answers[0], true answers[1].
      answers[inline_handlers] += ReadToClose(c) + "\n---\n";
    }
    server_.reset();
  }
  EXPECT_EQ(answers[1], answers[0]);
  // The handler's "x-served" has taken the place of the default "X-Served". Of the two X-A fields
  // only the last is left, at its own place after X-B. Blanks around values are gone, and an empty
  // value is still sent.
  EXPECT_NE(answers[0].find("HTTP/1.1 200 OK\r\nx-served: again\r\nX-B: 2\r\nX-A: 3\r\nX-C: \r\n"
                            "Content-Length: 4\r\n\r\nbody"),
            std::string::npos)
      << answers[0];
}

TEST_F(Served, StreamsABodyInPiecesIntoAChunkedAnswer) {
  Options options;
  options.limits.body_bytes = 64;
  Serve(options);
  struct Case {
    const char* name;
    std::string body_part;  // after the head's fields
    std::string answer;     // the chunks' bytes, in order
  };
  // Pieces hold at most 7 bytes and do not run across chunks: 10 declared bytes give 7 and 3,
  // while chunks of 3 and 9 give 3, then 7 and 2. In the last case the first chunk is hexadecimal
  // 40, just the 64 bytes allowed, and the single byte after it passes the limit.
  const Case cases[] = {
      {"a declared length", "Content-Length: 10\r\n\r\n0123456789", "<0123456><789>"},
      {"chunked", "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n9\r\ndefghijkl\r\n0\r\n\r\n", "<abc><defghij><kl>"},
      {"no body", "\r\n", ""},
      {"chunked past the limit",
       "Transfer-Encoding: chunked\r\n\r\n40\r\n" + std::string(64, 'x') + "\r\n1\r\ny\r\n0\r\n\r\n",
       "[the body is larger than the server takes]"},
  };
  for (const char* route : {"/stream", "/stream-send"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route) + ", " + c.name);
      RawConnection conn(port_);
      // Asking for the close lets ReadToClose() end when the answer does.
      conn.Send(std::string("POST ") + route + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n" + c.body_part);
      const std::string answer = ReadToClose(conn);
      EXPECT_EQ(StatusOf(answer), 200);
      EXPECT_NE(answer.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
      const std::string chunks = ChunksOf(answer);
      if (c.answer.front() == '[') {  // an error after some pieces
        EXPECT_NE(chunks.find(c.answer), std::string::npos) << chunks;
      } else {
        EXPECT_EQ(chunks, c.answer);
      }
    }
  }
  // A handler done before the rest of its body comes (the bytes after the
  // first read ahead, waiting): its answer goes out whole at once, then the
  // connection closes, without waiting for the client's bytes.
  const auto start = std::chrono::steady_clock::now();
  RawConnection first(port_);
  // Ten bytes are declared and five sent, so the body never ends.
  first.Send("POST /stream-first HTTP/1.1\r\nContent-Length: 10\r\n\r\n01234");
  const std::string first_answer = ReadToClose(first);
  EXPECT_EQ(ChunksOf(first_answer), "01234") << first_answer;
  EXPECT_NE(first_answer.find("0\r\n\r\n"), std::string::npos) << "the last chunk: " << first_answer;
  EXPECT_NE(first_answer.find("Connection: close\r\n"), std::string::npos) << first_answer;
  EXPECT_TRUE(first.ClosedByServer(1000ms));
  // Limits::body_idle_timeout is left at 10 s here, so a server that waited for the five bytes
  // still owed would miss this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // Answered before its body was read, a connection cannot take another request.
  RawConnection early(port_);
  early.Send("POST /stream-early HTTP/1.1\r\nContent-Length: 10\r\n\r\n01234");
  const std::string answer = early.ReadAnswer(2000ms);
  EXPECT_EQ(BodyOf(answer), "early");
  // The unread rest of the body would otherwise be taken for the start of the next request's head.
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
  EXPECT_TRUE(early.ClosedByServer(2000ms));
}

// Sets small limits and sends requests at or just past them. Each refusal must have its status, be
// told once with its reason, and close the connection.
TEST_F(Served, RefusesWhatPassesALimitItself) {
  Options options;
  options.limits.header_bytes = 2048;
  options.limits.header_lines = 10;
  options.limits.target_bytes = 100;
  options.limits.field_line_bytes = 200;
  options.limits.body_bytes = 100;
  Serve(options);
  auto fields = [](int n) {
    std::string f;
    for (int i = 0; i < n; ++i) f += "X-" + std::to_string(i) + ": 1\r\n";
    return f;
  };
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string told;  // the reason Options::refusal is told, and "METHOD TARGET" when the head was read
  };
  // The line limit of 10 counts the request line, so 9 fields fit and 10 do not. "X: " and 200
  // letters make 203 bytes against 200; "/" and 100 letters make a target of 101 against 100.
  // Hexadecimal 65 is 101 bytes, one past the body limit. Method and target are told only where
  // the head had been read: the chunked body is found too large after its head, while the declared
  // length is refused with the head.
  const Case cases[] = {
      {"as many lines as allowed", "GET / HTTP/1.1\r\n" + fields(9) + "\r\n", 200, ""},
      {"a line too many", "GET / HTTP/1.1\r\n" + fields(10) + "\r\n", 431, "too_many_lines GET /"},
      {"a field line too long", "GET / HTTP/1.1\r\nX: " + std::string(200, 'a') + "\r\n\r\n", 431,
       "field_line_too_long GET /"},
      {"a head too large", "GET / HTTP/1.1\r\n" + std::string(3000, 'X') + ": 1\r\n\r\n", 431, "head_too_large  "},
      {"a target too long", "GET /" + std::string(100, 'a') + " HTTP/1.1\r\n\r\n", 414,
       "target_too_long GET /" + std::string(100, 'a')},
      {"a body declared too large", "POST /echo HTTP/1.1\r\nContent-Length: 101\r\n\r\n", 413, "body_too_large  "},
      {"a body just fitting", "POST /echo HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'b'), 200,
       ""},
      {"a chunked body too large",
       "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n65\r\n" + std::string(101, 'b') + "\r\n0\r\n\r\n",
       413, "body_too_large POST /echo"},
      {"a length that is no number", "POST /echo HTTP/1.1\r\nContent-Length: +5\r\n\r\nhello", 400,
       "bad_length  "},
      {"two lengths", "POST /echo HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400,
       "bad_length  "},
      {"not HTTP", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 400, "bad_request  "},
  };
  for (const Case& c : cases) {
    RawConnection conn(port_);
    conn.Send(c.request);
    const std::string answer = conn.ReadAnswer(3000ms);
    EXPECT_EQ(StatusOf(answer), c.status) << c.name << "\n" << answer.substr(0, 200);
    // The callback runs before the answer is written, so once the answer has come the list is
    // complete and no wait is needed.
    const std::vector<Told> told = TakeTold();
    std::string seen;
    for (const Told& t : told) {
      // An unread head gives " " as the request, and with the separator that makes the two spaces
      // at the end of "bad_length  ".
      seen += std::string(RefusalReasonName(t.reason)) + " " + t.request;
      EXPECT_EQ(t.status, c.status) << c.name;
    }
    EXPECT_EQ(seen, c.told) << c.name << ": told once, before the answer";
    if (c.status != 200) {
      EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << c.name;
      EXPECT_EQ(answer.find("X-Served"), std::string::npos) << c.name << ": refusals are the server's own";
      EXPECT_TRUE(conn.ClosedByServer(3000ms)) << c.name;
    }
  }
}

TEST_F(Served, ChunkedBodiesUnreadableLengthsAndRefusalsAsConfigured) {
  Options options;
  options.chunked_bodies = false;
  options.bad_length_status = 413;
  // Set before Serve(), which then leaves it in place.
  options.refusal = [](const Refused& r, std::string& type, std::string& body) {
    type = "application/problem+json";
    body = "{\"status\":" + std::to_string(r.status) + ",\"detail\":\"" + std::string(r.why) + "\"}";
  };
  Serve(options);
  // The line is over the default 8192 bytes but the head is well under 16384, so it is the field
  // line that is refused and not the head.
  const std::string refused = RawRequest(port_, "GET / HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n");
  EXPECT_NE(refused.find("\r\nContent-Type: application/problem+json\r\n"), std::string::npos) << refused;
  EXPECT_EQ(BodyOf(refused), R"({"status":431,"detail":"A header line is too long."})");
  // With chunked bodies off, a Transfer-Encoding is refused even beside a Content-Length. The -1
  // gets 413 through bad_length_status, not because a body was measured.
  const std::pair<std::string, int> cases[] = {
      {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n", 411},
      {"POST /echo HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n", 411},
      {"POST /echo HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 413},
  };
  for (const auto& [request, status] : cases) EXPECT_EQ(StatusOf(RawRequest(port_, request)), status) << request;
}

// Opens one connection for each phase at about the same time, so that the deadlines run side by
// side and the whole test stays short.
TEST_F(Served, EachPhaseHasItsDeadline) {
  Options options;
  options.limits.header_timeout = 300ms;
  options.limits.body_idle_timeout = 300ms;
  options.limits.keep_alive_timeout = 300ms;
  Serve(options);
  const auto start = std::chrono::steady_clock::now();
  RawConnection silent(port_);
  RawConnection slow_head(port_);
  slow_head.Send("GET / HTTP/1.1\r\nHost:");
  RawConnection slow_body(port_);
  // The head is whole and 3 of 9 bytes have come, so it is the body's deadline that ends this one,
  // and the refusal can name the request.
  slow_body.Send("POST /echo HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc");
  RawConnection kept(port_);
  kept.Send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(StatusOf(kept.ReadAnswer(2000ms)), 200);

  EXPECT_EQ(StatusOf(slow_head.ReadAnswer(3000ms)), 408);
  EXPECT_EQ(StatusOf(slow_body.ReadAnswer(3000ms)), 408);
  EXPECT_TRUE(silent.ClosedByServer(3000ms));
  EXPECT_EQ(silent.ReadAnswer(100ms), "") << "nothing asked, nothing answered";
  EXPECT_TRUE(kept.ClosedByServer(3000ms));
  // The default timeouts are 5 s and more, so a phase that ignored its 300 ms would break this
  // bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  // Only the two answered are refusals; a silent or kept-alive end is none.
  std::vector<std::string> told;
  for (const Told& t : TakeTold()) {
    told.push_back(std::string(RefusalReasonName(t.reason)) + " " + t.request);
    EXPECT_EQ(t.status, 408);
  }
  // The two deadlines fall close together and may be told in either order.
  std::sort(told.begin(), told.end());
  EXPECT_EQ(told, (std::vector<std::string>{"body_timeout POST /echo", "head_timeout  "}));
}

// Four silent connections take every place, then a fifth sends a request. With eviction it is
// answered and the oldest silent one closes; without, it is closed unanswered and the silent ones
// stay.
TEST_F(Served, ConnectionsPastTheLimitTakeThePlaceOfSilentOnes) {
  for (bool evict : {true, false}) {
    Options options;
    options.limits.connections = 4;
    options.evict_when_full = evict;
    Serve(options);
    std::vector<std::unique_ptr<RawConnection>> silent;
    for (int i = 0; i < 4; ++i) silent.push_back(std::make_unique<RawConnection>(port_));
    // A client's connect can succeed before the server has accepted and counted the connection, so
    // the count is polled, for about 500 ms at most.
    for (int i = 0; i < 100 && server_->open_connections() < 4; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server_->open_connections(), 4u);
    const std::string answer = RawRequest(port_, "GET / HTTP/1.1\r\n\r\n", 2000ms);
    EXPECT_EQ(StatusOf(answer), evict ? 200 : 0) << "evict " << evict;
    // The default header_timeout of 5 s is longer than the waits up to here, so a close seen now
    // comes from the eviction and not from a deadline.
    EXPECT_EQ(silent.front()->ClosedByServer(500ms), evict) << "the oldest silent one";
    EXPECT_LE(server_->open_connections(), 4u);
    const std::vector<Told> told = TakeTold();
    // Giving up a silent connection for a new one is not told as a refusal.
    ASSERT_EQ(told.size(), evict ? 0u : 1u) << "the one closed at once is told of";
    if (!evict) {
      EXPECT_EQ(told[0].reason, RefusalReason::kConnections);
      EXPECT_EQ(told[0].status, 0);
    }
    server_.reset();
  }
}

TEST_F(Served, StopLetsAnswersUnderWayFinishWithinTheGrace) {
  Options options;
  options.workers = 2;
  Serve(options);
  std::string answer;
  // The request blocks until its answer comes, so it needs a thread of its own while this one
  // calls Stop().
  std::thread client([&] { answer = RawRequest(port_, "GET /wait HTTP/1.1\r\n\r\n", 5000ms); });
  RawConnection idle(port_);
  while (waiting_ == 0) std::this_thread::sleep_for(1ms);
  // Stop() blocks as well, so the release comes from another thread, 100 ms on and well within the
  // grace of 2 s.
  std::thread releaser([&] {
    std::this_thread::sleep_for(100ms);
    release_ = true;
  });
  server_->Stop(2000ms);
  client.join();
  releaser.join();
  EXPECT_EQ(StatusOf(answer), 200) << answer;
  EXPECT_EQ(BodyOf(answer), "released");
  // The client did not ask for the close; the answer announces it because the server is stopping.
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
  EXPECT_TRUE(idle.ClosedByServer(1000ms));
  EXPECT_EQ(RawConnection(port_).connected(), false) << "no longer accepting";
}

// The handler is held for about 500 ms against a grace of 100 ms, so the connection is cut before
// the answer exists.
TEST_F(Served, StopCutsAnswersPastTheGrace) {
  Serve({});
  std::string answer = "unset";
  std::thread client([&] { answer = RawRequest(port_, "GET /wait HTTP/1.1\r\n\r\n", 5000ms); });
  while (waiting_ == 0) std::this_thread::sleep_for(1ms);
  // The release has to come even though the answer is lost: Stop() returns only when every thread
  // has ended, and the handler's loop ends only on release_. Stop() therefore lasts about 500 ms
  // here, not 100.
  std::thread releaser([&] {
    std::this_thread::sleep_for(500ms);
    release_ = true;
  });
  const auto start = std::chrono::steady_clock::now();
  server_->Stop(100ms);
  client.join();
  releaser.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
  EXPECT_EQ(StatusOf(answer), 0) << answer;
}

// The clients of the next test, in a child process (each side holds one
// end of every connection): |count| connections, each answered once, then
// held open until the parent writes a byte to |go|, then each answered
// again. Exits 0 when every answer was a 200.
[[noreturn]] void HoldConnections(int port, int count, int opened, int go) {
  std::vector<std::unique_ptr<RawConnection>> held;
  const std::string request = "GET /x HTTP/1.1\r\nHost: h\r\n\r\n";
  int fine = 0;
  // All connections are opened and asked before the first answer is read, and held keeps them
  // open, so the server has them all at once.
  for (int i = 0; i < count; ++i) {
    held.push_back(std::make_unique<RawConnection>(port));
    held.back()->Send(request);
  }
  for (auto& c : held) fine += StatusOf(c->ReadAnswer(5000ms)) == 200;
  char byte = 1;
  // The byte tells the parent that the first round is over, and the read then waits for its sign.
  // If the parent has gone, the read gets end of file and the child leaves. _exit() skips the exit
  // handlers and buffered output copied from the parent by the fork.
  if (::write(opened, &byte, 1) != 1 || ::read(go, &byte, 1) != 1) ::_exit(2);
  for (auto& c : held) c->Send(request);
  for (auto& c : held) fine += StatusOf(c->ReadAnswer(5000ms)) == 200;
  ::_exit(fine == 2 * count ? 0 : 1);
}

TEST_F(Served, HoldsTenThousandConnectionsAtOnce) {
  constexpr int kConnections = 10000;
  // Each process holds one end of every connection, and a few more files.
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_max != RLIM_INFINITY && files.rlim_max < kConnections + 200)
    GTEST_SKIP() << "the system lets a process open only " << files.rlim_max << " files";
  // Raises the soft limit to the hard one before the fork, so that the child inherits it.
  files.rlim_cur = files.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  // The child is made before the server's threads, and learns the port by the pipe.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    int port = 0;
    // The same pipe later carries the go byte. Just sizeof port bytes are taken here, so the two
    // cannot mix.
    if (::read(to_child[0], &port, sizeof port) != sizeof port) ::_exit(2);
    HoldConnections(port, kConnections, from_child[1], to_child[0]);
  }
  // A child that ends early closes its ends: the reads below see it.
  ::close(to_child[0]);
  ::close(from_child[1]);
  Options options;
  options.io_threads = 2;
  // Exactly as many as the child opens: one more would push out another connection.
  options.limits.connections = kConnections;
  // The default of 5 s could close the first connections while the last are still being opened and
  // answered.
  options.limits.keep_alive_timeout = 60s;
  Serve(options);
  ASSERT_EQ(::write(to_child[1], &port_, sizeof port_), static_cast<ssize_t>(sizeof port_));
  char byte = 0;
  // Comes only after the first round's answers are all read, so the count below is taken while
  // every connection is held open.
  ASSERT_EQ(::read(from_child[0], &byte, 1), 1);
  EXPECT_EQ(server_->open_connections(), static_cast<std::size_t>(kConnections));
  ASSERT_EQ(::write(to_child[1], &byte, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Exit status 0 stands for 20000 answers of 200, two on each connection.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  ::close(to_child[1]);
  ::close(from_child[0]);
}

// A request over TLS to 127.0.0.1:<port>, the server's certificate
// checked against the test's own; what came back until the server closed.
std::string TlsRequest(int port, const std::string& request) {
  namespace net = boost::asio;
  // Only carries the socket: every call below is synchronous, so it is never run.
  net::io_context ioc;
  net::ssl::context context(net::ssl::context::tls_client);
  // The certificate the server presents is itself the one trusted here, so no certificate of the
  // system is needed.
  context.load_verify_file(ZK_HTTP_TESTDATA "/cert.pem");
  context.set_verify_mode(net::ssl::verify_peer);
  net::ssl::stream<net::ip::tcp::socket> stream(ioc, context);
  boost::system::error_code ec;
  stream.next_layer().connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
  if (ec) return "no connection";
  const timeval wait{5, 0};
  ::setsockopt(stream.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  stream.handshake(net::ssl::stream_base::client, ec);
  if (ec) return "no handshake: " + ec.message();
  net::write(stream, net::buffer(request), ec);
  // The loop runs until a read fails, and the server's close counts as that. A failed write sets
  // the same ec, so nothing is read then and the answer stays empty.
  std::string answer;
  char piece[4096];
  while (!ec) answer.append(piece, stream.read_some(net::buffer(piece), ec));
  return answer;
}

TEST_F(Served, ServesTlsWithACertificateAndKey) {
  Options options;
  options.tls_certificate_file = ZK_HTTP_TESTDATA "/cert.pem";
  options.tls_key_file = ZK_HTTP_TESTDATA "/key.pem";
  // This deadline covers the handshake too, so the silent connection below ends after about 300
  // ms.
  options.limits.header_timeout = 300ms;
  Serve(options);
  // Two requests on one connection, the second asking to close.
  const std::string answer = TlsRequest(port_, "POST /echo HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi"
                                               "GET /b HTTP/1.1\r\nConnection: close\r\n\r\n");
  const std::size_t second = answer.find("HTTP/1.1", 1);
  ASSERT_NE(second, std::string::npos) << answer;
  EXPECT_EQ(BodyOf(answer.substr(0, second)), "POST /echo hi");
  EXPECT_EQ(BodyOf(answer.substr(second)), "GET /b ");
  // Without TLS, or with nothing, nothing is answered, and the connection closes at the deadline.
  RawConnection plain(port_);
  plain.Send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(StatusOf(plain.ReadAnswer(2000ms)), 0);
  RawConnection silent(port_);
  EXPECT_TRUE(silent.ClosedByServer(2000ms));
  EXPECT_TRUE(plain.ClosedByServer(2000ms));
  // One sent bytes that are no TLS handshake and the other sent nothing until the deadline; both
  // are told with the same reason.
  EXPECT_EQ(ToldReasons(), "tls_handshake tls_handshake") << "both closed unanswered";
  EXPECT_EQ(StatusOf(TlsRequest(port_, "GET / HTTP/1.1\r\nConnection: close\r\n\r\n")), 200) << "still served";
  EXPECT_EQ(ToldReasons(), "");

  std::unique_ptr<Server> other;
  auto handler = [](Exchange& x) { (void)x.Respond(204, {}, ""); };
  Options wrong = options;
  // The file exists and is PEM but holds a certificate, so the failure is in reading a key and not
  // in finding the file.
  wrong.tls_key_file = ZK_HTTP_TESTDATA "/cert.pem";
  EXPECT_EQ(Server::Start(wrong, handler, nullptr, other).reason(),
            "could not read the TLS key from " ZK_HTTP_TESTDATA "/cert.pem (or it is not the certificate's)");
  wrong.tls_key_file.clear();
  EXPECT_EQ(Server::Start(wrong, handler, nullptr, other).reason(), "TLS needs both a certificate file and a key file");
}

TEST(Server, RefusesWhatItCannotBind) {
  std::unique_ptr<Server> first, second;
  auto handler = [](Exchange& x) { (void)x.Respond(204, {}, ""); };
  ASSERT_TRUE(Server::Start({}, handler, nullptr, first).ok());
  Options same;
  // The first server is still running and holds this port, so the second bind is sure to fail.
  same.port = first->port();
  const Status taken = Server::Start(same, handler, nullptr, second);
  EXPECT_EQ(taken.reason(), "could not listen on 127.0.0.1:" + std::to_string(same.port) + " (is the port in use?)");
  Options bad;
  // The address must be a numeric one: a host name is not looked up but fails the start.
  bad.address = "localhost";
  EXPECT_FALSE(Server::Start(bad, handler, nullptr, second).ok());
}

}  // namespace
}  // namespace zk::http
