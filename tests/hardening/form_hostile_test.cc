// Hostile requests to the local form: without the token, from a foreign
// host or origin, oversized, malformed, out of order, many at once, slow.
// Each is refused or answered without reaching the program's data block,
// and the real user is still served: a well-formed event from the form's
// own page afterwards reaches the program with exactly its fields.
//
// The form server runs as DSGRUN runs it; a program thread waits in
// Exchange() and records every event that reaches it.
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "manager/form_block.h"
#include "manager/manager.h"
#include "manager/manager_state.h"
#include "manager/platform/form_server.h"
#include "manager/platform/screenset.h"
#include "test_support/raw_http.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test sits in an inner #if because a compiler without __has_feature could not parse the call,
// even behind a defined() joined with &&.
#define ZK_ASAN 1
#endif
#endif
#ifdef ZK_ASAN
// The sanitizer's allocator (its header is not installed with every compiler).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace zk {
namespace {

// The bytes the process has allocated and not freed.
std::size_t HeapInUse() {
#ifdef ZK_ASAN
  // Under the sanitizer its own allocator serves malloc, so glibc's counters would not see what
  // the server allocates.
  return __sanitizer_get_current_allocated_bytes();
#else
  // uordblks counts the bytes in chunks handed out. Chunks already freed but still cached by glibc
  // are left out, so memory kept for reuse does not look like memory held.
  return mallinfo2().uordblks;
#endif
}

using namespace std::chrono_literals;
using dialog::FormServer;
using testing::RawConnection;
using testing::RawRequest;
using testing::StatusOf;

// The typed fields of a claim, as the form's page posts them.
constexpr char kClaimFields[] =
    R"({"FORM-PROVIDER-TYPE":"Independent","FORM-MSA-CODE":"","FORM-CBSA-CODE":"10180",)"
    R"("FORM-PATIENT-ID":"P-1","FORM-BIRTH-DATE":"03/31/1945","FORM-HEIGHT":"170",)"
    R"("FORM-WEIGHT":"70.00","FORM-THRU-DATE":"03/01/2010","FORM-REV-CODE":"821","FORM-COND-CODE":"NA"})";

// Two sides meet here: the test's thread sends raw requests, and program_ loops through Exchange()
// and stores each block it gets back. A test judges a request by its HTTP status and by whether
// events_ grows. Both sides touch state_.form and events_ only under mu_ once the thread runs.
class HostileForm : public ::testing::Test {
 protected:
  // The order matters: the server has to exist before its URL can be split, state_ has to be
  // filled before the program thread copies it, and the last step holds the test back until the
  // form reports that the program is waiting.
  void SetUp() override {
    dialog::Screenset screenset;
    const Status loaded = dialog::LoadScreenset(ZK_SCREENSET_DIR, "ZELKGUI", screenset);
    ASSERT_TRUE(loaded.ok()) << loaded.reason();
    dialog::ServerOptions options;
    options.reply_wait = 2000ms;
    const Status started = FormServer::Start(screenset, options, server_);
    ASSERT_TRUE(started.ok()) << started.reason();
    port_ = server_->port();
    const std::string& url = server_->url();
    const std::size_t token_at = url.find('/', 7) + 1;
    token_ = url.substr(token_at, url.size() - token_at - 1);
    host_ = "127.0.0.1:" + std::to_string(port_);

    Today today;
    std::memcpy(today.date, "20101215", 8);
    // state_ is static and outlives a test, so every test sets it up again. This comes before the
    // thread starts, since the first thing the thread does is copy state_.form.
    InitManagerState(state_, today);
    program_ = std::thread([this] { RunProgram(); });
    WaitUntilWaiting();
  }

  // End() comes first because the program thread is blocked in Exchange(), and the join returns
  // only once that call gives false. The server is destroyed last, when no thread uses it any
  // more. googletest calls TearDown even when SetUp stopped at an ASSERT, hence the checks for a
  // missing server or a thread that never started.
  void TearDown() override {
    if (server_) server_->End();
    if (program_.joinable()) program_.join();
    server_.reset();
  }

  // The program: hands the block over, keeps what comes back, again.
  void RunProgram() {
    // Each round hands over the block the previous event left behind, so the form goes on from the
    // fields last posted. The loop has no other exit than Exchange() returning false.
    for (;;) {
      FormDataBlock block;
      {
        std::lock_guard lock(mu_);
        block = state_.form;
      }
      // The wait works on a local copy and without mu_. Were the lock held here, EventCount() and
      // Block() would hang until the next event came in.
      if (!server_->Exchange(std::span<char>(reinterpret_cast<char*>(&block), sizeof block))) return;
      std::lock_guard lock(mu_);
      // The block and the event list change under one lock, so a test that sees the new count also
      // sees the new block.
      state_.form = block;
      events_.push_back(block);
      cv_.notify_all();
    }
  }

  std::size_t EventCount() {
    std::lock_guard lock(mu_);
    return events_.size();
  }

  FormDataBlock Block() {
    std::lock_guard lock(mu_);
    return state_.form;
  }

  // back() on an empty vector is undefined, so call this only after WaitForEvents() has returned
  // true for at least one event.
  FormDataBlock LastEvent() {
    std::lock_guard lock(mu_);
    return events_.back();
  }

