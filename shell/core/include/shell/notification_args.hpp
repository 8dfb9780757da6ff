#pragma once
// The notification facility's page arguments, read and bounded once for
// every back end: a back end only shows what these let through.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/facility.hpp"
#include "shell/result.hpp"

namespace shell {

// The page's texts stay in memory while a notification shows and go to the
// desktop's notification service, so they are bounded.
inline constexpr std::size_t kMaxNotificationTitleBytes = 1024;
inline constexpr std::size_t kMaxNotificationBodyBytes = 16 * 1024;
inline constexpr std::size_t kMaxNotificationIconBytes = 4096;
inline constexpr std::size_t kNotificationBatchLimit = 100;

// One notification of a page: {title, body?, icon?, actionTypeId?,
// channelId?, silent?}. Absent texts are empty; what the action type and
// channel name is the back end's to look up.
struct PageNotification {
  std::string title;
  std::string body;
  std::string icon;
  std::string action_type;
  std::string channel;
  bool silent = false;
};

// `operation` names the command in the error texts.
Result<PageNotification> read_page_notification(const nlohmann::json& value, std::string_view operation);

// A text member that may be absent or null (then empty), of at most `max_bytes`.
Result<std::string> optional_notification_text(const nlohmann::json& object, const char* key,
                                               std::string_view operation, std::size_t max_bytes);

// `key` as a list of notification ids.
Result<std::vector<std::uint32_t>> notification_ids(const OperationArgs& args, std::string_view key);

// The "notifications" of a batch, each made into a T by `read`, all read
// before any shows: a bad entry answers its error and shows nothing.
template <class Item, class Read>
Result<std::vector<Item>> read_notification_batch(const OperationArgs& args, Read&& read) {
  auto list = args.array("notifications");
  if (!list) return fail(list.error());
  if ((*list)->size() > kNotificationBatchLimit)
    return fail(args.invalid("notifications", "at most " + std::to_string(kNotificationBatchLimit) + " notifications"));
  std::vector<Item> all;
  for (const auto& item : **list) {
    auto one = read(item);
    if (!one) return fail(one.error());
    all.push_back(std::move(*one));
  }
  return all;
}

}  // namespace shell
