#pragma once
// One HTTPS GET with libcurl: TLS 1.2 or later, certificate and host name
// verified, proxies from the environment, at most 10 redirects (https only).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "shell/result.hpp"

namespace kelnir::updater {

struct HttpOptions {
  std::string user_agent = "kelnir-updater/1.0";
  // Certificate authorities to trust instead of the system's store (the
  // tests' throwaway CA). Verification itself always stays on.
  std::optional<std::filesystem::path> ca_file;
  // A transfer that moves no byte for this long fails like a broken one, so
  // a stalled server cannot hold a check for ever.
  std::chrono::seconds stall_timeout{300};
};

struct HttpFailure {
  enum class Kind { send, body, stopped } kind;
  std::string text;  // "error sending request for url (...)" and the like
  long status = 0;   // the response status when one was received
};

struct HttpResponse {
  long status = 0;
  std::optional<std::string> content_length;  // the raw header value
};

// Called once the final response's status and headers are known; an error
// stops the transfer (the failure is of kind `stopped` with that text).
using ResponseCheck = std::function<shell::Status(const HttpResponse&)>;
// Called for every chunk of the final response's body, in order.
using ChunkSink = std::function<void(std::span<const std::uint8_t>)>;

std::expected<HttpResponse, HttpFailure> http_get(const std::string& url, const std::string& accept,
                                                  const HttpOptions& options, const ResponseCheck& check,
                                                  const ChunkSink& sink);

// "200 OK", "404 Not Found", "299 <unknown status code>".
std::string status_with_reason(long status);

}  // namespace kelnir::updater