  // n is the total since the test began, not a number of new events, so callers read EventCount()
  // first and pass that plus one. A false result means the time ran out, which the refusal checks
  // use as their proof that nothing arrived.
  bool WaitForEvents(std::size_t n, std::chrono::milliseconds within) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, within, [&] { return events_.size() >= n; });
  }

  // The request with {T} the token, {H} the host, {P} the port, {S} the
  // current sequence number and {L} the length of the body.
  std::string Substitute(std::string text) const {
    // The search goes on behind the inserted text, so a replacement is not scanned again for its
    // own marker and every occurrence in the request is filled.
    auto replace = [&](const std::string& from, const std::string& to) {
      for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    };
    replace("{T}", token_);
    replace("{H}", host_);
    replace("{P}", std::to_string(port_));
    // Seq() is called before the search, so each Substitute() sends a request of its own to the
    // form even when the text has no {S}. The number is the one current at that moment; a request
    // kept for later may carry an old one.
    replace("{S}", std::to_string(Seq()));
    // {L}: the length of the body, what follows the head.
    const std::size_t head_end = text.find("\r\n\r\n");
    // {L} is filled last because the other markers change the body's length. With sequence number
    // 7 the HELP body is {"seq":7,"event":"HELP","fields":{}}, so {L} becomes 36. The 4 is the
    // blank line's "\r\n\r\n", which belongs to the head.
    if (head_end != std::string::npos) replace("{L}", std::to_string(text.size() - head_end - 4));
    return text;
  }

  std::string Get(const std::string& path) {
    return RawRequest(port_, "GET /" + token_ + path + " HTTP/1.1\r\nHost: " + host_ +
                                 "\r\nConnection: close\r\n\r\n");
  }

  // The sequence number the form shows, -1 when the state is not served.
  long long Seq() const {
    const std::string answer =
        RawRequest(port_, "GET /" + token_ + "/api/state HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n");
    if (StatusOf(answer) != 200) return -1;
    const std::size_t at = answer.find("\"seq\":");
    // The key with its quotes and colon is 6 characters long, and atoll stops at the first
    // character that is no digit: from "seq":12, it reads 12.
    return at == std::string::npos ? -1 : std::atoll(answer.c_str() + at + 6);
  }

  void WaitUntilWaiting() {
    // Between two events there is a short time when the program is not in Exchange(), so the state
    // is polled: up to 500 tries with 10 ms between them, at least 5 seconds before giving up.
    for (int i = 0; i < 500; ++i) {
      const std::string answer = Get("/api/state");
      if (answer.find("\"waiting\":true") != std::string::npos) return;
      std::this_thread::sleep_for(10ms);
    }
    // FAIL() returns from this helper only. The caller carries on with the failure recorded.
    FAIL() << "the program never waited in the form";
  }

  // An event POST as the form's own page sends it.
  std::string PageEvent(const std::string& body) const {
    // Host, Origin, Sec-Fetch-Site and the content type are all what the form expects. A test that
    // posts through here and is refused is therefore refused for its body or its sequence number,
    // not for where it seems to come from.
    return "POST /" + token_ + "/api/event HTTP/1.1\r\nHost: " + host_ + "\r\nOrigin: http://" + host_ +
           "\r\nSec-Fetch-Site: same-origin\r\nContent-Type: application/json\r\nConnection: close\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  // The caller passes the sequence number, so a test can send one that is old, ahead of the form,
  // or shared by several requests.
  std::string ClaimBody(long long seq) const {
    return "{\"seq\":" + std::to_string(seq) + ",\"event\":\"CLAIM\",\"fields\":" + kClaimFields + "}";
  }

  // The real user: a CLAIM from the form's own page reaches the program
  // with exactly its fields.
  void ExpectRealUserServed() {
    // An earlier event may still be on its way round the program's loop. Waiting first makes
    // Block() the block now shown in the form and Seq() a number that can be accepted.
    WaitUntilWaiting();
    const std::size_t before = EventCount();
    const FormDataBlock block_before = Block();
    const std::string answer = RawRequest(port_, PageEvent(ClaimBody(Seq())));
    EXPECT_EQ(StatusOf(answer), 200) << answer.substr(0, 400);
    // This has to be an ASSERT: LastEvent() below may not be called while the list is empty.
    ASSERT_TRUE(WaitForEvents(before + 1, 3000ms)) << "the real user's event never reached the program";
    EXPECT_EQ(EventCount(), before + 1);
    const FormDataBlock got = LastEvent();
    EXPECT_EQ(std::string(got.event, 11), "CLAIM      ");
    EXPECT_EQ(std::string(got.cbsa_code, 5), "10180");
    // The block holds the height with two decimals and no point, so the typed 170 arrives as
    // 17000. The birth date likewise loses its slashes, 03/31/1945 becoming 03311945.
    EXPECT_EQ(std::string(got.height, 5), "17000");
    EXPECT_EQ(std::string(got.birth_date, 8), "03311945");
    // Nothing but the typed fields and the event changed.
    FormDataBlock expected = block_before;
    // The event and the ten typed fields are copied from the received block into the earlier one.
    // What memcmp can then still find different is a byte outside them, such as a result field
    // that a request managed to change.
    std::memcpy(expected.event, got.event, sizeof got.event);
    std::memcpy(expected.provider_type, got.provider_type, sizeof got.provider_type);
    std::memcpy(expected.msa_code, got.msa_code, sizeof got.msa_code);
    std::memcpy(expected.cbsa_code, got.cbsa_code, sizeof got.cbsa_code);
    std::memcpy(expected.patient_id, got.patient_id, sizeof got.patient_id);
    std::memcpy(expected.birth_date, got.birth_date, sizeof got.birth_date);
    std::memcpy(expected.height, got.height, sizeof got.height);
    std::memcpy(expected.weight, got.weight, sizeof got.weight);
    std::memcpy(expected.thru_date, got.thru_date, sizeof got.thru_date);
    std::memcpy(expected.rev_code, got.rev_code, sizeof got.rev_code);
    std::memcpy(expected.cond_code, got.cond_code, sizeof got.cond_code);
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << "only typed fields reach the block";
  }

  // A request that must not reach the program: its status is one of
  // `allowed`, and no event arrives.
  void ExpectRefused(const std::string& name, const std::string& request, std::vector<int> allowed) {
    // The count is taken before sending, so an event that arrives while the answer is being read
    // is noticed as well.
    const std::size_t before = EventCount();
    const std::string answer = RawRequest(port_, request, 3000ms);
    const int status = StatusOf(answer);
    bool ok = false;
    for (int s : allowed) ok = ok || s == status;
    EXPECT_TRUE(ok) << name << ": status " << status << "\n" << answer.substr(0, 300);
    // A sender who did not know the token must not learn it, or any field name, from the error
    // page. Requests that carry the token themselves are exempt, as an answer may repeat their
    // path.
    if (request.find(token_) == std::string::npos) {
      EXPECT_EQ(answer.find(token_), std::string::npos) << name << ": an answer without the token shows it";
      EXPECT_EQ(answer.find("FORM-"), std::string::npos) << name << ": an answer without the token shows the form";
    }
    // Waiting 50 ms leaves time for an event that was passed on in spite of the refusing status. A
    // refused request costs this wait in full, which adds up in the long case tables.
    EXPECT_FALSE(WaitForEvents(before + 1, 50ms)) << name << ": reached the program";
  }

  static ManagerState state_;
  std::unique_ptr<FormServer> server_;
  std::thread program_;
  // Guards state_.form and events_. It is not held while the program waits in the server.
  std::mutex mu_;
  std::condition_variable cv_;
  // googletest builds a new fixture for each test, so this starts empty and the counts begin at 0,
  // unlike the static state_.
  std::vector<FormDataBlock> events_;
  int port_ = 0;
  std::string token_;
  std::string host_;
};
ManagerState HostileForm::state_;

