#pragma once
// The page side of the shell: the script that gives every page the global
// object `window.__KELNIR__` { invoke(command, args), listen(event, handler),
// emit(event, payload) }.
//
// Transport hook (the one thing a back end provides): before the script runs
// the back end defines `window.__KELNIR_TRANSPORT__`, a connect function. The
// script takes it once, deletes the global and calls it with its receiver
// { answer(id, ok, value), event(name, payload) }; connect answers the send
// function, which takes one message object { id: number, cmd: string,
// args: any } or, for raw bytes, { id, cmd, raw: "<base64>" }. The back end
// hands each message to BackendHost::page_request and settles the call with
// receiver.answer; it hands events to receiver.event. Both stay inside the
// back end's closure: no name on the page's global scope reaches them.
// Without a transport the script defines nothing (the page is outside the
// shell).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/invoke.hpp"
#include "shell/result.hpp"

namespace shell::page_api {

inline constexpr std::string_view kGlobalName = "__KELNIR__";
inline constexpr std::string_view kTransportName = "__KELNIR_TRANSPORT__";

std::string_view script();
// The same page object without the facilities' namespaces: only invoke,
// listen and emit. For pages that call a few commands by name and nothing
// else, so their documents have less to parse and keep.
std::string_view core_script();

struct TransportMessage {
  std::uint64_t id = 0;
  std::string command;
  InvokeBody body;
};
// Parses the message a page handed to the transport.
Result<TransportMessage> parse_message(nlohmann::json message);

}  // namespace shell::page_api
