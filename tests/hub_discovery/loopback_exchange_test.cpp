// The discovery exchange against a fake hub on 127.0.0.1: the request is
// sent to the hub's loopback address instead of being broadcast.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fake_hub.hpp"
#include "hub_discovery/discovery.hpp"
#include "hub_discovery/hub_collector.hpp"
#include "hub_discovery/lan_exchange.hpp"

namespace kelnir::hub_discovery {
namespace {

using namespace std::chrono_literals;
using testing::FakeHub;
using testing::open_socket_count;

constexpr std::uint32_t kLoopback = 0x7F000001u;
// Long enough for the fake hub's replies on a loaded two-core runner under
// Wine; the listening time is a bound, the replies arrive far sooner.
constexpr std::chrono::milliseconds kListen = 2s;

std::string reply(const std::string& url, const std::string& hub_id, const std::string& name = "Clinic") {
  std::string out;
  serialize_discovered_hub(DiscoveredHub{url, "fac", name, hub_id, "1.0"}, out);
  return out;
}

// A valid announcement padded with an extra member to exactly `size` bytes.
std::string reply_of_size(std::size_t size, const std::string& hub_id, char padding = 'x') {
  const std::string head = R"({"pad":")";
  const std::string tail = R"(",)" + reply("http://big", hub_id).substr(1);
  return head + std::string(size - head.size() - tail.size(), padding) + tail;
}