struct HostileCase {
  const char* name;
  const char* request;  // as Substitute() takes it
  // One match is enough. Several are listed where more than one refusal is right, for instance
  // when either the parser or a later check may turn the request away.
  std::vector<int> allowed;
};

// A valid event body, for requests whose fault is elsewhere.
#define ZK_HELP_BODY "{\"seq\":{S},\"event\":\"HELP\",\"fields\":{}}"
// Ends the head with its blank line, so it has to be the last header, with the body directly
// behind it. The type is joined by literal concatenation and must be a string literal;
// Substitute() fills in {L}.
#define ZK_POST_HEADERS(type) "Content-Type: " type "\r\nContent-Length: {L}\r\n\r\n"

TEST_F(HostileForm, RequestsWithoutTheTokenAreRefused) {
  // The token counts only as the first segment of the path. In the query, or behind an empty
  // segment as in "//{T}", it is refused like a missing one.
  const HostileCase cases[] = {
      {"no token", "GET /api/state HTTP/1.1\r\nHost: {H}\r\n\r\n", {403}},
      {"root", "GET / HTTP/1.1\r\nHost: {H}\r\n\r\n", {403}},
      {"wrong token", "GET /0123456789abcdef0123456789abcdef/api/state HTTP/1.1\r\nHost: {H}\r\n\r\n", {403}},
      {"token in the query", "GET /api/state?token={T} HTTP/1.1\r\nHost: {H}\r\n\r\n", {403}},
      {"token after a slash", "GET //{T}/api/state HTTP/1.1\r\nHost: {H}\r\n\r\n", {403}},
      {"event without token",
       "POST /api/event HTTP/1.1\r\nHost: {H}\r\n" ZK_POST_HEADERS("application/json") ZK_HELP_BODY, {403}},
      {"absolute URI of another host", "GET http://evil.example/{T}/api/state HTTP/1.1\r\nHost: {H}\r\n\r\n",
       {400, 403, 404}},
  };
  for (const HostileCase& c : cases) ExpectRefused(c.name, Substitute(c.request), c.allowed);
  // Near misses of the token itself.
  std::string upper = token_;
  // The cast to unsigned char is needed because toupper() is undefined for negative values, which
  // a plain char can hold.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string off_by_one = token_;
  // Changes the last character only, and always to a different one: a final 0 becomes 1, anything
  // else becomes 0.
  off_by_one.back() = off_by_one.back() == '0' ? '1' : '0';
  for (const std::string& t : {upper, off_by_one, token_.substr(0, token_.size() - 1), token_ + "0"}) {
    // A token made of digits alone equals its own upper case. That would be the valid token and
    // rightly served, so it is left out.
    if (t == token_) continue;
    ExpectRefused("token " + t, "GET /" + t + "/api/state HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n", {403});
  }
  ExpectRealUserServed();
}

TEST_F(HostileForm, ForeignHostsAreRefused) {
  // What a page of another site reaches the form with after rebinding its
  // name to 127.0.0.1, and other names of this host.
  const HostileCase cases[] = {
      {"rebound name", "GET /{T}/api/state HTTP/1.1\r\nHost: evil.example:{P}\r\n\r\n", {421}},
      {"localhost", "GET /{T}/api/state HTTP/1.1\r\nHost: localhost:{P}\r\n\r\n", {421}},
      {"no port", "GET /{T}/api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", {421}},
      {"trailing dot", "GET /{T}/api/state HTTP/1.1\r\nHost: 127.0.0.1.:{P}\r\n\r\n", {421}},
      {"ipv6 loopback", "GET /{T}/api/state HTTP/1.1\r\nHost: [::1]:{P}\r\n\r\n", {421}},
      {"other port", "GET /{T}/api/state HTTP/1.1\r\nHost: 127.0.0.1:1{P}\r\n\r\n", {421}},
      {"no host", "GET /{T}/api/state HTTP/1.1\r\n\r\n", {400, 421}},
      {"event from a rebound name",
       "POST /{T}/api/event HTTP/1.1\r\nHost: evil.example\r\n" ZK_POST_HEADERS("application/json") ZK_HELP_BODY,
       {421}},
      {"two hosts, foreign first", "GET /{T}/api/state HTTP/1.1\r\nHost: evil.example\r\nHost: {H}\r\n\r\n",
       {400}},
      {"two hosts, foreign second", "GET /{T}/api/state HTTP/1.1\r\nHost: {H}\r\nHost: evil.example\r\n\r\n",
       {400}},
      {"the printed host twice", "GET /{T}/api/state HTTP/1.1\r\nHost: {H}\r\nHost: {H}\r\n\r\n", {400}},
  };
  for (const HostileCase& c : cases) ExpectRefused(c.name, Substitute(c.request), c.allowed);
  ExpectRealUserServed();
}

