/*
 * Tests the answer helpers through a Recorder that keeps the last answer a resolver sent and
 * counts how many were sent. Values turn into JSON by their kind, error text passes through
 * untouched, and values that cannot be written as JSON become one rejection starting with "JSON
 * error: ".
 */
#include "commands/answers.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace kelnir::commands {
namespace {

using nlohmann::json;

// The resolver's callback captures this, so a Recorder must outlive every resolver it hands out.
// count lets a test require exactly one answer.
struct Recorder {
  std::optional<shell::InvokeResolver::Answer> answer;
  int count = 0;
  shell::InvokeResolver resolver() {
    return shell::InvokeResolver([this](shell::InvokeResolver::Answer a) {
      answer = std::move(a);
      ++count;
    });
  }
};

// Each case sends one value through a helper, and the answer is compared as JSON. An empty Status
// gives null, a pair gives a two-element array, and a uint16_t gives a plain number.
TEST(Answers, ValuesByTheirKind) {
  const struct {
    std::function<void(shell::InvokeResolver&)> give;
    json expected;
  } cases[] = {
      {[](auto& r) { answer(r, shell::Status{}); }, nullptr},
      {[](auto& r) { answer(r, shell::Result<std::string>("https://a")); }, "https://a"},
      {[](auto& r) { answer(r, shell::Result<bool>(false)); }, false},
      {[](auto& r) {
         answer(r, shell::Result<std::pair<std::string, std::string>>({"u", ""}));
       },
       json::array({"u", ""})},
      {[](auto& r) { answer_json(r, std::uint16_t{50872}); }, 50872},
      {[](auto& r) { answer_json_text(r, R"({"success":false,"message":"Print failed: "})"); },
       {{"success", false}, {"message", "Print failed: "}}},
      {[](auto& r) { answer_json_text(r, "[]"); }, json::array()},
  };
  // A record's text reaches the page with its members in written order.
  {
    // The check compares dumped text, so the order of the two members is part of what is tested.
    Recorder recorder;
    auto resolver = recorder.resolver();
    answer_json_text(resolver, R"({"success":false,"message":"Print failed: "})");
    ASSERT_TRUE(recorder.answer->has_value());
    EXPECT_EQ((*recorder.answer)->dump(), R"({"success":false,"message":"Print failed: "})");
  }
  for (const auto& c : cases) {
    Recorder recorder;
    auto resolver = recorder.resolver();
    c.give(resolver);
    // The count is checked first, so a helper that answers twice fails here.
    ASSERT_EQ(recorder.count, 1);
    // On an unexpected rejection, its error text is streamed into the failure message.
    ASSERT_TRUE(recorder.answer->has_value()) << recorder.answer->error();
    EXPECT_EQ(json(**recorder.answer), c.expected);
  }
}

TEST(Answers, ErrorTextIsTheRejectionUnchanged) {
  Recorder recorder;
  auto resolver = recorder.resolver();
  // The text carries an OS error suffix and must arrive as the rejection byte for byte.
  answer(resolver, shell::Status(shell::fail("Failed to write config: No space left on device (os error 28)")));
  ASSERT_FALSE(recorder.answer->has_value());
  EXPECT_EQ(recorder.answer->error(), "Failed to write config: No space left on device (os error 28)");
}

TEST(Answers, UnwritableValuesBecomeJsonErrors) {
  // A text that is not UTF-8 cannot be written as JSON; the page must still
  // get exactly one answer instead of the transport failing on it.
  for (const auto& give : std::vector<std::function<void(shell::InvokeResolver&)>>{
           [](auto& r) { answer(r, shell::Result<std::string>("caf\xE9")); },
           [](auto& r) { answer_json_text(r, "{\"a\":"); },
       }) {
    Recorder recorder;
    auto resolver = recorder.resolver();
    give(resolver);
    ASSERT_EQ(recorder.count, 1);
    ASSERT_FALSE(recorder.answer->has_value());
    EXPECT_TRUE(recorder.answer->error().starts_with("JSON error: ")) << recorder.answer->error();
  }
}

}  // namespace
}  // namespace kelnir::commands
