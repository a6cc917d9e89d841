// The local form's request handling: arbitrary requests to a running form
// server, over loopback, while a program thread waits in Exchange() as
// DSGRUN does.
//
// Input: one byte choosing the kind of request, then its bytes. In the
// bytes, "{T}" stands for the form's token, "{H}" for its host and port and
// "{S}" for the sequence number the form shows, so the fuzzer can reach
// past the checks as the real page does.
//   kind 0: the raw bytes of a request;
//   kind 1: the body of an event POST from the form's own page;
//   kind 2: the path of a GET after "/{T}/".
//
// Checked:
//  - the server never answers 500, and an answer once begun is finished in
//    time (a request it is still reading after kQuietMs is dropped: the
//    server may wait for the rest of it);
//  - an answer to a request without the token never holds the token or a
//    field of the form;
//  - each time Exchange() returns, the block differs from the one handed
//    over only in the event field, which holds one of the screenset's
//    events, and, for an event that takes fields, in typed fields, each of
//    which fits its picture (and its list of choices);
//  - after every request the real user is still served: the state of the
//    form answers 200 with JSON.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/printable.h"
#include "base/trim.h"
#include "manager/form_block.h"
#include "manager/manager.h"
#include "manager/manager_state.h"
#include "manager/platform/form_server.h"
#include "manager/platform/screenset.h"
#include "test_support/raw_http.h"