// Token and Host are right in each case, and the POST and PUT bodies are a valid HELP with the
// current number. Only the origin, the fetch header, the content type or the method is left to
// cause the refusal. The https case shows that the scheme counts too, with the same host and port.
TEST_F(HostileForm, EventsFromOtherPagesAreRefused) {
  const HostileCase cases[] = {
      {"foreign origin",
       "POST /{T}/api/event HTTP/1.1\r\nHost: {H}\r\nOrigin: http://evil.example\r\n" ZK_POST_HEADERS(
           "application/json") ZK_HELP_BODY,
       {403}},
      {"null origin",
       "POST /{T}/api/event HTTP/1.1\r\nHost: {H}\r\nOrigin: null\r\n" ZK_POST_HEADERS("application/json") ZK_HELP_BODY,
       {403}},
      {"origin of another port",
       "POST /{T}/api/event HTTP/1.1\r\nHost: {H}\r\nOrigin: http://127.0.0.1:1{P}\r\n" ZK_POST_HEADERS(
           "application/json") ZK_HELP_BODY,
       {403}},
      {"https origin",
       "POST /{T}/api/event HTTP/1.1\r\nHost: {H}\r\nOrigin: https://{H}\r\n" ZK_POST_HEADERS("application/json")
           ZK_HELP_BODY,
       {403}},
      {"cross-site fetch",
       "POST /{T}/api/event HTTP/1.1\r\nHost: {H}\r\nSec-Fetch-Site: cross-site\r\n" ZK_POST_HEADERS(
           "application/json") ZK_HELP_BODY,
       {403}},
      {"same-site fetch",
       "POST /{T}/api/event HTTP/1.1\r\nHost: {H}\r\nSec-Fetch-Site: same-site\r\n" ZK_POST_HEADERS(
           "application/json") ZK_HELP_BODY,
       {403}},
      // The content types a page of another site may post without asking.
      {"text/plain", "POST /{T}/api/event HTTP/1.1\r\nHost: {H}\r\n" ZK_POST_HEADERS("text/plain") ZK_HELP_BODY, {403}},
      {"form post",
       "POST /{T}/api/event HTTP/1.1\r\nHost: {H}\r\n" ZK_POST_HEADERS("application/x-www-form-urlencoded")
           ZK_HELP_BODY,
       {403}},
      {"multipart",
       "POST /{T}/api/event HTTP/1.1\r\nHost: {H}\r\n" ZK_POST_HEADERS("multipart/form-data; boundary=x") ZK_HELP_BODY,
       {403}},
      {"no content type", "POST /{T}/api/event HTTP/1.1\r\nHost: {H}\r\nContent-Length: {L}\r\n\r\n" ZK_HELP_BODY, {403}},
      {"PUT", "PUT /{T}/api/event HTTP/1.1\r\nHost: {H}\r\n" ZK_POST_HEADERS("application/json") ZK_HELP_BODY, {405}},
      {"DELETE", "DELETE /{T}/api/state HTTP/1.1\r\nHost: {H}\r\n\r\n", {405}},
      {"OPTIONS", "OPTIONS /{T}/api/event HTTP/1.1\r\nHost: {H}\r\n\r\n", {405}},
      {"TRACE", "TRACE /{T}/api/state HTTP/1.1\r\nHost: {H}\r\n\r\n", {405}},
      {"GET of the event", "GET /{T}/api/event HTTP/1.1\r\nHost: {H}\r\n\r\n", {404, 405}},
  };
  for (const HostileCase& c : cases) ExpectRefused(c.name, Substitute(c.request), c.allowed);
  ExpectRealUserServed();
}

