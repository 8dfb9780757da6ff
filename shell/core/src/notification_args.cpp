/*
 * Checks page-supplied notification arguments and turns them into typed values. Each check fails
 * with a message that names the bad key and the command. A notification needs a non-empty,
 * size-limited title; the other texts are optional and default to empty. Id lists must hold
 * unsigned numbers that fit 32 bits.
 */
#include "shell/notification_args.hpp"

#include <fmt/format.h>

#include <utility>

namespace shell {

Result<std::string> optional_notification_text(const nlohmann::json& object, const char* key,
                                               std::string_view operation, std::size_t max_bytes) {
  auto it = object.find(key);
  // A missing key and an explicit null both give an empty text rather than an error.
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string())
    return fail(fmt::format("invalid args `{}` for command `{}`: expected a string", key, operation));
  // The limit counts bytes of the stored string, so multi-byte characters use up more than one
  // unit each.
  if (it->get_ref<const std::string&>().size() > max_bytes)
    return fail(fmt::format("invalid args `{}` for command `{}`: expected a text of at most {} bytes", key, operation,
                            max_bytes));
  return it->get<std::string>();
}

Result<PageNotification> read_page_notification(const nlohmann::json& value, std::string_view operation) {
  if (!value.is_object())
    return fail(fmt::format("invalid args `options` for command `{}`: expected an object with a title", operation));
  PageNotification n;
  auto title = value.find("title");
  if (title == value.end() || !title->is_string() || title->get_ref<const std::string&>().empty())
    return fail(fmt::format("invalid args `title` for command `{}`: expected a non-empty string", operation));
  if (title->get_ref<const std::string&>().size() > kMaxNotificationTitleBytes)
    return fail(fmt::format("invalid args `title` for command `{}`: expected a text of at most {} bytes", operation,
                            kMaxNotificationTitleBytes));
  n.title = title->get<std::string>();
  // In this order, so the first bad member is the one named.
  const struct {
    const char* key;
    std::size_t max_bytes;
    // A pointer to the member that receives the text, so one loop fills all four fields.
    std::string PageNotification::*field;
  } texts[] = {{"body", kMaxNotificationBodyBytes, &PageNotification::body},
               {"icon", kMaxNotificationIconBytes, &PageNotification::icon},
               {"actionTypeId", kMaxNotificationTitleBytes, &PageNotification::action_type},
               {"channelId", kMaxNotificationTitleBytes, &PageNotification::channel}};
  for (const auto& text : texts) {
    auto read = optional_notification_text(value, text.key, operation, text.max_bytes);
    if (!read) return fail(read.error());
    n.*text.field = std::move(*read);
  }
  // A "silent" value that is not a boolean is ignored, and the default stays in place.
  if (auto silent = value.find("silent"); silent != value.end() && silent->is_boolean()) n.silent = silent->get<bool>();
  return n;
}

Result<std::vector<std::uint32_t>> notification_ids(const OperationArgs& args, std::string_view key) {
  std::vector<std::uint32_t> ids;
  auto list = args.array(key);
  if (!list) return fail(list.error());
  for (const auto& id : **list) {
    // Negative numbers and floats fail is_number_unsigned; anything above UINT32_MAX is refused
    // before it is narrowed.
    if (!id.is_number_unsigned() || id.get<std::uint64_t>() > UINT32_MAX)
      return fail(args.invalid(key, "an array of notification ids"));
    ids.push_back(id.get<std::uint32_t>());
  }
  return ids;
}

}  // namespace shell
