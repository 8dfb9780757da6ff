// Windows: the update transport over WinHTTP. Certificates are checked by
// Windows' own chain engine against the system and user stores, never by a
// bundled list, and the host name must match.
#include "updater/http_client.hpp"

#include <windows.h>
#include <winhttp.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <vector>

#include "shell/wide_text.hpp"

namespace kelnir::updater {
namespace {

using Clock = std::chrono::steady_clock;

// One deleter serves the session, connection and request handles. Declared in that order in
// http_get, they close in reverse: request first, session last.
struct InternetHandleDeleter {
  void operator()(void* handle) const { ::WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetHandleDeleter>;

#ifndef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
#define WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 0x00002000
#endif

// Picks the wait for the next network step: what is left of the whole
// transfer and of the current progress window, whichever ends first.
class TransferClock {
 public:
  // needed_ is the byte count that restarts a progress window: min_bytes_per_second times stall
  // seconds, for example 1024 × 30 = 30720 for downloads, or just 1 byte when the rate is 1 or
  // less. stall_ is at least one second.
  explicit TransferClock(const TransferLimits& limits)
      : limits_(limits),
        started_(Clock::now()),
        stall_(std::chrono::seconds(std::max<long long>(1, limits.stall.count()))),
        needed_(limits.min_bytes_per_second <= 1
                    ? 1
                    : static_cast<std::uint64_t>(limits.min_bytes_per_second) *
                          static_cast<std::uint64_t>(std::max<long long>(1, limits.stall.count()))),
        window_start_(started_) {}

  // Milliseconds the next step may wait, at least 1.
  DWORD wait_ms() const {
    // For example, with a 30 s stall, a one-hour total and a window that opened 10 s ago, 20 s are
    // left, so the wait is 20000 ms.
    auto end = window_start_ + stall_;
    if (limits_.total.count() > 0) end = std::min(end, started_ + limits_.total);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    // An end already passed still gives 1 ms. The upper bound keeps the value within the int casts
    // in set_wait.
    return static_cast<DWORD>(std::clamp<long long>(left, 1, 0x7fffffff));
  }

  // Bytes arrived: once the window has seen enough, a new one begins.
  void progress(std::uint64_t bytes) {
    window_bytes_ += bytes;
    // The window restarts only once needed_ is reached, and any surplus is dropped. With 30720
    // needed, reads of 20000 and then 15000 restart it at 35000 bytes, with the count back at 0.
    if (window_bytes_ >= needed_) {
      window_start_ = Clock::now();
      window_bytes_ = 0;
    }
  }

  bool total_passed() const { return total_time_passed(limits_, Clock::now() - started_); }

  // Whether a failed step ran out of its wait. Windows reports the
  // WinHTTP time-out; Wine passes the socket's WSAETIMEDOUT through.
  bool ran_out(DWORD error) const {
    // The clocks are checked as well, because a failed step may report another error code after
    // its window or the whole time is already over.
    return error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT || Clock::now() >= window_start_ + stall_ ||
           total_passed();
  }

 private:
  // A reference, so the TransferLimits must outlive the clock; in http_get they are the caller's
  // parameter.
  const TransferLimits& limits_;
  Clock::time_point started_;
  std::chrono::seconds stall_;
  std::uint64_t needed_;
  Clock::time_point window_start_;
  std::uint64_t window_bytes_ = 0;
};

// Sets the resolve, connect, send and receive waits to the same value.
void set_wait(HINTERNET request, const TransferClock& clock) {
  const DWORD ms = clock.wait_ms();
  // Resolving, connecting and sending happen only before the answer, so one
  // call for all of them is enough there; the receive waits are set anew
  // before every read.
  ::WinHttpSetTimeouts(request, static_cast<int>(ms), static_cast<int>(ms), static_cast<int>(ms), static_cast<int>(ms));
  DWORD value = ms;
  ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &value, sizeof value);
  ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &value, sizeof value);
}

// The first query, with no buffer, only learns the size in bytes. A header that is absent leaves a
// different last error and gives nullopt. The extra character makes room for the terminator, and
// the resize drops it again.
std::optional<std::wstring> query_text(HINTERNET request, DWORD what) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  text.resize(size / sizeof(wchar_t));
  return text;
}

// When automatic proxy detection cannot open a session, the default proxy access type is tried
// next.
HINTERNET open_session(const std::string& user_agent) {
  const auto agent = shell::to_wide(user_agent);
  // The system's proxy settings; where the automatic form is unknown (older
  // systems), the configured default proxy.
  HINTERNET session = ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session)
    session = ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) return nullptr;
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
  if (!::WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    ::WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  // Redirects from https to http are refused, and at most 10 are followed automatically.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  ::WinHttpSetOption(session, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  DWORD redirects = 10;
  ::WinHttpSetOption(session, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);
  return session;
}

