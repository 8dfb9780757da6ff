/*
 * Rebuilds page messages sent in parts. A part with message 0 starts a message: it is either
 * returned whole or stored under a fresh name. Every later part must name that message, come from
 * the same origin, carry the next seq and continue the current text or open the next one. held_
 * totals the bytes of every open message against a shared cap.
 */
#include "message_parts.hpp"

#include <utility>

namespace shell::gtk::detail {

Result<MessageParts::Taken> MessageParts::take(const bridge::MessagePart& part, std::string piece,
                                               std::string_view origin) {
  if (part.message == 0) {
    if (part.seq != 0 || part.text != 0) return fail("not a bridge message");
    if (piece.size() > bridge::kMaxMessageBytes) return fail("page message is too large");
    Open message{std::string(origin), {std::move(piece), {}}, 0, 0};
    message.bytes = message.texts.envelope.size();
    // A single-part message is never stored, so it takes up no open slot and adds nothing to
    // held_.
    if (part.last) return Taken{std::move(message.texts)};
    if (open_.size() >= bridge::kMaxOpenMessages) return fail("too many page messages arriving in parts");
    // The cap is checked by subtraction, which relies on held_ never exceeding
    // kMaxOpenMessageBytes, so the sum cannot overflow.
    if (message.bytes > bridge::kMaxOpenMessageBytes - held_)
      return fail("page messages arriving in parts hold too much");
    held_ += message.bytes;
    const auto name = next_name_++;
    open_.emplace(name, std::move(message));
    return Taken{name};
  }
  auto it = open_.find(part.message);
  if (it == open_.end() || it->second.origin != origin) return fail("not a bridge message");
  auto close = [&] {
    held_ -= it->second.bytes;
    open_.erase(it);
  };
  auto refuse = [&](const char* why) -> Result<Taken> {
    close();
    return fail(why);
  };
  Open& message = it->second;
  if (part.seq != message.seq + 1) return refuse("not a bridge message");
  message.seq = part.seq;
  const std::size_t texts = 1 + message.texts.long_texts.size();
  // With the envelope and one long text (texts = 2), text 2 opens a third text and text 1 appends
  // to the current one. Any other index is refused.
  if (part.text == texts) {
    if (message.texts.long_texts.size() == bridge::kMaxLongTexts) return refuse("page message is too large");
    message.texts.long_texts.emplace_back();
  } else if (part.text + 1 != texts) {
    return refuse("not a bridge message");
  }
  if (piece.size() > bridge::kMaxMessageBytes - message.bytes) return refuse("page message is too large");
  if (piece.size() > bridge::kMaxOpenMessageBytes - held_)
    return refuse("page messages arriving in parts hold too much");
  message.bytes += piece.size();
  held_ += piece.size();
  std::string& text = part.text == 0 ? message.texts.envelope : message.texts.long_texts.back();
  if (text.empty()) {
    text = std::move(piece);
  } else {
    text += piece;
  }
  if (!part.last) return Taken{part.message};
  // The texts are moved out before close() erases the entry they live in.
  auto whole = std::move(message.texts);
  close();
  return Taken{std::move(whole)};
}

}  // namespace shell::gtk::detail
