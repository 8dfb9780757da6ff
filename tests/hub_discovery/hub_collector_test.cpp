/*
 * Checks the pieces around the discovery exchange. These cover trimming of Unicode blanks and
 * which parsed announcements are usable. HubCollector keeps the first hub for each exact url and
 * hub_id pair, up to MAX_DISCOVERED_HUBS. The tests also pin listening_time clamping, the fixed
 * request constants and run_blocking's error texts. Last, the discovery entry points must report a
 * dropped task on a shut-down runtime.
 */
#include "hub_discovery/hub_collector.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hub_discovery/blocking_task.hpp"
#include "hub_discovery/discovery.hpp"

namespace kelnir::hub_discovery {
namespace {

// Names each case of a table after its `name`.
struct CaseName {
  template <class P>
  std::string operator()(const ::testing::TestParamInfo<P>& case_info) const {
    return case_info.param.name;
  }
};

// Builds a valid announcement through the serializer, so cases differ only in url, hub_id, name
// and version; facility_id is always fac.
std::string reply(const std::string& url, const std::string& hub_id, const std::string& name = "Clinic",
                  const std::string& version = "1.0") {
  DiscoveredHub hub{url, "fac", name, hub_id, version};
  std::string out;
  serialize_discovered_hub(hub, out);
  return out;
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_white_space(""), "");
  // The six ASCII blanks and, next, a run of multi-byte Unicode White_Space characters both trim
  // to nothing; blanks inside the text stay.
  EXPECT_EQ(trim_white_space(" \t\n\v\f\r"), "");
  EXPECT_EQ(trim_white_space("\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9"
                             "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80"),
            "");
  EXPECT_EQ(trim_white_space("  a b\t"), "a b");
  EXPECT_EQ(trim_white_space("\xE3\x80\x80hub\xC2\xA0"), "hub");
  // Zero-width space and the byte-order mark are not White_Space.
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B"), "\xE2\x80\x8B");
  EXPECT_EQ(trim_white_space("\xEF\xBB\xBF"), "\xEF\xBB\xBF");
  // A two-byte letter between spaces is kept whole, so trimming never strips bytes of non-blank
  // characters.
  EXPECT_EQ(trim_white_space(" \xC3\xA9 "), "\xC3\xA9");
}

struct Usable {
  const char* name;
  const char* url;
  const char* hub_id;
  bool usable;
};

class UsableAnnouncement : public ::testing::TestWithParam<Usable> {};

TEST_P(UsableAnnouncement, ChecksHubIdAndUrlAsSent) {
  const auto& c = GetParam();
  EXPECT_EQ(is_usable_announcement(DiscoveredHub{c.url, "", "", c.hub_id, ""}), c.usable);
}

INSTANTIATE_TEST_SUITE_P(Announcements, UsableAnnouncement,
                         ::testing::Values(Usable{"http", "http://10.0.0.2:8000", "h", true},
                                           Usable{"https", "https://hub.local", "h", true},
                                           Usable{"bare_http_prefix", "http://", "h", true},
                                           Usable{"bare_https_prefix", "https://", "h", true},
                                           Usable{"trailing_blank_in_url", "http://h ", "h", true},
                                           Usable{"hub_id_with_blanks_around", "http://h", "  h  ", true},
                                           Usable{"capital_scheme", "HTTP://h", "h", false},
                                           Usable{"blank_before_scheme", " http://h", "h", false},
                                           Usable{"other_scheme", "ftp://h", "h", false},
                                           Usable{"no_scheme", "10.0.0.2:8000", "h", false},
                                           Usable{"empty_url", "", "h", false}, Usable{"blank_url", " \t", "h", false},
                                           Usable{"empty_hub_id", "http://h", "", false},
                                           Usable{"blank_hub_id", "http://h", " \t\r\n", false},
                                           Usable{"unicode_blank_hub_id", "http://h", "\xE3\x80\x80\xC2\xA0", false}),
                         CaseName{});

// offer returns true only for a datagram that parses, is usable and carries a url and hub_id pair
// not yet kept; take hands back the kept hubs in arrival order. Pairs compare byte for byte, and a
// repeat keeps the first one's name and version.
TEST(HubCollector, KeepsFirstOfEachPairInArrivalOrderAndSkipsTheRest) {
  HubCollector collector;
  const std::vector<std::pair<std::string, bool>> datagrams = {
      {reply("http://b", "hub-2"), true},
      {"not json at all", false},
      {"", false},
      {reply("http://a", "hub-1", "First name", "1.0"), true},
      {reply("http://a", "hub-1", "Second name", "2.0"), false},  // same pair: the first wins
      {reply("http://a/", "hub-1"), true},                        // trailing slash: another url
      {reply("HTTP://a", "hub-1"), false},                        // not http(s) as sent
      {reply("http://a", "Hub-1"), true},                         // letter case counts
      {reply("http://a", " hub-1 "), true},                       // blanks count, and are kept
      {reply("http://a", "   "), false},                          // blank hub_id
      {R"({"url":"http://c","facility_id":"f","facility_name":"n","hub_id":"hub-3"})", false},  // no version
      {reply("ftp://c", "hub-3"), false},
      {reply("http://c", "hub-3"), true},  // later valid replies are still taken
  };
  for (const auto& [datagram, kept] : datagrams) EXPECT_EQ(collector.offer(datagram), kept) << datagram;

  const auto hubs = collector.take();
  // Six, one for each true in the table.
  ASSERT_EQ(hubs.size(), 6u);
  EXPECT_EQ(hubs[0].url, "http://b");
  EXPECT_EQ(hubs[1].url, "http://a");
  EXPECT_EQ(hubs[1].facility_name, "First name");
  EXPECT_EQ(hubs[1].version, "1.0");
  EXPECT_EQ(hubs[2].url, "http://a/");
  EXPECT_EQ(hubs[3].hub_id, "Hub-1");
  EXPECT_EQ(hubs[4].hub_id, " hub-1 ");
  EXPECT_EQ(hubs[5].url, "http://c");
}

TEST(HubCollector, PairsThatJoinToTheSameBytesStayApart) {
  HubCollector collector;
  // Joined with a NUL between them, both pairs read "a\0http://x\0http://y".
  EXPECT_TRUE(collector.offer(R"(["http://x\u0000http://y","f","n","a","v"])"));
  EXPECT_TRUE(collector.offer(R"(["http://y","f","n","a\u0000http://x","v"])"));
  // Both are kept, so the pair is not compared as a single joined string.
  EXPECT_EQ(collector.hubs().size(), 2u);
}

// A peer sending distinct announcements for the whole listening time once
// made one call hold 200,000 hubs: the first MAX_DISCOVERED_HUBS are kept,
// the rest dropped, repeats of kept ones still skipped.
TEST(HubCollector, KeepsAtMostTheBoundOfDistinctHubs) {
  HubCollector collector;
  // Five times the bound is offered. Exactly the bound is kept, the earliest ones in order, and
  // once full a repeat of a kept pair is still refused.
  const std::size_t offered = 5 * MAX_DISCOVERED_HUBS;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < offered; ++i)
    kept += collector.offer(reply("http://10.3.0.1/" + std::to_string(i), "hub-" + std::to_string(i))) ? 1 : 0;
  EXPECT_EQ(kept, MAX_DISCOVERED_HUBS);
  EXPECT_FALSE(collector.offer(reply("http://10.3.0.1/0", "hub-0")));
  const auto hubs = collector.take();
  ASSERT_EQ(hubs.size(), MAX_DISCOVERED_HUBS);
  EXPECT_EQ(hubs.front().hub_id, "hub-0");
  EXPECT_EQ(hubs.back().hub_id, "hub-" + std::to_string(MAX_DISCOVERED_HUBS - 1));
}

TEST(ListeningTime, IsTheGivenValueWithin1To10000Ms) {
  using std::chrono::milliseconds;
  // No value gives the 3500 ms default; others are clamped to 1..10000 ms, and the largest
  // uint64_t clamps without overflow.
  EXPECT_EQ(listening_time(std::nullopt), milliseconds(3500));
  EXPECT_EQ(listening_time(0), milliseconds(1));
  EXPECT_EQ(listening_time(1), milliseconds(1));
  EXPECT_EQ(listening_time(250), milliseconds(250));
  EXPECT_EQ(listening_time(10000), milliseconds(10000));
  EXPECT_EQ(listening_time(10001), milliseconds(10000));
  EXPECT_EQ(listening_time(std::numeric_limits<std::uint64_t>::max()), milliseconds(10000));
}

TEST(DiscoveryRequest, IsTheFifteenBytesAndPort) {
  // The request is exactly 15 bytes with no terminator; replies longer than the 2048-byte receive
  // buffer are skipped by the exchange, as the loopback tests show.
  EXPECT_EQ(DISCOVERY_REQUEST.size(), 15u);
  EXPECT_EQ(DISCOVERY_REQUEST, "KELNIR_DISCOVER");
  EXPECT_EQ(DISCOVERY_PORT, 19088);
  EXPECT_EQ(DISCOVERY_RECEIVE_BUFFER, 2048u);
}

TEST(BlockingWork, DescribesWorkThatDeliveredNothing) {
  shell::AsyncRuntime runtime(shell::AsyncRuntime::Options{.worker_threads = 1});

  auto ok = run_blocking<int>(runtime, [] { return 7; });
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 7);

  auto with_message = run_blocking<int>(runtime, []() -> int { throw std::runtime_error("bad \"reply\"\n\\ \x01"); });
  ASSERT_FALSE(with_message.has_value());
  EXPECT_TRUE(with_message.error().starts_with("task ")) << with_message.error();
  EXPECT_TRUE(with_message.error().ends_with(R"( panicked with message "bad \"reply\"\n\\ \u{1}")"))
      << with_message.error();

  auto without_message = run_blocking<int>(runtime, []() -> int { throw 42; });
  ASSERT_FALSE(without_message.has_value());
  EXPECT_TRUE(without_message.error().ends_with(" panicked")) << without_message.error();

  runtime.shutdown();
  // After shutdown the work is dropped without running, which yields the cancelled text.
  auto dropped = run_blocking<int>(runtime, [] { return 1; });
  ASSERT_FALSE(dropped.has_value());
  EXPECT_TRUE(dropped.error().ends_with(" was cancelled")) << dropped.error();
}

TEST(DiscoverHubs, AShutDownRuntimeRejectsWithTheTaskFailure) {
  // The work is dropped before it runs, so nothing is sent anywhere.
  shell::AsyncRuntime runtime(shell::AsyncRuntime::Options{.worker_threads = 1});
  runtime.shutdown();
  auto answer = run_discover_hubs(runtime, 1);
  ASSERT_FALSE(answer.has_value());
  // run_discover_hubs puts Hub discovery task failed: before the task failure, read through text()
  // on its error.
  EXPECT_TRUE(answer.error().text().starts_with("Hub discovery task failed: task ")) << answer.error();
  EXPECT_TRUE(answer.error().text().ends_with(" was cancelled")) << answer.error();

  std::optional<shell::Result<std::string>> started;
  // `started` is checked right after the call with no wait, so for a dropped exchange the callback
  // runs before start_discover_hubs returns.
  start_discover_hubs(runtime, 1, [&started](shell::Result<std::string> result) { started = std::move(result); });
  ASSERT_TRUE(started.has_value()) << "a dropped exchange answers at once";
  ASSERT_FALSE(started->has_value());
  EXPECT_TRUE(started->error().text().starts_with("Hub discovery task failed: task ")) << started->error();
}

}  // namespace
}  // namespace kelnir::hub_discovery
