// `discover_hubs` as the page calls it, through the permission table and the
// command dispatcher, inside the private network of broadcast_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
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
    if (auto failure = testing::private_network_failure())
      GTEST_SKIP() << "no private network namespace: " << *failure;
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
  EXPECT_EQ((*answer)->dump(),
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

}  // namespace
}  // namespace kelnir::hub_discovery
