#include "message_texts.hpp"

#include <string>

#include "shell/gtk/gobject_ptr.hpp"

namespace shell::gtk::detail {
namespace {

// The name the length function is kept under in a message context.
constexpr const char* kLengthFunction = "__kelnirTextLength";

// The length function of `context`, made once per context: compiling it for
// every message cost more than the rest of reading a small one. It lives in
// the context itself, so nothing here keeps a context WebKit let go.
GObjectPtr<JSCValue> length_function(JSCContext* context) {
  auto kept = GObjectPtr<JSCValue>::adopt(jsc_context_get_value(context, kLengthFunction));
  if (kept && jsc_value_is_function(kept.get())) return kept;
  auto made = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context, "(function (s) { return s.length; })", -1));
  if (made && jsc_value_is_function(made.get())) jsc_context_set_value(context, kLengthFunction, made.get());
  return made;
}

// A text's length in UTF-16 units, read without converting the text: by a
// function of the message's own context (the window's, never a page's).
class TextLength {
 public:
  explicit TextLength(JSCValue* message) : length_of_(length_function(jsc_value_get_context(message))) {}
  // -1 when it cannot be read.
  double operator()(JSCValue* text) const {
    if (!length_of_ || !jsc_value_is_function(length_of_.get())) return -1;
    auto length =
        GObjectPtr<JSCValue>::adopt(jsc_value_function_call(length_of_.get(), JSC_TYPE_VALUE, text, G_TYPE_NONE));
    return length && jsc_value_is_number(length.get()) ? jsc_value_to_double(length.get()) : -1;
  }

 private:
  GObjectPtr<JSCValue> length_of_;
};

// As bytes, so a zero character inside a text is kept. A text of more UTF-16
// units than `room` bytes is refused before it is converted.
Status read_text(JSCValue* value, std::string& text, std::size_t room, const TextLength& units_of) {
  if (!jsc_value_is_string(value)) return fail("not a bridge message");
  const double units = units_of(value);
  if (units < 0 || units > static_cast<double>(room)) return fail("page message is too large");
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
  const TextLength units_of(value);
  if (!jsc_value_is_array(value)) {
    if (auto s = read_text(value, texts.envelope, bridge::kMaxMessageBytes, units_of); !s) return fail(s.error());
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
    if (auto s = read_text(element.get(), text, bridge::kMaxMessageBytes - total, units_of); !s) return fail(s.error());
    total += text.size();
    if (total > bridge::kMaxMessageBytes) return fail("page message is too large");
  }
  return texts;
}

}  // namespace shell::gtk::detail
