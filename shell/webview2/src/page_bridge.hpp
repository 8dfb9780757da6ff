#pragma once
// The page side of the WebView2 back end's bridge and its checks.
//
// WebView2 hands the host only the messages the top document posts with
// window.chrome.webview.postMessage (a frame's messages go to that frame's
// own handler, which the back end never registers), each with the address of
// the document that sent it. So:
//  - the script is injected at document creation; it does its work only in
//    the top document of an admitted origin, and keeps a secret drawn once
//    per launch from the OS random source in its closure: a message without
//    it is refused;
//  - a message counts only when the sender's own address is admitted and of
//    the origin the window shows when it arrives; the answer is posted only
//    while the window still shows that origin;
//  - messages travel as JSON text, refused before parsing when too large or
//    nested too deeply; answers and events travel as JSON to the top
//    document (PostWebMessageAsJson), taken by the closure's listener;
//  - the document says when its page object is connected (a "ready"
//    message); events wait until then.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invoke.hpp"
#include "shell/page_message_text.hpp"
#include "shell/page_api.hpp"
#include "shell/result.hpp"

namespace shell::webview2::bridge {

// 32 bytes of the OS random source as 64 hex digits.
Result<std::string> make_secret();

// The script added to every document: the transport with the secret, then
// the page API script, both only in a top document of one of `origins`.
std::string injected_script(std::string_view secret, std::string_view page_api_script,
                            const std::vector<std::string>& origins);

// Limits on a page message's text, checked before it is parsed.
inline constexpr std::size_t kMaxMessageBytes = kMaxPageMessageBytes;
inline constexpr std::size_t kMaxMessageDepth = kMaxPageMessageDepth;

struct PageMessage {
  enum class Kind { call, ready };
  Kind kind = Kind::call;
  page_api::TransportMessage call;
};
// What a page's message text { secret, message } or { secret, ready: true }
// asks for; an error when it is too large, too deep, no JSON, without the
// secret or no valid call.
Result<PageMessage> read_page_message(std::string_view text, std::string_view secret);
// The call id a refused message names, so the caller's promise is settled.
std::optional<std::uint64_t> claimed_call_id(std::string_view text);

// { "kind": "answer", "id", "ok", "value" }, as JSON text.
std::string answer_json(std::uint64_t id, const InvokeResolver::Answer& answer);
// { "kind": "event", "event", "payload" }, as JSON text.
std::string event_json(std::string_view event, const nlohmann::ordered_json& payload);

}  // namespace shell::webview2::bridge