TEST(LoopbackExchange, AnswersUsableFirstAnnouncementsInArrivalOrder) {
  FakeHub hub(kLoopback, 0,
              {reply("http://10.0.0.2:8000", "hub-b"), "garbage", reply("http://10.0.0.1:8000", "hub-a", "First"),
               reply("http://10.0.0.1:8000", "hub-a", "Second"), reply("ftp://x", "hub-c"),
               R"({"url":"http://x","facility_id":1,"facility_name":"n","hub_id":"h","version":"v"})",
               R"(["http://10.0.0.3","f","Third",""," v"])", reply("https://10.0.0.9", " hub-z ")});
  ASSERT_TRUE(hub.listening());

  auto hubs = discover_lan_hubs_at(kListen, Ipv4Endpoint{kLoopback, hub.port()});
  ASSERT_TRUE(hubs.has_value()) << hubs.error();
  ASSERT_EQ(hubs->size(), 3u);
  EXPECT_EQ((*hubs)[0], (DiscoveredHub{"http://10.0.0.2:8000", "fac", "Clinic", "hub-b", "1.0"}));
  EXPECT_EQ((*hubs)[1], (DiscoveredHub{"http://10.0.0.1:8000", "fac", "First", "hub-a", "1.0"}));
  EXPECT_EQ((*hubs)[2], (DiscoveredHub{"https://10.0.0.9", "fac", "Clinic", " hub-z ", "1.0"}));
  EXPECT_EQ(hub.requests(), std::vector<std::string>{"KELNIR_DISCOVER"});
}

TEST(LoopbackExchange, ReadsRepliesUpToTheBufferAndSkipsLongerOnes) {
  // A valid record followed by blanks stays valid when cut at 2048 bytes, so
  // only noticing the cut keeps the longer reply out.
  const std::string cut_but_parsable = reply("http://cut", "hub-cut") + std::string(3000, ' ');
  FakeHub hub(
      kLoopback, 0,
      {reply_of_size(2048, "exact"), reply_of_size(2049, "one-over"), cut_but_parsable, reply_of_size(2047, "under")});
  ASSERT_TRUE(hub.listening());
  ASSERT_EQ(reply_of_size(2048, "exact").size(), 2048u);

  auto hubs = discover_lan_hubs_at(kListen, Ipv4Endpoint{kLoopback, hub.port()});
  ASSERT_TRUE(hubs.has_value()) << hubs.error();
  ASSERT_EQ(hubs->size(), 2u);
  EXPECT_EQ((*hubs)[0].hub_id, "exact");
  EXPECT_EQ((*hubs)[1].hub_id, "under");
}

TEST(LoopbackExchange, TakesEveryDistinctHubBelowTheBound) {
  std::vector<std::string> replies;
  for (int i = 0; i < 100; ++i)
    replies.push_back(reply("http://10.1.0." + std::to_string(i), "hub-" + std::to_string(i)));
  FakeHub hub(kLoopback, 0, replies);
  ASSERT_TRUE(hub.listening());

  auto hubs = discover_lan_hubs_at(kListen, Ipv4Endpoint{kLoopback, hub.port()});
  ASSERT_TRUE(hubs.has_value()) << hubs.error();
  ASSERT_EQ(hubs->size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ((*hubs)[static_cast<std::size_t>(i)].hub_id, "hub-" + std::to_string(i));
}

// A peer answering with distinct announcements as fast as it can: the call
// keeps at most the bound, so its memory and its answer stay bounded.
TEST(LoopbackExchange, AFloodOfDistinctHubsKeepsAtMostTheBound) {
  std::vector<std::string> replies;
  const std::string padding(1500, 'p');
  for (std::size_t i = 0; i < 3 * MAX_DISCOVERED_HUBS; ++i)
    replies.push_back(reply("http://10.2." + std::to_string(i), "hub-" + std::to_string(i), padding));
  FakeHub hub(kLoopback, 0, replies);
  ASSERT_TRUE(hub.listening());

  auto hubs = discover_lan_hubs_at(1500ms, Ipv4Endpoint{kLoopback, hub.port()});
  ASSERT_TRUE(hubs.has_value()) << hubs.error();
  EXPECT_LE(hubs->size(), MAX_DISCOVERED_HUBS);
  EXPECT_FALSE(hubs->empty());
  for (std::size_t i = 1; i < hubs->size(); ++i)
    EXPECT_LT(std::stoul((*hubs)[i - 1].hub_id.substr(4)), std::stoul((*hubs)[i].hub_id.substr(4)));
}

TEST(LoopbackExchange, EarlyRepliesDoNotShortenTheListeningTime) {
  FakeHub hub(kLoopback, 0, {reply("http://h", "hub")});
  ASSERT_TRUE(hub.listening());
  const auto sockets_before = open_socket_count();

  const auto start = std::chrono::steady_clock::now();
  auto hubs = discover_lan_hubs_at(300ms, Ipv4Endpoint{kLoopback, hub.port()});
  const auto elapsed = std::chrono::steady_clock::now() - start;

  ASSERT_TRUE(hubs.has_value()) << hubs.error();
  EXPECT_EQ(hubs->size(), 1u);
  EXPECT_GE(elapsed, 300ms);
  EXPECT_LT(elapsed, 300ms + 5s) << "the wait must end at the deadline";
  EXPECT_EQ(open_socket_count(), sockets_before) << "the discovery socket must be closed";
}

TEST(LoopbackExchange, NoReplyGivesAnEmptyListAfterTheListeningTime) {
  FakeHub hub(kLoopback, 0, {});
  ASSERT_TRUE(hub.listening());
  const auto start = std::chrono::steady_clock::now();
  auto hubs = discover_lan_hubs_at(1ms, Ipv4Endpoint{kLoopback, hub.port()});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_TRUE(hubs.has_value()) << hubs.error();
  EXPECT_TRUE(hubs->empty());
}

TEST(LoopbackExchange, RefusedSendReportsTheCauseAndClosesTheSocket) {
  const auto sockets_before = open_socket_count();
  // Port 0 is no destination; the system refuses the datagram.
  auto hubs = discover_lan_hubs_at(100ms, Ipv4Endpoint{kLoopback, 0});
  ASSERT_FALSE(hubs.has_value());
#ifdef _WIN32
  EXPECT_EQ(hubs.error(), "Could not broadcast hub discovery: Invalid argument (os error 10022)");  // WSAEINVAL
#else
  EXPECT_EQ(hubs.error(), "Could not broadcast hub discovery: Invalid argument (os error 22)");
#endif
  EXPECT_EQ(open_socket_count(), sockets_before);
}

}  // namespace
}  // namespace kelnir::hub_discovery