TEST_F(HostileForm, OversizedRequestsAreRefused) {
  const std::string prefix = "POST /" + token_ + "/api/event HTTP/1.1\r\nHost: " + host_ +
                             "\r\nContent-Type: application/json\r\n";
  // The filler alone is as long as the limit, so the body passes it whatever the length of the
  // sequence number in front.
  const std::string big_body = "{\"seq\":" + std::to_string(Seq()) + ",\"event\":\"HELP\",\"x\":\"" +
                               std::string(dialog::kMaxBodyBytes, 'x') + "\"}";
  ExpectRefused("body over the limit",
                prefix + "Content-Length: " + std::to_string(big_body.size()) + "\r\n\r\n" + big_body, {413});
  // Refused on the declared length, before any of the body is read.
  ExpectRefused("declared length far over the limit", prefix + "Content-Length: 99999999999\r\n\r\n{}", {413});
  // Only two bytes of body follow. The 413 thus comes from the declared number, one above the
  // limit, and not from counting what arrives.
  ExpectRefused("declared length just over the limit",
                prefix + "Content-Length: " + std::to_string(dialog::kMaxBodyBytes + 1) + "\r\n\r\n{}", {413});
  ExpectRefused("negative length", prefix + "Content-Length: -1\r\n\r\n{}", {413});
  ExpectRefused("length with a sign", prefix + "Content-Length: +2\r\n\r\n{}", {413});
  std::string chunked = prefix + "Transfer-Encoding: chunked\r\n\r\n";
  // Chunk sizes are hexadecimal: 400 is 1024 bytes, so twenty chunks carry 20,480 bytes, and the
  // chunk of size 0 ends the body.
  for (int i = 0; i < 20; ++i) chunked += "400\r\n" + std::string(0x400, ' ') + "\r\n";
  chunked += "0\r\n\r\n";
  ExpectRefused("chunked body", chunked, {411});
  // The two headers disagree on where the body lies: by the length it is the two bytes "2\r", by
  // the chunks it is {}. The server has to refuse and not pick one.
  ExpectRefused("chunked body with a length too",
                prefix + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", {411});
  ExpectRefused("long path", "GET /" + token_ + "/" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n",
                {0, 400, 414});
  ExpectRefused("long header",
                "GET /" + token_ + "/api/state HTTP/1.1\r\nHost: " + host_ + "\r\nX-Pad: " + std::string(20000, 'a') +
                    "\r\n\r\n",
                {0, 400, 431});
  std::string many_headers = "GET /" + token_ + "/api/state HTTP/1.1\r\nHost: " + host_ + "\r\n";
  for (int i = 0; i < 2000; ++i) many_headers += "X-" + std::to_string(i) + ": 1\r\n";
  many_headers += "\r\n";
  const std::string answer = RawRequest(port_, many_headers);
  // Only a server error is ruled out here, since the server may answer or hang up at different
  // points of so long a head. RequestHeadsAreBoundedInLinesAndSize checks the exact limit.
  EXPECT_NE(StatusOf(answer), 500);
  ExpectRealUserServed();
}

TEST_F(HostileForm, MalformedEventsAreRefused) {
  // Read once for all bodies. None of them is taken, so the number stays current and each body
  // that carries it is refused for its own fault, not as stale.
  const long long seq = Seq();
  const std::string s = std::to_string(seq);
  const std::string bodies[] = {
      "",
      "{",
      "[]",
      "null",
      "\"CLAIM\"",
      "{\"event\":\"CLAIM\"}",
      "{\"seq\":\"" + s + "\",\"event\":\"CLAIM\"}",
      "{\"seq\":-1,\"event\":\"CLAIM\"}",
      "{\"seq\":" + s + ".5,\"event\":\"CLAIM\"}",
      "{\"seq\":1e400,\"event\":\"CLAIM\"}",
      "{\"seq\":18446744073709551616,\"event\":\"CLAIM\"}",
      "{\"seq\":" + s + ",\"event\":7}",
      "{\"seq\":" + s + ",\"event\":\"CLAIM\",\"fields\":[]}",
      "{\"seq\":" + s + ",\"event\":\"CLAIM\",\"fields\":\"FORM-HEIGHT=170\"}",
      "{\"seq\":" + s + ",\"event\":\"claim\",\"fields\":{}}",
      "{\"seq\":" + s + ",\"event\":\"CLAIM\\u0000\",\"fields\":{}}",
      "{\"seq\":" + s + ",\"event\":\"CLAIM\",\"fields\":{\"FORM-HEIGHT\":\"17\\u00000\"}}",
      "{\"seq\":" + s + ",\"event\":\"CLAIM\",\"fields\":{\"FORM-HEIGHT\\u0000\":\"170\"}}",
      "{\"seq\":" + s + ",\"event\":\"CLAIM\",\"fields\":{\"FORM-PATIENT-ID\":\"\xff\xfe\"}}",
      "{\"seq\":" + s + ",\"event\":\"CLAIM\",\"fields\":{\"FORM-PATIENT-ID\":\"\\u00e9\"}}",
      "{\"seq\":" + s + ",\"event\":\"CLAIM\",\"fields\":{\"FORM-RTC\":\"00\"}}",
      "{\"seq\":" + s + ",\"event\":\"CLAIM\",\"fields\":{\"FORM-EVENT\":\"EXIT\"}}",
      "{\"seq\":" + s + ",\"event\":\"CLAIM\",\"fields\":{\"FORM-HEIGHT\":170}}",
      "{\"seq\":" + s + ",\"event\":\"CLAIM\",\"fields\":{\"FORM-HEIGHT\":null}}",
      "{\"seq\":" + s + ",\"event\":\"CLAIM\",\"fields\":{\"FORM-HEIGHT\":\"1e2\"}}",
      "{\"seq\":" + s + ",\"event\":\"CLAIM\",\"fields\":{\"FORM-HEIGHT\":\"-170\"}}",
      "{\"seq\":" + s + ",\"event\":\"CLAIM\",\"fields\":{\"FORM-THRU-DATE\":\"13/45/2010x\"}}",
      std::string(8000, '[') + std::string(8000, ']'),
      "{\"seq\":" + s + ",\"event\":\"CLAIM\",\"fields\":{" + std::string(7000, ' ') + "\"a\":" +
          std::string(3000, '[') + "}}",
  };
  for (const std::string& body : bodies)
    ExpectRefused("body " + body.substr(0, 60), PageEvent(body), {400, 422});
  ExpectRealUserServed();
}

TEST_F(HostileForm, OutOfOrderEventsAreRefused) {
  const long long seq = Seq();
  // Rules out the -1 of a failed Seq(). It also keeps seq - 1 at 0 or above, so the first request
  // below is refused as stale and not as a negative number.
  ASSERT_GT(seq, 0);
  // With a current number of 7 these three send 6, 8 and 1000007. The number has to match exactly;
  // a later one is no better than an earlier one.
  ExpectRefused("stale", PageEvent(ClaimBody(seq - 1)), {409});
  ExpectRefused("ahead", PageEvent(ClaimBody(seq + 1)), {409});
  ExpectRefused("far ahead", PageEvent(ClaimBody(seq + 1000000)), {409});

  // The real event, then the same request again: taken once.
  ExpectRealUserServed();
  const std::size_t taken = EventCount();
  // The refused requests left the number unchanged, so the real user's event just used up seq.
  // Sending it again has to give 409.
  ExpectRefused("replayed", PageEvent(ClaimBody(seq)), {409});
  EXPECT_EQ(EventCount(), taken);
}

TEST_F(HostileForm, TwoEventsForOneFormAreTakenOnce) {
  // Two pages (or a double click) post for the same state at the same time.
  const long long seq = Seq();
  // All sixteen threads use the one number read above. Had each called Seq() itself, a late thread
  // could have fetched the next number and been accepted quite properly.
  const std::size_t before = EventCount();
  std::vector<std::thread> posts;
  std::atomic<int> accepted{0}, refused{0};
  for (int i = 0; i < 16; ++i) {
    posts.emplace_back([&] {
      const int status = StatusOf(RawRequest(port_, PageEvent(ClaimBody(seq))));
      (status == 200 || status == 202 ? accepted : refused).fetch_add(1);
    });
  }
  for (auto& t : posts) t.join();
  EXPECT_EQ(accepted.load(), 1);
  EXPECT_EQ(refused.load(), 15);
  EXPECT_TRUE(WaitForEvents(before + 1, 2000ms));
  // The wait above ends at the first event. This pause gives a second one time to show up before
  // the count is compared.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(EventCount(), before + 1);
}

TEST_F(HostileForm, ManyHostileRequestsAtOnceLeaveTheRealUserServed) {
  // The markers are filled in once, before the threads start, so the threads send fixed text. The
  // body {"seq":-1} with its two spaces is 12 bytes, as its header declares, so it is refused for
  // the number and not for its length.
  const std::string hostile[] = {
      Substitute("GET /api/state HTTP/1.1\r\nHost: {H}\r\n\r\n"),
      Substitute("GET /{T}/api/state HTTP/1.1\r\nHost: evil.example\r\n\r\n"),
      Substitute("POST /{T}/api/event HTTP/1.1\r\nHost: {H}\r\nOrigin: http://evil.example\r\n" ZK_POST_HEADERS(
          "application/json") "{\"seq\":1,\"event\":\"EXIT\",\"fields\":{}} "),
      Substitute("POST /{T}/api/event HTTP/1.1\r\nHost: {H}\r\nContent-Type: application/json\r\n"
                 "Content-Length: 12\r\n\r\n{\"seq\":-1}  "),
      "GARBAGE\r\n\r\n",
  };
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::vector<std::thread> attackers;
  for (int i = 0; i < 32; ++i) {
    attackers.emplace_back([&, i] {
      for (int k = 0; !stop.load(); ++k) {
        // Thread i starts at entry i modulo 5 and moves on by one each time, so the different
        // kinds of request are under way together and do not come in waves.
        const std::string& r = hostile[static_cast<std::size_t>(i + k) % std::size(hostile)];
        const std::string answer = RawRequest(port_, r, 2000ms);
        EXPECT_NE(StatusOf(answer), 200) << r.substr(0, 60);
        sent.fetch_add(1);
      }
    });
  }
  std::this_thread::sleep_for(300ms);
  // Read once the load is running. At the end the count must have grown by exactly three, one for
  // each real round, which also shows that no EXIT from the foreign origin came through.
  const std::size_t before = EventCount();
  for (int round = 0; round < 3; ++round) ExpectRealUserServed();
  // Has to come before the joins, as the threads loop until they see it. A failed ASSERT inside
  // ExpectRealUserServed() returns only from there, so this line is still reached.
  stop = true;
  for (auto& t : attackers) t.join();
  // Without a fair number of requests sent, the rounds above would say nothing about a server
  // under load.
  EXPECT_GT(sent.load(), 100);
  EXPECT_EQ(EventCount(), before + 3) << "only the real user's events reached the program";
}

TEST_F(HostileForm, ABrowserTryingTlsDoesNotShutOutTheRealUser) {
  // Someone types https:// before the form's address: TLS hellos that the
  // server cannot read as a request. None holds a worker; each is dropped
  // at the deadline of a request.
  const std::string hello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
  // The vector keeps the connections open while the real user is served; destroying them early
  // would free the server of the very load being tested.
  std::vector<std::unique_ptr<RawConnection>> tries;
  for (std::size_t i = 0; i < dialog::kServerThreads / 2; ++i) {
    tries.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(tries.back()->connected());
    tries.back()->Send(hello);
  }
  const auto start = std::chrono::steady_clock::now();
  ExpectRealUserServed();
  // Well below the 8 seconds allowed for the hellos themselves further down: the user must be
  // served while they are still pending, not after they are dropped.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  for (auto& c : tries) EXPECT_NE(StatusOf(c->ReadAnswer(8000ms)), 200);
}

TEST_F(HostileForm, IdleConnectionsDoNotShutOutTheRealUser) {
  // More idle connections than the server has threads.
  std::vector<std::unique_ptr<RawConnection>> idle;
  // Four times the number of server threads, so a server that tied a thread to each open
  // connection would have none left for the user.
  for (std::size_t i = 0; i < 4 * dialog::kServerThreads; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(idle.back()->connected());
  }
  const auto start = std::chrono::steady_clock::now();
  ExpectRealUserServed();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

// A flood of connections that send nothing, opened as fast as one thread
// can without waiting for them to be made, each closed again once 512
// newer ones are open.
class SilentFlood {
 public:
  explicit SilentFlood(int port) : thread_([this, port] { Run(port); }) {}
  // The thread uses this object's members, so it has to be stopped and joined before they go away.
  // Run() closes the sockets still open on its way out.
  ~SilentFlood() {
    stop_ = true;
    thread_.join();
  }
  // The running thread holds a pointer to this object. Declaring the copies deleted rules out
  // moves as well, which would leave it working on the old one.
  SilentFlood(const SilentFlood&) = delete;
  SilentFlood& operator=(const SilentFlood&) = delete;

  long opened() const { return opened_.load(); }

 private:
  void Run(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::deque<int> open;
    while (!stop_) {
      // A non-blocking socket lets connect() return before the handshake is finished. Its result
      // is not looked at, so the count below is of attempts, not of connections the server
      // accepted.
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      // Happens, for example, when the process runs out of descriptors. The flood then ends
      // quietly, and the test's check on opened() tells whether it had done enough.
      if (fd < 0) break;
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);  // under way
      open.push_back(fd);
      ++opened_;
      if (open.size() > 512) {
        ::close(open.front());
        open.pop_front();
      }
    }
    for (int fd : open) ::close(fd);
  }

  std::atomic<bool> stop_{false};
  std::atomic<long> opened_{0};
  // Declared last because members are initialised in order of declaration: the thread starts in
  // the constructor and reads stop_ and opened_ at once.
  std::thread thread_;
};

// The server holds a bounded number of connections; when full, silent ones
// make room first, so a request arriving in pieces is read to its end.
TEST_F(HostileForm, AConnectionFloodDoesNotKeepOutARequestInPieces) {
  const std::string request =
      "GET /" + token_ + "/api/state HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n";
  // The cuts make four pieces. The first is "GET /" with one character of the token, and the last
  // is the final 3 bytes, "\n\r\n", so even the line ending before the blank line is split and the
  // head is complete only with the last piece.
  const std::size_t pieces[] = {0, 6, request.size() / 2, request.size() - 3, request.size()};
  SilentFlood flood(port_);
  // Gives the flood a head start, so the user's connection arrives at a busy server.
  std::this_thread::sleep_for(200ms);
  RawConnection user(port_);
  ASSERT_TRUE(user.connected());
  for (std::size_t i = 1; i < std::size(pieces); ++i) {
    if (i > 1) std::this_thread::sleep_for(std::chrono::milliseconds(10 + 20 * (i - 2)));  // 10, 30, 50 ms
    // A failed send means the server has closed. The loop stops but the answer is still read, so
    // the failure message shows whatever the server said.
    if (!user.Send(std::string_view(request).substr(pieces[i - 1], pieces[i] - pieces[i - 1]))) break;
  }
  const std::string answer = user.ReadAnswer(3000ms);
  EXPECT_EQ(StatusOf(answer), 200) << "after " << flood.opened() << " silent connections: "
                                   << answer.substr(0, 200);
  // If fewer connections were opened than the server can hold, it never had to make room, and the
  // 200 above would prove nothing.
  EXPECT_GT(flood.opened(), static_cast<long>(dialog::kMaxConnections)) << "the flood never filled the server";
}

TEST_F(HostileForm, BodiesDeclaredTooLargeDoNotHoldTheServer) {
  // Each declares a body it never sends; refused at once, none of them
  // holds a server thread while the real user waits.
  const std::string request = "POST /" + token_ + "/api/event HTTP/1.1\r\nHost: " + host_ +
                              "\r\nContent-Type: application/json\r\nContent-Length: 99999999999\r\n\r\n{";
  std::vector<std::unique_ptr<RawConnection>> held;
  for (std::size_t i = 0; i < 4 * dialog::kServerThreads; ++i) {
    held.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(held.back()->connected());
    // One byte of the promised 99999999999 is sent, and the connection stays open, so a server
    // that waited for the rest would be kept waiting.
    held.back()->Send(request);
  }
  // Read, each body would keep its connection until the deadline of a
  // request.
  const auto start = std::chrono::steady_clock::now();
  ExpectRealUserServed();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  // Read only after the user was served. Each connection must have got its own 413 and not merely
  // been closed.
  for (auto& c : held) EXPECT_EQ(StatusOf(c->ReadAnswer(2000ms)), 413);
}

TEST_F(HostileForm, ARequestCutShortHasNoEffect) {
  // The browser goes away in the middle of sending an event.
  const std::string request = PageEvent(ClaimBody(Seq()));
  const std::size_t before = EventCount();
  // The last cut leaves out one byte of the body only: head, token and nearly all the JSON are
  // there, and still the event may not be taken until the declared length has arrived. As none is
  // taken, all three cuts can use the same number.
  for (std::size_t cut : {request.size() / 4, request.size() / 2, request.size() - 1}) {
    RawConnection c(port_);
    ASSERT_TRUE(c.connected());
    c.Send(std::string_view(request).substr(0, cut));
    c.Close();
  }
  EXPECT_FALSE(WaitForEvents(before + 1, 300ms));
  ExpectRealUserServed();
}

TEST_F(HostileForm, ABrowserThatGoesAwayAfterPostingLosesNothing) {
  // The event is taken; the answer finds no browser. The program goes on,
  // and the page, loaded again, shows the block the program handed back.
  const std::size_t before = EventCount();
  {
    RawConnection c(port_);
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.Send(PageEvent(ClaimBody(Seq()))));
    // Closing before this point could cut off the request itself, which is a different case. Once
    // the event is counted, only the answer is left without a reader.
    ASSERT_TRUE(WaitForEvents(before + 1, 3000ms));
    c.Close();
  }
  // Waits for the program to hand its block back; until then the state might not yet show the
  // posted fields.
  WaitUntilWaiting();
  const std::string state = Get("/api/state");
  EXPECT_EQ(StatusOf(state), 200);
  EXPECT_NE(state.find("\"FORM-CBSA-CODE\":\"10180\""), std::string::npos) << state.substr(0, 300);
  ExpectRealUserServed();
}

