// WinHTTP under Wine against the fixture's loopback HTTPS servers: one's CA
// is in the user's Root store, the other's is not; the transfer limits end a
// transfer with the same texts as on Linux.
#include <gtest/gtest.h>

#include <chrono>

#include "updater/http_client.hpp"
#include "windows_fixture.hpp"

namespace kelnir::updater {
namespace {

using testing::fixture_dir;
using testing::fixture_url;
using testing::set_fixture_routes;

// The four limits, judged by the cases below, are the whole transfer's deadline, the stall window,
// the minimum bytes per second over that window, and the largest body allowed. A zero deadline and
// a zero size leave those two checks off, so only the 30-second window and its 1 byte per second
// can end a transfer.
constexpr TransferLimits kNoLimits{std::chrono::milliseconds(0), std::chrono::seconds(30), 1, 0};

// Collects what one http_get call produced. The body is rebuilt from its chunks. checked_status
// stays -1 when the response check never ran, as when the TLS handshake fails before any status
// arrives.
struct Got {
  std::expected<HttpResponse, HttpFailure> result;
  std::string body;
  long checked_status = -1;
};

// The check callback records the status and accepts every response by returning an empty Status.
// The chunk callback appends each chunk in order. So a test sees the final result and, separately,
// what reached the caller before it.
Got get(const std::string& url, const TransferLimits& limits = kNoLimits, const HttpOptions& options = {}) {
  // std::expected needs a value to start with; the empty HttpResponse is overwritten by the call's
  // own result.
  Got got{HttpResponse{}, {}, -1};
  got.result = http_get(
      url, "application/json", options, limits,
      [&got](const HttpResponse& r) {
        got.checked_status = r.status;
        return shell::Status{};
      },
      [&got](std::span<const std::uint8_t> chunk) { got.body.append(chunk.begin(), chunk.end()); });
  return got;
}

// fixture_dir is empty unless the run was set up by the fixture script, so each test stops at once
// instead of failing against servers that are not there.
class WinHttp : public ::testing::Test {
 protected:
  // The fixture added its CA to this user's Root store before the program
  // started (the chain engine reads the stores once per process).
  void SetUp() override { ASSERT_FALSE(fixture_dir().empty()) << "run through windows_fixture.js"; }
};

TEST_F(WinHttp, TrustsTheUserRootStoreAndNothingElse) {
  // Both servers get identical routes, so the only difference between the trusted and stranger
  // calls is whose CA the user's Root store holds.
  const nlohmann::json routes = {
      {"/manifest", {{"status", 200}, {"body", R"({"version":"1.0.38"})"}}},
      {"/moved", {{"status", 302}, {"headers", {{"Location", "/manifest"}}}}},
      {"/gone", {{"status", 404}, {"body", "not here"}}},
  };
  set_fixture_routes("trusted", routes);
  set_fixture_routes("stranger", routes);

  auto trusted = get(fixture_url("trusted", "/manifest"));
  ASSERT_TRUE(trusted.result.has_value()) << trusted.result.error().text;
  EXPECT_EQ(trusted.result->status, 200);
  // Content-Length arrives as the header's text: the body {"version":"1.0.38"} is 20 characters.
  EXPECT_EQ(trusted.result->content_length, "20");
  EXPECT_EQ(trusted.body, R"({"version":"1.0.38"})");
  // The fixture records each request as its path followed by the content type given to http_get.
  EXPECT_EQ(testing::fixture_requests("trusted").back(), "/manifest application/json");

  // The 302 is followed to /manifest, so the caller sees only the final 200 and its body.
  auto moved = get(fixture_url("trusted", "/moved"));
  ASSERT_TRUE(moved.result.has_value()) << moved.result.error().text;
  EXPECT_EQ(moved.result->status, 200);
  EXPECT_EQ(moved.body, R"({"version":"1.0.38"})");

  // A 404 is not a transfer failure: the call succeeds and the check callback is what sees the
  // status.
  auto gone = get(fixture_url("trusted", "/gone"));
  ASSERT_TRUE(gone.result.has_value());
  EXPECT_EQ(gone.checked_status, 404);

  // The same answer from a server whose CA nobody added is never read.
  const auto stranger_url = fixture_url("stranger", "/manifest");
  auto stranger = get(stranger_url);
  // The handshake fails before any response, so this is a send failure naming the URL. The check
  // never ran and no chunk arrived.
  ASSERT_FALSE(stranger.result.has_value());
  EXPECT_EQ(stranger.result.error().kind, HttpFailure::Kind::send);
  EXPECT_EQ(stranger.result.error().text, "error sending request for url (" + stranger_url + ")");
  EXPECT_EQ(stranger.checked_status, -1);
  EXPECT_TRUE(stranger.body.empty());

  // Not https, or a CA file in place of the stores: refused before sending.
  const auto plain = "http://localhost:" + std::to_string(testing::fixture_port("trusted")) + "/manifest";
  // Plain http is refused with the same send text, although the port belongs to the trusted
  // server.
  EXPECT_EQ(get(plain).result.error().text, "error sending request for url (" + plain + ")");
  HttpOptions with_file;
  with_file.ca_file = fixture_dir() / "ca.pem";
  // Asking for a CA file on Windows ends the call as a send failure instead of trusting the file.
  EXPECT_EQ(get(fixture_url("trusted", "/manifest"), kNoLimits, with_file).result.error().kind,
            HttpFailure::Kind::send);
}

TEST_F(WinHttp, LimitsEndTransfersWithTheirTexts) {
  const std::string big(4096, 'x');
  set_fixture_routes(
      "trusted", {
                     {"/big", {{"status", 200}, {"body", big}}},
                     {"/big-chunked", {{"status", 200}, {"body", big}, {"chunked", true}, {"chunk", 512}}},
                     {"/silent", {{"stall", true}}},
                     {"/trickle", {{"status", 200}, {"body", std::string(40, 'y')}, {"chunk", 1}, {"interval", 100}}},
                 });
  using namespace std::chrono_literals;
  struct Case {
    std::string path;
    TransferLimits limits;
    HttpFailure::Kind kind;
    std::string text;  // after "The update server at <url> " unless it begins with "the answer"
  };
  // /big has a 4096-byte body against a 1024-byte cap. /big-chunked checks the same cap on a
  // chunked body. /silent never answers, so the 1-second stall window ends it. /trickle sends 40
  // bytes one per 100 ms, about 4 seconds in all. That outlasts the 1500 ms deadline, and its
  // roughly 10 bytes per second fall short of 1024 per second over the window.
  const Case cases[] = {
      {"/big", {0ms, 30s, 1, 1024}, HttpFailure::Kind::too_large, "the answer of {} is larger than 1024 bytes"},
      {"/big-chunked", {0ms, 30s, 1, 1024}, HttpFailure::Kind::too_large, "the answer of {} is larger than 1024 bytes"},
      {"/silent", {0ms, 1s, 1, 0}, HttpFailure::Kind::timed_out, "The update server at {} sent nothing for 1 second"},
      {"/trickle",
       {1500ms, 30s, 1, 0},
       HttpFailure::Kind::timed_out,
       "The update server at {} did not answer within 1500 ms"},
      {"/trickle",
       {0ms, 1s, 1024, 0},
       HttpFailure::Kind::timed_out,
       "The update server at {} sent less than 1024 bytes per second for 1 second"},
  };
  for (const auto& c : cases) {
    const auto url = fixture_url("trusted", c.path);
    const auto started = std::chrono::steady_clock::now();
    auto got = get(url, c.limits);
    ASSERT_FALSE(got.result.has_value()) << c.path;
    EXPECT_EQ(got.result.error().kind, c.kind) << c.path;
    auto expected = c.text;
    // Each text holds exactly one "{}", which becomes the URL actually requested.
    expected.replace(expected.find("{}"), 2, url);
    EXPECT_EQ(got.result.error().text, expected);
    // Every limit here is well under the 30-second default window, so 20 seconds shows the limit,
    // not the default, ended the transfer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << c.path;
  }
}

// A failing response check ends the transfer as stopped, carrying the check's own text. The
// request was still sent and recorded, but no body chunk was delivered.
TEST_F(WinHttp, ResponseCheckStopsTheTransfer) {
  set_fixture_routes("trusted", {{"/manifest", {{"status", 200}, {"body", "body"}}}});
  std::string body;
  auto result = http_get(
      fixture_url("trusted", "/manifest"), "application/octet-stream", {}, kNoLimits,
      [](const HttpResponse&) -> shell::Status { return shell::fail("not wanted"); },
      [&body](std::span<const std::uint8_t> chunk) { body.append(chunk.begin(), chunk.end()); });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, HttpFailure::Kind::stopped);
  EXPECT_EQ(result.error().text, "not wanted");
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(testing::fixture_requests("trusted").back(), "/manifest application/octet-stream");
}

}  // namespace
}  // namespace kelnir::updater
