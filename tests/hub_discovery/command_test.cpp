// `discover_hubs` as the page calls it, through the permission table and the
// command dispatcher, inside the private network of broadcast_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "bridge_app.hpp"
#include "fake_hub.hpp"
#include "hub_discovery/discovery.hpp"
#include "private_network.hpp"

namespace kelnir::hub_discovery {
namespace {

using commands::testing::BridgeApp;
using testing::FakeHub;

class PageCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto failure = testing::private_network_failure()) GTEST_SKIP() << "no private network namespace: " << *failure;
    ASSERT_TRUE(testing::set_broadcast_route(true));
  }

  static BridgeApp::Options with_discovery() {
    BridgeApp::Options options;
    options.bodies.discover_hubs = discover_hubs;
    return options;
  }

  const std::string announcement_ = R"(["http://10.0.0.7:8000","fac-1","North","hub-7","3.2.1"])";
};

TEST_F(PageCommand, ResolvesWithTheHubsFound) {
  FakeHub hub(0, DISCOVERY_PORT, {announcement_, announcement_});
  ASSERT_TRUE(hub.listening());
  BridgeApp app(with_discovery());

  auto answer = app.call("discover_hubs", {{"timeoutMs", 300}});
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->has_value()) << answer->error();
  EXPECT_EQ(
      (*answer)->dump(),
      R"([{"url":"http://10.0.0.7:8000","facility_id":"fac-1","facility_name":"North","hub_id":"hub-7","version":"3.2.1"}])");
  EXPECT_EQ(hub.requests(), std::vector<std::string>{"KELNIR_DISCOVER"});
}

TEST_F(PageCommand, UnreadableTimeoutSendsNothing) {
  FakeHub hub(0, DISCOVERY_PORT, {announcement_});
  ASSERT_TRUE(hub.listening());
  BridgeApp app(with_discovery());

  for (const auto& bad : {nlohmann::json(-1), nlohmann::json(2.5), nlohmann::json("100")}) {
    auto answer = app.call("discover_hubs", {{"timeoutMs", bad}});
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->has_value()) << bad.dump();
    EXPECT_TRUE(answer->error().starts_with("invalid args `timeoutMs` for command `discover_hubs`: "))
        << answer->error();
  }
  auto readable = app.call("discover_hubs", {{"timeoutMs", 1}});
  ASSERT_TRUE(readable.has_value() && readable->has_value());
  EXPECT_EQ(hub.requests_after(1, std::chrono::seconds(2)).size(), 1u) << "only the readable call may broadcast";
}

// Calls are independent: far more concurrent calls than the blocking pool
// has threads are all answered, with the hub and without one.
TEST_F(PageCommand, ConcurrentCallsAreAllAnswered) {
  for (bool with_hub : {true, false}) {
    SCOPED_TRACE(with_hub ? "a hub answers" : "no hub");
    std::optional<FakeHub> hub;
    if (with_hub) {
      hub.emplace(0, DISCOVERY_PORT, std::vector<std::string>{announcement_});
      ASSERT_TRUE(hub->listening());
    }
    BridgeApp app(with_discovery());
    constexpr int kCalls = 200;
    std::vector<std::future<shell::InvokeResolver::Answer>> answers;
    for (int i = 0; i < kCalls; ++i)
      answers.push_back(app.call_async("discover_hubs", nlohmann::json{{"timeoutMs", with_hub ? 1000 : 200}}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int answered = 0, with_a_hub = 0;
    for (auto& answer : answers) {
      if (answer.wait_until(deadline) != std::future_status::ready) continue;
      auto value = answer.get();
      ASSERT_TRUE(value.has_value()) << value.error();
      ++answered;
      with_a_hub += value->size() == 1;
    }
    EXPECT_EQ(answered, kCalls);
    EXPECT_EQ(with_a_hub, with_hub ? kCalls : 0);
  }
}

// 200 discoveries of 10 s once held every thread of the blocking pool, and
// every other pool-backed call waited for them (29 s). They run in a lane of
// their own now: a short task on the pool runs at once, and the page's
// broadcasts go out at most one per 50 ms.
TEST_F(PageCommand, ManyLongDiscoveriesLeaveThePoolFreeAndTheirBroadcastsPaced) {
  FakeHub hub(0, DISCOVERY_PORT, {announcement_});
  ASSERT_TRUE(hub.listening());
  BridgeApp app(with_discovery());
  constexpr int kCalls = 200;
  std::vector<std::future<shell::InvokeResolver::Answer>> answers;
  for (int i = 0; i < kCalls; ++i)
    answers.push_back(app.call_async("discover_hubs", nlohmann::json{{"timeoutMs", 10000}}));
  std::promise<void> short_ran;
  app.app().runtime().spawn_blocking([&] { short_ran.set_value(); });
  EXPECT_EQ(short_ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready)
      << "a short task waited behind the discoveries";
  // Within one second a page gets at most 21 broadcasts out, never hundreds.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto sent = hub.requests().size();
  EXPECT_GE(sent, 1u);
  EXPECT_LE(sent, 22u);
}

// Beyond what the lane runs and holds waiting, a call is refused at once
// with a text that says so; it broadcasts nothing.
TEST_F(PageCommand, DiscoveriesBeyondTheLaneAreRefused) {
  BridgeApp app(with_discovery());
  constexpr int kCalls = 16 + 256 + 3;
  std::vector<std::future<shell::InvokeResolver::Answer>> answers;
  for (int i = 0; i < kCalls; ++i)
    answers.push_back(app.call_async("discover_hubs", nlohmann::json{{"timeoutMs", 10000}}));
  // The refusals come at once; the others still run or wait their turn.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  int refused = 0;
  for (auto& answer : answers) {
    if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) continue;
    auto value = answer.get();
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error(),
              "Too many hub discoveries at once: at most 16 run and 256 wait; try again when one has "
              "finished");
    ++refused;
  }
  EXPECT_EQ(refused, 3);
}

}  // namespace
}  // namespace kelnir::hub_discovery