TEST_F(HostileForm, AHeaderFloodIsRefusedAndItsMemoryComesBack) {
  // A connection without the token sends header lines without end. The
  // server refuses it once the head passes its limit, and holds no more
  // than that limit meanwhile.
  const std::size_t heap_before = HeapInUse();
  RawConnection c(port_);
  ASSERT_TRUE(c.connected());
  // There is no blank line, so the head stays unfinished and each chunk that follows only makes it
  // longer.
  ASSERT_TRUE(c.Send("GET /api/state HTTP/1.1\r\nHost: " + host_ + "\r\n"));
  std::string chunk;
  while (chunk.size() < 64 * 1024) chunk += "X-Flood: aaaaaaaaaaaaaaaaaaaa\r\n";
  // 8 MiB, twice the growth allowed below, so a server that stored the whole flood would go over
  // the mark.
  constexpr std::size_t kFloodBytes = 8 << 20;
  std::size_t sent = 0;
  std::size_t peak = heap_before;
  const auto start = std::chrono::steady_clock::now();
  // Bounded by time as well as by bytes, because a server that merely stops reading would
  // otherwise make the sends drag on.
  while (sent < kFloodBytes && std::chrono::steady_clock::now() - start < 4s) {
    if (!c.Send(chunk)) break;  // the server has closed
    sent += chunk.size();
    // Sampled after each chunk, as the memory may be given back before the loop ends. The peak
    // starts at heap_before and only rises, so the unsigned subtraction below cannot wrap.
    peak = std::max(peak, HeapInUse());
  }
  const std::string answer = c.ReadAnswer(3000ms);
  EXPECT_EQ(StatusOf(answer), 431) << "after " << sent << " bytes sent: " << answer.substr(0, 200);
  EXPECT_TRUE(c.ClosedByServer(3000ms));
  c.Close();
  EXPECT_LT(peak - heap_before, std::size_t{4} << 20) << "the flood was held in memory";
  std::this_thread::sleep_for(100ms);
  const std::size_t heap_after = HeapInUse();
  // The heap may well be smaller than before, and an unsigned difference would then wrap to a huge
  // number; that case counts as 0. The 1 MiB leaves room for allocations that have nothing to do
  // with the flood.
  EXPECT_LT(heap_after > heap_before ? heap_after - heap_before : 0, std::size_t{1} << 20)
      << "the memory of the flood did not come back";
  ExpectRealUserServed();
}

