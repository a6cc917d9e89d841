// The dialog run time over real HTTP: a DSGRUN call waits on one thread
// while the test plays the browser.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstring>
#include <future>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "manager/manager.h"
#include "manager/platform/dsgrun.h"
#include "manager/platform/form_server.h"

namespace zk::dialog {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The high byte comes first, so bytes 1 and 2 give 1 * 256 + 2 = 258.
std::uint16_t ErrorCode(const DialogControlBlock& control) {
  return static_cast<std::uint16_t>((control.error_code[0] << 8) | control.error_code[1]);
}

// A browser's requests: one connection each, the Host the form printed
// unless the headers name another.
class Client {
 public:
  using Headers = std::initializer_list<std::pair<std::string, std::string>>;
  // What came back, copied out of the parsed response so it outlives the connection.
  struct Answer {
    int status = 0;
    std::string body;
    boost::beast::http::fields fields;
    // A header the response lacks reads as an empty string, so a test on it fails as a mismatch
    // and does not throw.
    std::string get_header_value(const std::string& name) const { return std::string(fields[name]); }
  };
  using Result = std::optional<Answer>;

  explicit Client(int port) : port_(port) {}

  Result Get(const std::string& path, Headers headers = {}) {
    return Send(boost::beast::http::verb::get, path, headers, "", "");
  }
  Result Post(const std::string& path, Headers headers, const std::string& body, const std::string& type) {
    return Send(boost::beast::http::verb::post, path, headers, body, type);
  }
  Result Post(const std::string& path, const std::string& body, const std::string& type) {
    return Send(boost::beast::http::verb::post, path, {}, body, type);
  }
  Result Put(const std::string& path, const std::string& body, const std::string& type) {
    return Send(boost::beast::http::verb::put, path, {}, body, type);
  }

 private:
  // Opens a connection, writes one request and reads one response, all blocking. An empty result
  // means that connecting, writing or reading failed; a refusal by the server is still an Answer
  // with its status, which is why the tests assert the result before they look at the status.
  Result Send(boost::beast::http::verb verb, const std::string& path, Headers headers, const std::string& body,
              const std::string& type) {
    namespace beast = boost::beast;
    namespace bhttp = boost::beast::http;
    using tcp = boost::asio::ip::tcp;
    boost::asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.expires_after(std::chrono::seconds(10));
    beast::error_code ec;
    stream.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)), ec);
    if (ec) return std::nullopt;
    bhttp::request<bhttp::string_body> req(verb, path, 11);
    // Set before the caller's headers: set() replaces a field of the same name, so a "Host" in
    // |headers| takes the place of this one.
    req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port_));
    for (const auto& [name, value] : headers) req.set(name, value);
    if (verb == bhttp::verb::post || verb == bhttp::verb::put) {
      req.set(bhttp::field::content_type, type);
      req.body() = body;
      // Sets Content-Length from the body, so this must come after the body is assigned.
      req.prepare_payload();
    }
    bhttp::write(stream, req, ec);
    if (ec) return std::nullopt;
    beast::flat_buffer buffer;
    bhttp::response<bhttp::string_body> res;
    bhttp::read(stream, buffer, res, ec);
    if (ec) return std::nullopt;
    Answer answer{static_cast<int>(res.result_int()), std::move(res.body()), {}};
    // insert() keeps repeated fields side by side, and going by name_string() also keeps names the
    // library has no constant for.
    for (const auto& f : res.base()) answer.fields.insert(f.name_string(), f.value());
    return answer;
  }

  int port_;
};

