// The request reader's verdicts, whatever pieces the bytes arrive in. The
// guard over real connections is tested in tests/hardening/.
#include "manager/platform/request_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace zk::dialog {
namespace {

using State = RequestReader::State;

// What the reader decided. |status| and |request| have meaning only in the state named beside
// them.
struct Verdict {
  State state;
  int status;           // kRefused
  std::string request;  // kWhole
};

// Feeds |bytes| in pieces of |piece| characters, which must not be 0, and stops at the first
// verdict, as the guard does. substr() shortens the last piece where needed.
Verdict Read(const std::string& bytes, std::size_t piece) {
  RequestReader reader;
  for (std::size_t at = 0; at < bytes.size() && reader.state() == State::kMore; at += piece) {
    reader.Feed(std::string_view(bytes).substr(at, piece));
  }
  Verdict v{reader.state(), reader.status(), {}};
  // Only for kWhole, because TakeRequest() resizes to head plus body and would pad an unfinished
  // request.
  if (v.state == State::kWhole) v.request = reader.TakeRequest();
  return v;
}

// Together with the request line, Lines(99) makes exactly the 100 lines allowed and Lines(100) one
// too many; the blank line is not counted.
std::string Lines(std::size_t n) {
  std::string lines;
  for (std::size_t i = 0; i < n; ++i) lines += "X-" + std::to_string(i) + ": 1\r\n";
  return lines;
}

TEST(RequestReader, JudgesARequestAlikeWhateverPiecesItComesIn) {
  const std::string get = "GET /t/api/state HTTP/1.1\r\nHost: h\r\n\r\n";
  // The mixed case and the blanks around 5 show that the name is matched in any case and the value
  // is trimmed.
  const std::string post = "POST /t/api/event HTTP/1.1\r\nHost: h\r\ncontent-LENGTH:  5 \r\n\r\nhello";
  struct Case {
    const char* name;
    std::string bytes;
    State state;
    int status;
    std::string request;
  };
  // The body limit is tried on both sides: 16384 is accepted and waits for its body, 16385 is
  // refused at the blank line. The two overlong lines have no line feed, so they must be refused
  // while unfinished.
  const Case cases[] = {
      {"a GET", get, State::kWhole, 0, get},
      {"a GET and what follows it", get + "GET /next", State::kWhole, 0, get},
      {"a POST with its body", post, State::kWhole, 0, post},
      {"a POST with its body and more", post + "xyz", State::kWhole, 0, post},
      {"a POST whose body has not all come", post.substr(0, post.size() - 1), State::kMore, 0, ""},
      {"a head without its blank line", "GET / HTTP/1.1\r\nHost: h\r\n", State::kMore, 0, ""},
      {"a blank line that is only a line feed", "GET / HTTP/1.1\r\nHost: h\r\n\n", State::kMore, 0, ""},
      {"a body declared too large", "POST / HTTP/1.1\r\nContent-Length: 16385\r\n\r\n", State::kRefused, 413, ""},
      {"a body declared just fitting", "POST / HTTP/1.1\r\nContent-Length: 16384\r\n\r\n", State::kMore, 0, ""},
      {"a length with a sign", "POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\nhello", State::kRefused, 413, ""},
      {"a length of many digits", "POST / HTTP/1.1\r\nContent-Length: 0000000005\r\n\r\nhello", State::kRefused, 413,
       ""},
      {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello", State::kRefused, 400,
       ""},
      {"a chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       State::kRefused, 411, ""},
      // The library skips a header line that does not end in CR LF; so does the reader.
      {"a length on a line the library skips", "GET / HTTP/1.1\r\nContent-Length: 5\n\r\n", State::kWhole, 0,
       "GET / HTTP/1.1\r\nContent-Length: 5\n\r\n"},
      {"as many lines as allowed", "GET / HTTP/1.1\r\n" + Lines(kMaxHeadLines - 1) + "\r\n", State::kWhole, 0,
       "GET / HTTP/1.1\r\n" + Lines(kMaxHeadLines - 1) + "\r\n"},
      {"one line too many", "GET / HTTP/1.1\r\n" + Lines(kMaxHeadLines) + "\r\n", State::kRefused, 431, ""},
      {"lines without end", "GET / HTTP/1.1\r\n" + Lines(5000), State::kRefused, 431, ""},
      {"a request line too long", "GET /" + std::string(kMaxRequestLineBytes, 'a'), State::kRefused, 414, ""},
      {"a header line too long", "GET / HTTP/1.1\r\nX: " + std::string(kMaxHeaderLineBytes, 'a'), State::kRefused,
       431, ""},
      {"a head too large", "GET / HTTP/1.1\r\n" + [] {
         // Each line is 5 + 8000 + 2 = 8007 bytes, within the limit for a line. With the 16 of the
         // request line, eight come to 64072 and nine to 72079, so it is the ninth that passes
         // 65536.
         std::string lines;
         for (int i = 0; i < 9; ++i) lines += "X-" + std::to_string(i) + ": " + std::string(8000, 'a') + "\r\n";
         return lines;
       }(), State::kRefused, 431, ""},
  };
  for (const Case& c : cases) {
    // Pieces of 1 split every CR LF pair, 7 cuts in odd places, and the full size puts everything
    // into one Feed().
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, c.bytes.size()}) {
      const Verdict v = Read(c.bytes, piece);
      EXPECT_EQ(v.state, c.state) << c.name << " in pieces of " << piece;
      if (c.state == State::kRefused) {
        EXPECT_EQ(v.status, c.status) << c.name;
      }
      if (c.state == State::kWhole) {
        EXPECT_EQ(v.request, c.request) << c.name;
      }
    }
  }
}

TEST(RequestReader, ARefusalIsAWholeAnswerThatCloses) {
  const std::string answer = RefusalAnswer(431, "The request head is too large.");
  // rfind() limited to position 0 matches only at the start of the answer.
  EXPECT_EQ(answer.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos);
  const std::string body = "The request head is too large.\n";
  // The length is 31, newline included; the line ends around it keep a longer number from
  // matching.
  EXPECT_NE(answer.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  EXPECT_EQ(answer.substr(answer.size() - body.size()), body);
}

}  // namespace
}  // namespace zk::dialog
