#include "message_texts.hpp"

#include <string>

#include "shell/gtk/gobject_ptr.hpp"

namespace shell::gtk::detail {
namespace {

// As bytes, so a zero character inside a text is kept.
Status read_text(JSCValue* value, std::string& text) {
  if (!jsc_value_is_string(value)) return fail("not a bridge message");
  GBytesPtr bytes(jsc_value_to_string_as_bytes(value));
  if (!bytes) return fail("not a bridge message");
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  text.assign(data ? data : "", data ? size : 0);
  return {};
}

}  // namespace

Result<bridge::MessageTexts> read_message_texts(JSCValue* value) {
  bridge::MessageTexts texts;
  if (!jsc_value_is_array(value)) {
    if (auto s = read_text(value, texts.envelope); !s) return fail(s.error());
    return texts;
  }
  auto length = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(value, "length"));
  const double count = length && jsc_value_is_number(length.get()) ? jsc_value_to_double(length.get()) : 0;
  if (count < 2 || count > 1 + static_cast<double>(bridge::kMaxLongTexts)) return fail("not a bridge message");
  std::size_t total = 0;
  for (guint i = 0; i < static_cast<guint>(count); ++i) {
    auto element = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(value, i));
    std::string& text = i == 0 ? texts.envelope : texts.long_texts.emplace_back();
    if (!element) return fail("not a bridge message");
    if (auto s = read_text(element.get(), text); !s) return fail(s.error());
    total += text.size();
    if (total > bridge::kMaxMessageBytes) return fail("page message is too large");
  }
  return texts;
}

}  // namespace shell::gtk::detail