// Each test starts with a DSGRUN call already waiting and the form's address split into port_ and
// base_. The call runs on its own thread and works on state_; the test thread acts as the browser
// through client_, and as the program when it calls StartCall again. seq_ holds the number of the
// block last seen, which Event puts into each request. The block may be read or changed by the
// test only while no call is using it.
class DialogServer : public ::testing::Test {
 protected:
  void SetUp() override {
    Options options;
    options.open_browser = false;
    options.announce = nullptr;
    options.screenset_dir = ZK_SCREENSET_DIR;
    options.reply_wait = 3s;
    options.info = {{"data_set", "Sample reference data"}, {"data_set_kind", "sample"}};
    // A maker with predictable output: title "T" and text "x" give "%PDF-T|x", so a test can
    // compare the whole body. Text containing "no pdf" makes it fail on demand.
    options.document_pdf = [](std::string_view text, std::string_view title, std::string& pdf) {
      if (text.find("no pdf") != std::string_view::npos) return Status::Error("the filter failed");
      pdf = "%PDF-" + std::string(title) + "|" + std::string(text);
      return Status::Ok();
    };
    Configure(options);
    Today today;
    std::memcpy(today.date, "20101215", 8);
    // state_ is shared by all tests of the fixture, so it is filled afresh before the call starts.
    InitManagerState(state_, today);
    // client_ is still null here, so StartCall waits only for the address; the wait for the block
    // follows below, once the client exists.
    StartCall();
    const std::string url = Url();
    ASSERT_FALSE(url.empty()) << LastErrorText();
    // "http://127.0.0.1:<port>/<token>/"
    const std::size_t port_at = url.find(':', 7) + 1;
    const std::size_t slash = url.find('/', port_at);
    port_ = std::stoi(url.substr(port_at, slash - port_at));
    base_ = url.substr(slash, url.size() - slash - 1);  // "/<token>"
    client_ = std::make_unique<Client>(port_);
    WaitUntilShown(0);
  }
  // Ends a call that is still waiting, then waits for its thread, because the next test refills
  // the same state_. The future is no longer valid when the test has already taken its value with
  // get().
  void TearDown() override {
    Shutdown();
    if (call_.valid()) call_.wait();
  }

  // Starts DSGRUN on its own thread and waits until the form shows its block.
  void StartCall() {
    // The number is kept before the new call starts, so that the wait below cannot mistake the
    // earlier block for the new one.
    const std::uint64_t before = seq_;
    // Assigning over a future from std::async blocks until its task has ended, so a second
    // StartCall belongs after CallReturned() has succeeded; otherwise the test would hang here.
    call_ = std::async(std::launch::async, [] {
      return DSGRUN(&state_.control, reinterpret_cast<char*>(&state_.form), sizeof state_.form);
    });
    // Polls for about five seconds at least before giving up. On a later call the address is
    // normally known already, and the wait for a higher sequence number does the work.
    for (int i = 0; i < 500 && Url().empty(); ++i) std::this_thread::sleep_for(10ms);
    if (client_) WaitUntilShown(before);
  }

