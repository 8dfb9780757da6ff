// The real `discover_hubs` body, broadcast and all, inside a network
// namespace that this test program makes for itself before any thread
// exists: the broadcast can reach nothing but the fake hub in it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "fake_hub.hpp"
#include "hub_discovery/discovery.hpp"
#include "private_network.hpp"
#include "shell/runtime.hpp"

namespace kelnir::hub_discovery {
namespace {

using namespace std::chrono_literals;
using testing::FakeHub;

// The fixture skips every test when the namespace could not be entered. Otherwise it requires
// being inside the namespace and turns the broadcast route on, because one test turns it off.
class Broadcast : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto failure = testing::private_network_failure()) GTEST_SKIP() << "no private network namespace: " << *failure;
    ASSERT_TRUE(testing::in_private_network());
    ASSERT_TRUE(testing::set_broadcast_route(true));
  }

  // The runtime has two worker threads and is shared by every call within a test.
  shell::AsyncRuntime runtime_{shell::AsyncRuntime::Options{.worker_threads = 2}};
};

// Builds the datagram a hub would send, in the same serialized form the discovery result uses,
// with a fixed facility id and version.
std::string reply(const std::string& url, const std::string& hub_id, const std::string& name) {
  std::string out;
  serialize_discovered_hub(DiscoveredHub{url, "fac-1", name, hub_id, "3.2.1"}, out);
  return out;
}

TEST_F(Broadcast, OneRequestToTheDiscoveryPortAndTheHubsAsAJsonArray) {
  // Five replies test the filters. The malformed one is dropped, the second "hub-7" loses to the
  // first, the array form is accepted, and the hub whose id is only blanks is left out.
  FakeHub hub(0, DISCOVERY_PORT,
              {reply("http://10.0.0.7:8000", "hub-7", "North \"Wing\""), "{not json",
               reply("http://10.0.0.7:8000", "hub-7", "Repeated"), R"(["https://10.0.0.8","fac-2","South","hub-8",""])",
               reply("http://10.0.0.9", "  ", "Blank id")});
  ASSERT_TRUE(hub.listening());

  auto answer = run_discover_hubs(runtime_, 500);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(
      *answer,
      R"([{"url":"http://10.0.0.7:8000","facility_id":"fac-1","facility_name":"North \"Wing\"","hub_id":"hub-7","version":"3.2.1"},)"
      R"({"url":"https://10.0.0.8","facility_id":"fac-2","facility_name":"South","hub_id":"hub-8","version":""}])");
  // Exactly one request is sent, however many replies come back.
  EXPECT_EQ(hub.requests(), std::vector<std::string>{"KELNIR_DISCOVER"});
}

TEST_F(Broadcast, NoHubGivesAnEmptyArrayAfterTheListeningTime) {
  const auto sockets_before = testing::open_socket_count();
  const auto start = std::chrono::steady_clock::now();
  // With no hub, the call still waits out the full 200 ms. The socket count taken before it checks
  // that nothing is left open afterwards.
  auto answer = run_discover_hubs(runtime_, 200);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, "[]");
  EXPECT_GE(elapsed, 200ms);
  EXPECT_LT(elapsed, 200ms + 5s);
  EXPECT_EQ(testing::open_socket_count(), sockets_before);
}

TEST_F(Broadcast, OverlappingCallsEachGetTheirOwnReplies) {
  FakeHub hub(0, DISCOVERY_PORT, {reply("http://10.0.0.7", "hub-7", "North")});
  ASSERT_TRUE(hub.listening());
  // Two discoveries overlap on the same runtime. Each must collect the hub's reply to its own
  // request and not the other's.
  auto first = std::async(std::launch::async, [&] { return run_discover_hubs(runtime_, 500); });
  auto second = std::async(std::launch::async, [&] { return run_discover_hubs(runtime_, 500); });
  for (auto* call : {&first, &second}) {
    auto answer = call->get();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, "[" + reply("http://10.0.0.7", "hub-7", "North") + "]");
  }
  EXPECT_EQ(hub.requests().size(), 2u);
}

TEST_F(Broadcast, StartedDiscoveryAnswersThroughItsCallbackWithoutBlockingTheCaller) {
  FakeHub hub(0, DISCOVERY_PORT, {reply("http://10.0.0.7", "hub-7", "North")});
  ASSERT_TRUE(hub.listening());
  std::promise<shell::Result<std::string>> answered;
  auto answer = answered.get_future();
  start_discover_hubs(runtime_, 300,
                      [&answered](shell::Result<std::string> result) { answered.set_value(std::move(result)); });
  // A timeout at zero wait shows that `start_discover_hubs` returned before the answer existed.
  EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout) << "the exchange runs on the blocking pool";
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  auto result = answer.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, "[" + reply("http://10.0.0.7", "hub-7", "North") + "]");
}

TEST_F(Broadcast, WithoutARouteTheSendFailsAndNothingIsLeftOpen) {
  ASSERT_TRUE(testing::set_broadcast_route(false));
  const auto sockets_before = testing::open_socket_count();
  auto answer = run_discover_hubs(runtime_, 100);
  // The route is restored before any assertion can end the test early, so later tests keep it.
  ASSERT_TRUE(testing::set_broadcast_route(true));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Could not broadcast hub discovery: Network is unreachable (os error 101)");
  EXPECT_EQ(testing::open_socket_count(), sockets_before);
}

}  // namespace
}  // namespace kelnir::hub_discovery

// The network namespace is entered before GoogleTest or any runtime starts a thread, so every test
// thread is inside it.
int main(int argc, char** argv) {
  // Before anything starts a thread: a namespace change reaches only the
  // threads started after it.
  kelnir::hub_discovery::testing::enter_private_network();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