TEST_F(HostileForm, RequestHeadsAreBoundedInLinesAndSize) {
  const std::string request_line = "GET /" + token_ + "/api/state HTTP/1.1\r\n";
  const std::string host = "Host: " + host_ + "\r\n";
  auto head_of = [&](std::size_t lines, std::size_t line_bytes) {
    // |lines| lines in all, the request line and the host included.
    std::string head = request_line + host;
    // Starts at 2 because the request line and the host already make two lines: head_of(9, n) adds
    // seven padded ones.
    for (std::size_t i = 2; i < lines; ++i) {
      std::string line = "X-" + std::to_string(i) + ": ";
      line += std::string(line_bytes > line.size() + 2 ? line_bytes - line.size() - 2 : 1, 'a') + "\r\n";
      head += line;
    }
    return head + "\r\n";
  };
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // The limits are tried from both sides: exactly kMaxHeadLines lines are served, one more is not.
  // In the two size cases each padded line stays 300 bytes below the limit for a line, so it is
  // the sum, seven such lines against nine, that decides. A long request line has a status of its
  // own, 414.
  const Case cases[] = {
      {"as many lines as allowed", head_of(dialog::kMaxHeadLines, 20), 200},
      {"one line too many", head_of(dialog::kMaxHeadLines + 1, 20), 431},
      {"a head just under the size", head_of(9, dialog::kMaxHeaderLineBytes - 300), 200},
      {"a head over the size", head_of(11, dialog::kMaxHeaderLineBytes - 300), 431},
      {"a header line over its size", head_of(3, dialog::kMaxHeaderLineBytes + 1), 431},
      {"a request line over its size",
       "GET /" + token_ + "/" + std::string(dialog::kMaxRequestLineBytes, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414},
  };
  for (const Case& c : cases) {
    const std::string answer = RawRequest(port_, c.request, 3000ms);
    EXPECT_EQ(StatusOf(answer), c.status) << c.name << " (" << c.request.size() << " bytes)\n"
                                          << answer.substr(0, 200);
  }
  ExpectRealUserServed();
}

TEST_F(HostileForm, SlowConnectionsThatReconnectDoNotLockTheUserOut) {
  int rounds = 0;
  int dropped = 0;
  {
    testing::SlowConnections attack(port_, host_, 32);
    // Lets the slow connections settle in before the user's first request is timed.
    std::this_thread::sleep_for(500ms);
    const auto attack_start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - attack_start < 3s) {
      for (const char* path : {"/", "/api/state"}) {
        // Each request is timed on its own, so one slow answer cannot hide behind several quick
        // ones.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(StatusOf(Get(path)), 200) << path;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << path;
      }
      const auto start = std::chrono::steady_clock::now();
      ExpectRealUserServed();
      EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "the event";
      ++rounds;
      // Once something has failed, further rounds could each wait out their full timeouts and
      // would add nothing.
      if (HasFailure()) break;
    }
    // Has to be read inside the block, as the object ends with it.
    dropped = attack.dropped();
  }
  // The loop ends by the clock, so a user served very slowly would get through few rounds. At
  // least two show that the form went on working after the first event.
  EXPECT_GE(rounds, 2);
  // There are 32 slow connections, so this asks for at least as many drops as connections. Without
  // it the test could pass although the server let them all stay.
  EXPECT_GE(dropped, 32) << "the slow connections were never dropped";
}

}  // namespace
}  // namespace zk
