#pragma once
// The page side of the shell: the script that gives every page the global
// object `window.__KELNIR__` { invoke(command, args), listen(event, handler),
// emit(event, payload) }, and the texts the back end evaluates to answer
// calls and deliver events.
//
// Transport hook (the one thing a back end provides): before the script runs
// the back end defines `window.__KELNIR_TRANSPORT__`, a function taking one
// message object { id: number, cmd: string, args: any } or, for raw bytes,
// { id, cmd, raw: "<base64>" }. The script captures it once and deletes the
// global. The back end hands each message to BackendHost::page_request and
// answers by evaluating answer_script(id, answer). Without a transport the
// script defines nothing (the page is outside the shell).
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

struct TransportMessage {
  std::uint64_t id = 0;
  std::string command;
  InvokeBody body;
};
// Parses the message a page handed to the transport.
Result<TransportMessage> parse_message(const nlohmann::json& message);

// JS that settles the page's pending call `id`.
std::string answer_script(std::uint64_t id, const InvokeResolver::Answer& answer);
// JS that hands an event to the page's listeners.
std::string event_script(const std::string& event, const nlohmann::json& payload);

}  // namespace shell::page_api