namespace {

using namespace std::chrono_literals;
using zk::dialog::FieldDef;
using zk::dialog::FormServer;
using zk::dialog::Picture;
using zk::dialog::Screenset;

constexpr std::size_t kMaxRequestBytes = 64 * 1024;
constexpr int kAnswerTimeoutMs = 8000;
// How long a request the server has not answered may stay unanswered before
// it counts as one the server is still reading.
constexpr int kQuietMs = 20;

[[noreturn]] void Broken(const std::string& rule) {
  std::fprintf(stderr, "form rule broken: %s\n", rule.c_str());
  std::abort();
}

struct Harness {
  Screenset screenset;
  std::unique_ptr<FormServer> server;
  std::string token;
  std::string host;
  std::atomic<std::uint64_t> exchanges{0};
  std::thread program;
};

bool FitsPicture(const FieldDef& f, const char* bytes) {
  for (std::size_t i = 0; i < f.width; ++i) {
    const auto u = static_cast<unsigned char>(bytes[i]);
    if (!zk::IsPrintableAscii(u)) return false;
    if (f.picture.kind != Picture::Kind::kText && !(u >= '0' && u <= '9')) return false;
  }
  if (f.choices.empty()) return true;
  const std::string_view text = zk::TrimTrailingSpaces(std::string_view(bytes, f.width));
  for (const std::string& c : f.choices)
    if (zk::TrimTrailingSpaces(c) == text) return true;
  return false;
}

// The program: hands its block over, checks what comes back, and hands it
// over again, as the dialog loop calls DSGRUN.
void RunProgram(Harness& h) {
  static zk::ManagerState state;
  zk::Today today;
  std::memcpy(today.date, "20101215", 8);
  zk::InitManagerState(state, today);
  std::vector<char> block(reinterpret_cast<char*>(&state.form),
                          reinterpret_cast<char*>(&state.form) + sizeof state.form);
  const Screenset& s = h.screenset;
  for (std::uint64_t round = 0;; ++round) {
    // Output fields as a program may leave them, bytes the page must never
    // see raw included.
    if (round % 3 == 1) block[offsetof(zk::FormDataBlock, msg_text)] = '\x01';
    if (round % 3 == 2) block[offsetof(zk::FormDataBlock, msg_text)] = '\xff';
    const std::vector<char> handed = block;
    if (!h.server->Exchange(std::span<char>(block))) return;
    h.exchanges.fetch_add(1);

    std::vector<bool> may_change(block.size(), false);
    const char* event = block.data() + s.event_field.offset;
    const zk::dialog::EventDef* chosen = nullptr;
    for (const auto& e : s.events) {
      std::string padded = e.name;
      padded.resize(s.event_field.width, ' ');
      if (std::memcmp(event, padded.data(), padded.size()) == 0) chosen = &e;
    }
    if (chosen == nullptr) Broken("the event field holds one of the screenset's events");
    for (std::size_t i = 0; i < s.event_field.width; ++i) may_change[s.event_field.offset + i] = true;
    for (const FieldDef& f : s.fields) {
      if (!f.typed) continue;
      const bool changed = std::memcmp(block.data() + f.offset, handed.data() + f.offset, f.width) != 0;
      if (changed && !chosen->takes_fields) Broken("an event without fields changes no field: " + f.name);
      if (changed && !FitsPicture(f, block.data() + f.offset)) Broken("a typed field fits its picture: " + f.name);
      for (std::size_t i = 0; i < f.width; ++i) may_change[f.offset + i] = true;
    }
    for (std::size_t i = 0; i < block.size(); ++i) {
      if (!may_change[i] && block[i] != handed[i]) {
        Broken("only typed fields and the event reach the program's block (offset " + std::to_string(i) + ")");
      }
    }
  }
}

Harness& Setup() {
  static Harness* h = [] {
    auto* harness = new Harness;
    zk::dialog::Screenset loaded;
    if (const zk::Status status = zk::dialog::LoadScreenset(ZK_SCREENSET_DIR, "ZELKGUI", loaded); !status.ok()) {
      std::fprintf(stderr, "cannot load the screenset: %s\n", status.reason().c_str());
      std::exit(2);
    }
    harness->screenset = loaded;
    zk::dialog::ServerOptions options;
    options.reply_wait = 2000ms;
    if (const zk::Status status = FormServer::Start(loaded, options, harness->server); !status.ok()) {
      std::fprintf(stderr, "cannot start the form server: %s\n", status.reason().c_str());
      std::exit(2);
    }
    const std::string& url = harness->server->url();  // http://127.0.0.1:<port>/<token>/
    harness->host = "127.0.0.1:" + std::to_string(harness->server->port());
    const std::size_t token_at = url.find('/', 7) + 1;
    harness->token = url.substr(token_at, url.size() - token_at - 1);
    harness->program = std::thread([harness] { RunProgram(*harness); });
    return harness;
  }();
  return *h;
}

// True when `answer` holds one whole HTTP answer: its head and as many body
// bytes as its Content-Length says (no Content-Length: no body).
bool WholeAnswer(const std::string& answer) {
  const std::size_t head_end = answer.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  std::size_t length = 0;
  const std::string head = answer.substr(0, head_end);
  for (std::size_t at = 0; at < head.size();) {
    std::size_t eol = head.find("\r\n", at);
    if (eol == std::string::npos) eol = head.size();
    std::string line = head.substr(at, eol - at);
    for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (line.rfind("content-length:", 0) == 0) length = std::strtoul(line.c_str() + 15, nullptr, 10);
    at = eol + 2;
  }
  return answer.size() >= head_end + 4 + length;
}

enum class Answer { kWhole, kNone };

// Sends `request` on a fresh connection and reads one answer. A server that
// says nothing within `quiet_ms` is waiting for more of the request, which
// is its right: the connection is closed and kNone returned. An answer once
// begun must be finished within kAnswerTimeoutMs.
Answer Send(const Harness& h, const std::string& request, std::string& answer, int quiet_ms) {
  // The fuzzer's timer signal interrupts calls here: connecting is waited
  // for, and every interrupted send, poll and receive is tried again.
  const int fd = zk::testing::ConnectLoopback(h.server->port());
  if (fd < 0) Broken(std::string("the form server accepts connections: ") + std::strerror(errno));
  // Closing with a reset leaves no TIME_WAIT behind, so thousands of
  // requests a second do not use up the loopback's ports.
  const linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the server may stop reading a refused request
    sent += static_cast<std::size_t>(n);
  }
  answer.clear();
  const auto start = std::chrono::steady_clock::now();
  char buffer[4096];
  for (;;) {
    const auto waited = std::chrono::steady_clock::now() - start;
    if (answer.empty() && waited > std::chrono::milliseconds(quiet_ms)) break;
    if (waited > std::chrono::milliseconds(kAnswerTimeoutMs)) {
      ::close(fd);
      Broken("an answer once begun is finished in time");
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // closed
    if (answer.size() < (1u << 20)) answer.append(buffer, static_cast<std::size_t>(n));
    if (WholeAnswer(answer)) break;
  }
  ::close(fd);
  return answer.empty() ? Answer::kNone : Answer::kWhole;
}

// A request of the form's own page, which must always be answered.
std::string PageRequest(const Harness& h, const std::string& path) {
  std::string answer;
  const std::string request = "GET /" + h.token + path + " HTTP/1.1\r\nHost: " + h.host +
                              "\r\nConnection: close\r\n\r\n";
  if (Send(h, request, answer, kAnswerTimeoutMs) != Answer::kWhole) {
    Broken("the form's own page is answered after any request");
  }
  return answer;
}

int StatusOf(const std::string& answer) {
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
  return std::atoi(answer.substr(9, 3).c_str());
}

std::string CurrentSeq(const Harness& h) {
  const std::string answer = PageRequest(h, "/api/state");
  const std::size_t at = answer.find("\"seq\":");
  if (at == std::string::npos) return "0";
  std::size_t end = at + 6;
  while (end < answer.size() && answer[end] >= '0' && answer[end] <= '9') ++end;
  return answer.substr(at + 6, end - at - 6);
}

std::string Substitute(std::string_view text, const Harness& h, const std::string& seq) {
  std::string out;
  out.reserve(text.size() + 64);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 3) == "{T}") {
      out += h.token;
      i += 2;
    } else if (text.substr(i, 3) == "{H}") {
      out += h.host;
      i += 2;
    } else if (text.substr(i, 3) == "{S}") {
      out += seq;
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Harness& h = Setup();
  if (size == 0 || size > kMaxRequestBytes) return 0;
  const int kind = data[0] % 3;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string seq = CurrentSeq(h);

  std::string request;
  if (kind == 0) {
    request = Substitute(bytes, h, seq);
  } else if (kind == 1) {
    const std::string body = Substitute(bytes, h, seq);
    request = "POST /" + h.token + "/api/event HTTP/1.1\r\nHost: " + h.host +
              "\r\nOrigin: http://" + h.host +
              "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body;
  } else {
    std::string path = Substitute(bytes, h, seq);
    for (char& c : path)
      if (c == '\r' || c == '\n' || c == ' ') c = '_';
    request = "GET /" + h.token + "/" + path + " HTTP/1.1\r\nHost: " + h.host + "\r\nConnection: close\r\n\r\n";
  }

  std::string answer;
  Send(h, request, answer, kQuietMs);
  const int status = StatusOf(answer);
  if (status == 500) Broken("the server never fails a request (500)");
  const bool had_token = request.find(h.token) != std::string::npos;
  if (!had_token && !answer.empty()) {
    if (answer.find(h.token) != std::string::npos) Broken("an answer without the token never holds the token");
    if (answer.find("FORM-") != std::string::npos) Broken("an answer without the token never shows the form");
  }

  // The real user is still served.
  const std::string state = PageRequest(h, "/api/state");
  if (StatusOf(state) != 200 || state.find("\"fields\"") == std::string::npos) {
    Broken("the form's state is still served after any request");
  }
  return 0;
}