  // Polls until the server reports a waiting call with a number above |before|, and records that
  // number for the next Event. Both conditions matter: the number alone could belong to a call
  // that has ended, and "waiting" alone to the earlier block. Giving up is a non-fatal failure, so
  // the test goes on with the old seq_.
  void WaitUntilShown(std::uint64_t before) {
    for (int i = 0; i < 500; ++i) {
      const Json s = State();
      if (s.value("waiting", false) && s.value("seq", 0u) > before) {
        seq_ = s["seq"];
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the form never showed the block";
  }

  // Gives an empty object when the request fails, which lets WaitUntilShown fall back on its
  // defaults and try again.
  Json State() {
    auto res = client_->Get((base_ + "/api/state"));
    if (!res || res->status != 200) return Json::object();
    return Json::parse(res->body);
  }

  // Blocks until the server answers. An accepted event is answered only after the program's next
  // step, a new DSGRUN or Shutdown, so tests that expect acceptance post from a second thread.
  Client::Result PostEvent(const Json& body, Client::Headers headers = {}) {
    return client_->Post((base_ + "/api/event"), headers, body.dump(), "application/json");
  }

  // Built with the current seq_, so an event made before a StartCall is out of date after it.
  Json Event(const std::string& name, const Json& fields) {
    return Json{{"seq", seq_}, {"event", name}, {"fields", fields}};
  }

  // Leaves the result in the future, so get() can still follow; after get() it must not be called
  // until StartCall has set a new future. The tests pass 100ms where they expect the call to be
  // still waiting, since that check always uses up the full time.
  bool CallReturned(std::chrono::milliseconds within = 2000ms) {
    return call_.wait_for(within) == std::future_status::ready;
  }

  // Static, so the thread's lambda in StartCall reaches it without capturing the fixture.
  static ManagerState state_;
  std::future<int> call_;
  std::uint64_t seq_ = 0;
  int port_ = 0;
  // The token path with its leading slash and no closing one; requests append "/", "/api/state"
  // and so on.
  std::string base_;
  std::unique_ptr<Client> client_;
};
ManagerState DialogServer::state_;

// Values as a user types them, not as the block stores them: the date has slashes and the weight a
// point. Tests copy it and spoil one field, so a refusal can be traced to that field.
const Json kValidClaim = {
    {"FORM-PROVIDER-TYPE", "Independent"}, {"FORM-MSA-CODE", ""},       {"FORM-CBSA-CODE", "10180"},
    {"FORM-PATIENT-ID", "P-1"},            {"FORM-BIRTH-DATE", "03/31/1945"},
    {"FORM-HEIGHT", "170"},                {"FORM-WEIGHT", "70.00"},    {"FORM-THRU-DATE", "03/01/2010"},
    {"FORM-REV-CODE", "821"},              {"FORM-COND-CODE", "NA"},
};

TEST_F(DialogServer, EveryRequestNeedsTheToken) {
  const std::string wrong(32, 'a');
  // Besides paths with no token or a wrong one, the list tries the right token with one character
  // added and with its last one cut: for "/ab" these are "/abx/" and "/a/". A comparison of
  // prefixes alone would let one of them through.
  for (const std::string& path : {std::string("/"), std::string("/api/state"), "/" + wrong + "/",
                                  "/" + wrong + "/api/state", base_ + "x/", base_.substr(0, base_.size() - 1) + "/",
                                  std::string("/favicon.ico")}) {
    auto res = client_->Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 403) << path;
    // A refusal must not carry any of the form's field names.
    EXPECT_EQ(res->body.find("FORM-"), std::string::npos) << path;
  }
  auto page = client_->Get((base_ + "/"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<form"), std::string::npos);
  EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
  // The token without its closing slash is accepted but redirected; the client does not follow
  // redirects, so the 303 itself is seen.
  auto bare = client_->Get(base_);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 303);
}

TEST_F(DialogServer, HostMustBeThePrintedLoopbackName) {
  const std::string port = std::to_string(port_);
  // The path carries the right token throughout, so the Host alone causes the refusal. The list
  // covers another name for the same machine, the right address without its port, another loopback
  // address and an empty value.
  for (const std::string& host : {"localhost:" + port, std::string("127.0.0.1"), "127.0.0.2:" + port,
                                  "evil.example:" + port, std::string("evil.example"), std::string("")}) {
    auto res = client_->Get((base_ + "/api/state"), {{"Host", host}});
    ASSERT_TRUE(res) << host;
    EXPECT_EQ(res->status, 421) << host;
  }
  // The same request with the expected Host passes, which shows that naming the header explicitly
  // is not what gets the others refused.
  auto ok = client_->Get((base_ + "/api/state"), {{"Host", "127.0.0.1:" + port}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST_F(DialogServer, PostsComeOnlyFromTheFormsOwnPage) {
  // One valid claim serves every attempt below, so only the header, the content type or the method
  // can be the reason for refusal.
  const Json body = Event("CLAIM", kValidClaim);
  auto cross_origin = PostEvent(body, {{"Origin", "http://evil.example"}});
  ASSERT_TRUE(cross_origin);
  EXPECT_EQ(cross_origin->status, 403);
  auto cross_site = PostEvent(body, {{"Sec-Fetch-Site", "cross-site"}});
  ASSERT_TRUE(cross_site);
  EXPECT_EQ(cross_site->status, 403);
  auto as_text = client_->Post((base_ + "/api/event"), body.dump(), "text/plain");
  ASSERT_TRUE(as_text);
  EXPECT_EQ(as_text->status, 403);
  auto put = client_->Put((base_ + "/api/event"), body.dump(), "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 405);
  EXPECT_FALSE(CallReturned(100ms)) << "no refused request reaches the program";
}

TEST_F(DialogServer, BodiesHaveASizeLimit) {
  Json body = Event("CLAIM", kValidClaim);
  // The padding alone is one byte over the limit, so the body is too large whatever the rest of
  // the claim adds.
  body["padding"] = std::string(kMaxBodyBytes + 1, 'x');
  auto res = PostEvent(body);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_FALSE(CallReturned(100ms));
}

TEST_F(DialogServer, ClaimReturnsWithTheTypedFieldsAtTheirOffsets) {
  // Posted from a second thread because the answer comes only after the program calls DSGRUN
  // again; on this thread the post would hold up the very StartCall it depends on.
  auto posted = std::async(std::launch::async, [&] {
    return PostEvent(Event("CLAIM", kValidClaim), {{"Origin", "http://127.0.0.1:" + std::to_string(port_)}});
  });
  ASSERT_TRUE(CallReturned());
  // Takes the result, which leaves call_ without a value until StartCall below sets it again.
  EXPECT_EQ(call_.get(), 0);
  EXPECT_EQ(ErrorCode(state_.control), kErrNone);
  const FormDataBlock& f = state_.form;
  // The block's fields have fixed widths and are padded with spaces, so each string is built with
  // an explicit length.
  EXPECT_EQ(std::string(f.event, 11), "CLAIM      ");
  EXPECT_EQ(std::string(f.provider_type, 14), "Independent   ");
  EXPECT_EQ(std::string(f.msa_code, 4), "    ");
  EXPECT_EQ(std::string(f.cbsa_code, 5), "10180");
  EXPECT_EQ(std::string(f.patient_id, 13), "P-1          ");
  EXPECT_EQ(std::string(f.birth_date, 8), "03311945");
  // Stored as digits without the point, three before it and two after: "170" becomes "170" + "00",
  // and "70.00" becomes "070" + "00".
  EXPECT_EQ(std::string(f.height, 5), "17000");
  EXPECT_EQ(std::string(f.weight, 5), "07000");
  EXPECT_EQ(std::string(f.thru_date, 8), "03012010");
  EXPECT_EQ(std::string(f.rev_code, 3), "821");
  EXPECT_EQ(std::string(f.cond_code, 2), "NA");
  EXPECT_EQ(std::string(f.version_label, 13), "QT-01.5_M10.0") << "output fields untouched";

  // The program answers; the browser sees the new block.
  std::memcpy(state_.form.rtc, "76", 2);
  // The new call shows the changed block, and that releases the answer to the event posted above.
  StartCall();
  auto res = posted.get();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  const Json answer = Json::parse(res->body);
  EXPECT_EQ(answer["fields"]["FORM-RTC"], "76");
  // The page gets the stored digits back, not the "170" that was typed.
  EXPECT_EQ(answer["fields"]["FORM-HEIGHT"], "17000");
  EXPECT_TRUE(answer["waiting"].get<bool>());
}

TEST_F(DialogServer, TypingOutsideThePicturesIsRefusedAndNothingIsWritten) {
  // A copy of the whole block, compared at the end to show that no refused claim wrote even its
  // valid fields.
  const FormDataBlock before = state_.form;
  struct Bad {
    const char* field;
    Json value;
  };
  // Each entry breaks one rule: "1000" has four digits before the point where three fit, "70.123"
  // has three decimals where two fit, the date "1945-03-31" starts with a four-character month,
  // and 73 is a JSON number where text is expected. The last two add a field that cannot be typed
  // into.
  const Bad bad[] = {{"FORM-HEIGHT", "abc"},         {"FORM-HEIGHT", "1000"},     {"FORM-WEIGHT", "70.123"},
                     {"FORM-BIRTH-DATE", "1945-03-31"}, {"FORM-THRU-DATE", ""},    {"FORM-REV-CODE", "8x1"},
                     {"FORM-PROVIDER-TYPE", "Clinic"}, {"FORM-MSA-CODE", "12345"}, {"FORM-CBSA-CODE", "\u00e9"},
                     {"FORM-PATIENT-ID", std::string(200, 'x')}, {"FORM-COND-CODE", 73},
                     {"FORM-RTC", "00"},  // an output field
                     {"NO-SUCH-FIELD", "1"}};
  for (const Bad& b : bad) {
    Json fields = kValidClaim;
    fields[b.field] = b.value;
    auto res = PostEvent(Event("CLAIM", fields));
    ASSERT_TRUE(res) << b.field;
    EXPECT_EQ(res->status, 422) << b.field;
    // Parsing without exceptions turns a bad body into a discarded value, so the assertion below
    // fails with the field's name.
    const Json answer = Json::parse(res->body, nullptr, false);
    ASSERT_TRUE(answer.contains("problems")) << b.field;
    // The other fields stay valid, so exactly one problem is expected.
    ASSERT_EQ(answer["problems"].size(), 1u) << b.field;
    EXPECT_FALSE(answer["problems"][0]["message"].get<std::string>().empty());
  }
  EXPECT_FALSE(CallReturned(100ms));
  EXPECT_EQ(std::memcmp(&state_.form, &before, sizeof before), 0);
}

TEST_F(DialogServer, MalformedAndOutOfOrderRequestsAreRefused) {
  auto not_json = client_->Post((base_ + "/api/event"), "{not json", "application/json");
  ASSERT_TRUE(not_json);
  EXPECT_EQ(not_json->status, 400);
  auto no_seq = PostEvent(Json{{"event", "CLAIM"}});
  ASSERT_TRUE(no_seq);
  EXPECT_EQ(no_seq->status, 400);
  // The brackets balance, so the text is well-formed JSON; it is its depth of 5000 that has to be
  // refused.
  auto deep = client_->Post((base_ + "/api/event"), std::string(5000, '[') + std::string(5000, ']'),
                            "application/json");
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->status, 400);
  auto unknown_event = PostEvent(Event("FORMAT-DISK", kValidClaim));
  ASSERT_TRUE(unknown_event);
  EXPECT_EQ(unknown_event->status, 422);
  Json stale = Event("CLAIM", kValidClaim);
  // A number that is not the waiting block's gives 409, although the fields themselves are valid.
  stale["seq"] = seq_ + 5;
  auto out_of_date = PostEvent(stale);
  ASSERT_TRUE(out_of_date);
  EXPECT_EQ(out_of_date->status, 409);
  EXPECT_FALSE(CallReturned(100ms));

  // The program is busy (no DSGRUN in progress): events wait their turn.
  auto first = std::async(std::launch::async, [&] { return PostEvent(Event("HELP", Json::object())); });
  ASSERT_TRUE(CallReturned());
  auto busy = PostEvent(Event("HELP", Json::object()));
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 409);
  StartCall();
  ASSERT_TRUE(first.get());
}

TEST_F(DialogServer, EventsWithoutFieldsTakeNoTyping) {
  const FormDataBlock before = state_.form;
  Json fields = kValidClaim;
  // This value would be refused with CLAIM; EXIT has to go through all the same, and leave the
  // stored height as it was.
  fields["FORM-HEIGHT"] = "not a number";
  auto posted = std::async(std::launch::async, [&] { return PostEvent(Event("EXIT", fields)); });
  ASSERT_TRUE(CallReturned());
  EXPECT_EQ(std::string(state_.form.event, 11), "EXIT       ");
  EXPECT_EQ(std::memcmp(state_.form.height, before.height, sizeof before.height), 0);
  // No further DSGRUN follows, so it is the shutdown that answers the pending post, with "ended"
  // set. TearDown calls Shutdown a second time.
  Shutdown();  // the program ends after EXIT
  auto res = posted.get();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(Json::parse(res->body)["ended"].get<bool>());
}

TEST_F(DialogServer, StateShowsTheBlockAsPrintableText) {
  const Json s = State();
  EXPECT_EQ(s["fields"]["FORM-VERSION-LABEL"], "QT-01.5_M10.0");
  EXPECT_EQ(s["fields"]["FORM-COND-CODE"], "NA");
  EXPECT_EQ(s["info"]["data_set"], "Sample reference data");
  // The event name is part of the block but not a field of the form, so the page does not get it.
  EXPECT_FALSE(s["fields"].contains("FORM-EVENT"));
}

TEST_F(DialogServer, PublishedDocumentIsShownBesideTheForm) {
  // The control character must reach the page as '?', while the line breaks stay.
  PublishDocument("PPS PAYMENT REPORT", "line 1\nline\x01 2\n");
  EXPECT_EQ(State()["document_seq"], 1);
  auto res = client_->Get((base_ + "/api/document"));
  ASSERT_TRUE(res);
  const Json doc = Json::parse(res->body);
  EXPECT_EQ(doc["title"], "PPS PAYMENT REPORT");
  EXPECT_EQ(doc["text"], "line 1\nline? 2\n");
}

// Earlier claims reach the page newest first with their typed fields only,
// within the limit.
TEST_F(DialogServer, RecentClaimsShowTheirTypedFields) {
  std::string block(sizeof(FormDataBlock), ' ');
  std::memcpy(block.data() + offsetof(FormDataBlock, patient_id), "PAT\x01", 4);
  // Two entries over the limit: even without the short block set below, kRecentBlocksMax + 1 full
  // ones remain, enough to fill the list.
  std::vector<RecentBlock> recent(kRecentBlocksMax + 2, RecentBlock{"claim", block});
  recent[0].label = "newest";
  recent[1].block = "short";
  PublishRecent(recent);
  const Json list = State()["recent"];
  ASSERT_EQ(list.size(), kRecentBlocksMax);
  EXPECT_EQ(list[0]["label"], "newest");
  // Four characters were copied in and the field is 13 wide, so nine spaces follow the '?'.
  EXPECT_EQ(list[0]["fields"]["FORM-PATIENT-ID"], "PAT?         ");
  EXPECT_FALSE(list[0]["fields"].contains("FORM-COMPOSITE-RATE")) << "typed fields only";
}

// Values published beside an outcome reach the page by name, as printable
// text and within their limits.
TEST_F(DialogServer, OutcomeDetailsReachThePageByName) {
  EventOutcome said{.event = "CLAIM", .at = "3:58 P.M.", .ok = true, .text = "Priced."};
  // The literal is split after \x01 because a hex escape takes every hex digit that follows:
  // "\x015" would be the single character 0x15.
  said.details = {{"age", "6\x01" "5"}, {"long", std::string(100, 'x')}};
  // With the two above this makes kOutcomeDetailsMax + 2 details, so two must be dropped; the
  // first two are checked by name and have to be kept.
  for (std::size_t i = 0; i < kOutcomeDetailsMax; ++i) said.details.emplace_back("extra" + std::to_string(i), "v");
  PublishOutcome(said);
  const Json details = State()["outcomes"].back()["details"];
  EXPECT_EQ(details["age"], "6?5");
  EXPECT_EQ(details["long"], std::string(kOutcomeDetailMaxChars, 'x'));
  EXPECT_EQ(details.size(), kOutcomeDetailsMax);
}

// The PDF of the document shown, made by the program's maker from the
// text as the page shows it; none before a document, and why when the
// maker fails.
TEST_F(DialogServer, DocumentPdfIsMadeFromTheDocumentShown) {
  auto none = client_->Get((base_ + "/api/document.pdf"));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 404);
  PublishDocument("PPS PAYMENT REPORT", "line\x01 1\n");
  auto res = client_->Get((base_ + "/api/document.pdf"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/pdf");
  // The maker received '?' for the control character, so the text was made printable before it was
  // handed over, not only for display.
  EXPECT_EQ(res->body, "%PDF-PPS PAYMENT REPORT|line? 1\n");
  PublishDocument("PPS PAYMENT REPORT", "no pdf\n");
  auto failed = client_->Get((base_ + "/api/document.pdf"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 503);
  // The maker's own error text is passed on inside the answer.
  EXPECT_EQ(failed->body, "No PDF: the filter failed.\n");

  // The preview is a document of its own, offered only as a PDF.
  auto no_preview = client_->Get((base_ + "/api/preview.pdf"));
  ASSERT_TRUE(no_preview);
  EXPECT_EQ(no_preview->status, 404);
  PublishPreview("PPS PAYMENT REPORT", "preview\n");
  EXPECT_EQ(State()["preview_seq"], 1);
  auto preview = client_->Get((base_ + "/api/preview.pdf"));
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->body, "%PDF-PPS PAYMENT REPORT|preview\n");
  // The two PublishDocument calls above account for the 2; the preview has its own count and adds
  // nothing here.
  EXPECT_EQ(State()["document_seq"], 2) << "the document shown is untouched";
}

// The page learns from the program what each event did: which event set
// the message on the form, whether one succeeded after it, and whether the
// document shown is that of the last event of its kind.
TEST_F(DialogServer, OutcomesSayWhereTheMessageAndTheDocumentCameFrom) {
  Json s = State();
  EXPECT_TRUE(s["outcomes"].empty());
  EXPECT_TRUE(s["message_from"].is_null());
  EXPECT_TRUE(s["document_from"].is_null());

  PublishDocument("PPS PAYMENT REPORT", "sheet\n");
  PublishOutcome({.event = "PRINT", .at = "3:58 P.M.", .ok = false,
                  .text = "Not printed: the printer reported 07.", .message = true, .document = true});
  s = State();
  ASSERT_EQ(s["outcomes"].size(), 1u);
  // An outcome is tied to the block that was showing when it was published.
  EXPECT_EQ(s["outcomes"][0]["block_seq"], s["seq"]);
  EXPECT_EQ(s["outcomes"][0]["text"], "Not printed: the printer reported 07.");
  EXPECT_EQ(s["message_from"]["at"], "3:58 P.M.");
  EXPECT_FALSE(s["message_from"]["later_success"].get<bool>());
  EXPECT_TRUE(s["document_from"]["latest"].get<bool>());

  PublishOutcome({.event = "CLAIM", .at = "4:00 P.M.", .ok = true, .text = "Priced."});
  s = State();
  EXPECT_TRUE(s["message_from"]["later_success"].get<bool>()) << "the message is now an earlier one";
  EXPECT_TRUE(s["document_from"]["latest"].get<bool>()) << "a claim makes no worksheet";

  PublishOutcome({.event = "PRINT", .at = "4:01 P.M.", .ok = false, .text = "Not opened\x01.",
                  .message = true});
  s = State();
  EXPECT_EQ(s["message_from"]["at"], "4:01 P.M.");
  EXPECT_EQ(s["message_from"]["text"], "Not opened?.");
  EXPECT_FALSE(s["message_from"]["later_success"].get<bool>());
  EXPECT_FALSE(s["document_from"]["latest"].get<bool>()) << "the last PRINT made no worksheet";

  // Twenty more outcomes fill the history to its limit. The checks after this show that the
  // sources of the message and the document are remembered apart from that list.
  for (int i = 0; i < 20; ++i) PublishOutcome({.event = "CLAIM", .at = "4:02 P.M.", .ok = true, .text = "Priced."});
  s = State();
  EXPECT_EQ(s["outcomes"].size(), kOutcomesKept);
  EXPECT_EQ(s["message_from"]["at"], "4:01 P.M.") << "kept when the history moves on";
  EXPECT_EQ(s["document_from"]["at"], "3:58 P.M.");
  EXPECT_FALSE(s["document_from"]["latest"].get<bool>())
      << "the last PRINT made no worksheet, however many events came after it";

  PublishDocument("PPS PAYMENT REPORT", "sheet 2\n");
  PublishOutcome({.event = "PRINT", .at = "4:03 P.M.", .ok = true, .text = "Printed.", .document = true});
  // The opposite case: the last PRINT did make the document, so it must still count as the latest
  // after twenty claims.
  for (int i = 0; i < 20; ++i) PublishOutcome({.event = "CLAIM", .at = "4:04 P.M.", .ok = true, .text = "Priced."});
  s = State();
  EXPECT_EQ(s["document_from"]["at"], "4:03 P.M.");
  EXPECT_TRUE(s["document_from"]["latest"].get<bool>());
}

TEST_F(DialogServer, ShutdownEndsAWaitingCall) {
  Shutdown();
  ASSERT_TRUE(CallReturned());
  // The caller learns of the end twice, through the return value and through the control block.
  EXPECT_EQ(call_.get(), kErrEnded);
  EXPECT_EQ(ErrorCode(state_.control), kErrEnded);
}

TEST(Dsgrun, MissingScreensetIsAnError) {
  Options options;
  options.open_browser = false;
  options.announce = nullptr;
  options.screenset_dir = "/nonexistent/screensets";
  Configure(options);
  static ManagerState state;
  Today today;
  std::memcpy(today.date, "20101215", 8);
  InitManagerState(state, today);
  // Called directly on the test's thread: a missing screenset has to fail before any waiting
  // starts, or this line would not return.
  EXPECT_EQ(DSGRUN(&state.control, reinterpret_cast<char*>(&state.form), sizeof state.form), kErrScreenset);
  EXPECT_EQ(ErrorCode(state.control), kErrScreenset);
  EXPECT_NE(LastErrorText().find("ZELKGUI"), std::string::npos);
  // An empty address shows that no form was put up.
  EXPECT_TRUE(Url().empty());
}

TEST(Dsgrun, ControlBlockMustBeAsAgreed) {
  Options options;
  options.open_browser = false;
  options.announce = nullptr;
  options.screenset_dir = ZK_SCREENSET_DIR;
  Configure(options);
  static ManagerState state;
  Today today;
  std::memcpy(today.date, "20101215", 8);

  // The state is filled anew before each case, so only the one field changed next can cause the
  // error, and no error code from the case before is left over.
  InitManagerState(state, today);
  state.control.control_block_version[0] = 3;
  EXPECT_EQ(DSGRUN(&state.control, reinterpret_cast<char*>(&state.form), sizeof state.form), kErrControlBlock);

  InitManagerState(state, today);
  state.control.data_block_version[3] = 26;
  EXPECT_EQ(DSGRUN(&state.control, reinterpret_cast<char*>(&state.form), sizeof state.form), kErrBlockMismatch);

  InitManagerState(state, today);
  // Overwrites the first seven characters of the name with a path; a name like this must be
  // refused as a screenset error.
  std::memcpy(state.control.screenset_name, "../../x", 7);
  EXPECT_EQ(DSGRUN(&state.control, reinterpret_cast<char*>(&state.form), sizeof state.form), kErrScreenset);
  EXPECT_TRUE(Url().empty());
}

}  // namespace
}  // namespace zk::dialog