// Same rule as the libcurl path: only a value that parses fully as an unsigned decimal over a
// non-zero max refuses the answer. Anything else is left to the running count.
bool announced_too_large(const std::optional<std::string>& content_length, std::uint64_t max) {
  if (max == 0 || !content_length) return false;
  std::uint64_t announced = 0;
  const auto& text = *content_length;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), announced);
  return ec == std::errc() && end == text.data() + text.size() && announced > max;
}

}  // namespace

std::expected<HttpResponse, HttpFailure> http_get(const std::string& url, const std::string& accept,
                                                  const HttpOptions& options, const TransferLimits& limits,
                                                  const ResponseCheck& check, const ChunkSink& sink) {
  const auto send_failure = [&url] {
    return std::unexpected(
        HttpFailure{HttpFailure::Kind::send, fmt::format("error sending request for url ({})", url)});
  };
  // Trust comes from the certificate stores only.
  if (options.ca_file) return send_failure();

  std::wstring wide_url = shell::to_wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // The -1 lengths ask WinHttpCrackUrl to return pointers into wide_url for these parts, so
  // wide_url must stay alive while host and target are built.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  // A URL that does not parse, is not https or has an empty host fails as a send failure.
  if (!::WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts) ||
      parts.nScheme != INTERNET_SCHEME_HTTPS || parts.dwHostNameLength == 0)
    return send_failure();
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath ? parts.lpszUrlPath : L"", parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty()) target = L"/";

  InternetHandle session(open_session(options.user_agent));
  if (!session) return send_failure();
  // The port comes from the URL; WinHttpCrackUrl fills in the scheme's default when none is
  // written.
  InternetHandle connection(::WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return send_failure();
  InternetHandle request(::WinHttpOpenRequest(connection.get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
  if (!request) return send_failure();
  HINTERNET h = request.get();

  const std::wstring accept_header = L"Accept: " + shell::to_wide(accept);
  ::WinHttpAddRequestHeaders(h, accept_header.c_str(), static_cast<DWORD>(accept_header.size()),
                             WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);

  // The clock starts before the request is sent, so resolving and connecting count toward the
  // total and the first window.
  TransferClock clock(limits);
  const auto timed_out = [&](long status) {
    return std::unexpected(
        HttpFailure{HttpFailure::Kind::timed_out, limit_text(url, limits, clock.total_passed()), status});
  };

  // This one wait covers everything up to the response head; the body loop sets the waits again
  // before each step.
  set_wait(h, clock);
  if (!::WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !::WinHttpReceiveResponse(h, nullptr)) {
    // GetLastError is read straight after the failure, before any other call can change it.
    if (clock.ran_out(::GetLastError())) return timed_out(0);
    return send_failure();
  }

  HttpResponse response;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX))
    return send_failure();
  response.status = static_cast<long>(status);
  if (auto length = query_text(h, WINHTTP_QUERY_CONTENT_LENGTH)) response.content_length = shell::to_utf8(*length);
  // Counting the head as one byte restarts the window when needed_ is 1, so a slow head does not
  // use up the body's first window.
  clock.progress(1);  // the answer's head arrived

  // As on the libcurl path, the announced size is checked before the ResponseCheck runs.
  if (announced_too_large(response.content_length, limits.max_body_bytes))
    return std::unexpected(HttpFailure{HttpFailure::Kind::too_large, too_large_text(url, limits), response.status});
  if (check) {
    if (auto ok = check(response); !ok)
      return std::unexpected(HttpFailure{HttpFailure::Kind::stopped, ok.error(), response.status});
  }

  // Reads take at most 64 KiB, so each sink chunk holds no more than 65536 bytes.
  std::vector<std::uint8_t> buffer(64 * 1024);
  std::uint64_t received = 0;
  for (;;) {
    set_wait(h, clock);
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(h, &available)) {
      if (clock.ran_out(::GetLastError())) return timed_out(response.status);
      return std::unexpected(
          HttpFailure{HttpFailure::Kind::body, "error reading a body from connection", response.status});
    }
    // No data available means the body has ended.
    if (available == 0) break;
    DWORD read = 0;
    if (!::WinHttpReadData(h, buffer.data(), std::min<DWORD>(available, static_cast<DWORD>(buffer.size())), &read)) {
      if (clock.ran_out(::GetLastError())) return timed_out(response.status);
      return std::unexpected(
          HttpFailure{HttpFailure::Kind::body, "error reading a body from connection", response.status});
    }
    if (read == 0) break;
    received += read;
    // The read that goes past the limit is refused before it reaches the sink; exactly
    // max_body_bytes is accepted.
    if (limits.max_body_bytes != 0 && received > limits.max_body_bytes)
      return std::unexpected(HttpFailure{HttpFailure::Kind::too_large, too_large_text(url, limits), response.status});
    clock.progress(read);
    if (sink) sink(std::span<const std::uint8_t>(buffer.data(), read));
  }
  return response;
}

}  // namespace kelnir::updater
