#pragma once
// One HTTPS GET: TLS 1.2 or later, certificate and host name verified,
// proxies from the environment, at most 10 redirects (https only). libcurl on
// POSIX systems; WinHTTP with Windows' own certificate store on Windows.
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
  // tests' throwaway CA). Verification itself always stays on. Windows
  // trusts its certificate stores only: there a CA file fails the request.
  std::optional<std::filesystem::path> ca_file;
};

// Bounds of one transfer, so that a server that stalls or trickles cannot
// hold a check or a download for ever, and a huge answer cannot fill memory.
struct TransferLimits {
  std::chrono::milliseconds total{0};  // the whole transfer; 0: unbounded
  // A transfer slower than `min_bytes_per_second` for `stall` fails.
  std::chrono::seconds stall{30};
  long min_bytes_per_second = 1;
  std::uint64_t max_body_bytes = 0;  // 0: any size
};

struct HttpFailure {
  // timed_out: a limit of TransferLimits passed; too_large: the body is
  // longer than max_body_bytes.
  enum class Kind { send, body, stopped, timed_out, too_large } kind;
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
                                                  const HttpOptions& options, const TransferLimits& limits,
                                                  const ResponseCheck& check, const ChunkSink& sink);

// "200 OK", "404 Not Found", "299 <unknown status code>".
std::string status_with_reason(long status);

// Whether a transfer stopped by a limit after `elapsed` ran out of its whole
// time rather than of progress. The transport's timer may fire a moment
// before our clock reaches the limit, so the last moments count as passed.
bool total_time_passed(const TransferLimits& limits, std::chrono::steady_clock::duration elapsed);

// The failure texts of a transfer stopped by its limits: the whole time
// passed (`total_passed`), or it became too slow; the body too large.
std::string limit_text(const std::string& url, const TransferLimits& limits, bool total_passed);
std::string too_large_text(const std::string& url, const TransferLimits& limits);

}  // namespace kelnir::updater
