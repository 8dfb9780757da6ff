/*
 * Performs one HTTPS GET through the libcurl functions that curl_library() provides. Transfer is
 * the state shared by the two callbacks: on_header records the status and Content-Length of the
 * latest response block, and on_body applies the size limit and the ResponseCheck once, on the
 * first body chunk, then counts each chunk and passes it to the sink. After easy_perform, http_get
 * turns the outcome into one HttpFailure kind, checked in a fixed order: too large, timed out,
 * stopped by the check, other errors. It also runs the check on a response that had no body.
 */
#include "updater/http_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "updater/curl_library.hpp"

namespace kelnir::updater {
namespace {

// Cleanup goes through the loaded library's table, so the deleter keeps a pointer to it; in
// http_get that library outlives every handle.
struct CurlEasyDeleter {
  const CurlLibrary* curl;
  void operator()(CURL* handle) const { curl->easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlListDeleter {
  const CurlLibrary* curl;
  void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// State shared with the callbacks of one transfer.
struct Transfer {
  // Both point at http_get's own parameters, so a Transfer is only valid during that call.
  const ResponseCheck* check = nullptr;
  const ChunkSink* sink = nullptr;
  // The header block being received; a redirect or an interim answer starts
  // a new one.
  HttpResponse current;
  // Set by the blank line that ends a header block and cleared by the next status line; http_get
  // uses it to tell a failed body from a failed request.
  bool headers_complete = false;
  // Ensures the size and check step on the first body chunk runs once per transfer.
  bool checked = false;
  std::optional<std::string> stop_text;
  std::uint64_t max_body_bytes = 0;  // 0: any size
  std::uint64_t received = 0;
  bool too_large = false;
};

// Header lines arrive with their CRLF, so the end also drops CR and LF; the blank line after the
// headers trims to empty.
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

// Header names are case-insensitive, so "Content-Length" matches "content-length".
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Called once per header line, including the status lines of redirects and interim answers.
// Returning the full length accepts the line; any other value would make libcurl abort.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  // A status line starts a new block, so a redirect's Content-Length cannot carry over to the
  // final answer. In "HTTP/1.1 301 Moved", the three characters after the first space are "301",
  // which gives 301; non-digits give 0.
  if (line.starts_with("HTTP/")) {
    t->current = HttpResponse{};
    t->headers_complete = false;
    auto space = line.find(' ');
    if (space != std::string_view::npos) t->current.status = std::atol(std::string(line.substr(space + 1, 3)).c_str());
  } else if (trim(line).empty()) {
    t->headers_complete = true;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // Only Content-Length is kept, trimmed but unparsed; a repeated header overwrites the earlier
    // value.
    if (iequals(trim(line.substr(0, colon)), "content-length"))
      t->current.content_length = trim(line.substr(colon + 1));
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!t->checked) {
    t->checked = true;
    // An announced length over the limit stops the transfer before any byte is counted. With a
    // 1048576-byte limit, "2000000" sets too_large. A value from_chars cannot fully parse is not
    // refused here, and the running count below still applies.
    if (t->max_body_bytes != 0 && t->current.content_length) {
      std::uint64_t announced = 0;
      const auto& text = *t->current.content_length;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), announced);
      if (ec == std::errc() && end == text.data() + text.size() && announced > t->max_body_bytes) {
        t->too_large = true;
        // Returning this makes easy_perform fail; too_large and stop_text tell http_get why.
        return CURL_WRITEFUNC_ERROR;
      }
    }
    if (t->check && *t->check) {
      if (auto ok = (*t->check)(t->current); !ok) {
        t->stop_text = ok.error();
        return CURL_WRITEFUNC_ERROR;
      }
    }
  }
  // The running count catches bodies with no Content-Length or a wrong one. Only going over the
  // limit fails: exactly max_body_bytes is accepted.
  t->received += length;
  if (t->max_body_bytes != 0 && t->received > t->max_body_bytes) {
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // The sink only ever gets bytes that are already counted within the limit.
  if (t->sink && *t->sink)
    (*t->sink)(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), length));
  return length;
}

}  // namespace

std::expected<HttpResponse, HttpFailure> http_get(const std::string& url, const std::string& accept,
                                                  const HttpOptions& options, const TransferLimits& limits,
                                                  const ResponseCheck& check, const ChunkSink& sink) {
  const auto send_failure = [&url] {
    return std::unexpected(
        HttpFailure{HttpFailure::Kind::send, fmt::format("error sending request for url ({})", url)});
  };
  const auto library = curl_library();
  if (!library)
    return std::unexpected(HttpFailure{HttpFailure::Kind::send,
                                       fmt::format("error sending request for url ({}): {}", url, library.error())});
  const CurlLibrary& lib = **library;
  CurlEasy curl(lib.easy_init(), CurlEasyDeleter{&lib});
  if (!curl) return send_failure();

  // Without this list, nothing sets the Accept header; a null list means the append failed.
  CurlList headers(lib.slist_append(nullptr, ("Accept: " + accept).c_str()), CurlListDeleter{&lib});
  if (!headers) return send_failure();

  Transfer transfer;
  transfer.check = &check;
  transfer.sink = &sink;
  transfer.max_body_bytes = limits.max_body_bytes;

  CURL* h = curl.get();
  lib.easy_setopt(h, CURLOPT_URL, url.c_str());
  lib.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  lib.easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Both the first request and every redirect are limited to https, so an http URL fails as a send
  // failure.
  lib.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  lib.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  lib.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  lib.easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  lib.easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  lib.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  lib.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.ca_file) lib.easy_setopt(h, CURLOPT_CAINFO, options.ca_file->c_str());
  lib.easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  lib.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  lib.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // libcurl aborts when the speed stays below the limit for the given seconds. Raising both to at
  // least 1 keeps the check on when a limit is zero; the download limits give 1024 B/s over 30 s.
  lib.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, limits.min_bytes_per_second));
  lib.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(limits.stall.count())));
  // A zero total sets no overall timeout; the manifest's 30 seconds become 30000 ms.
  if (limits.total.count() > 0) lib.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  lib.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  lib.easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  lib.easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  const auto started = std::chrono::steady_clock::now();
  const CURLcode code = lib.easy_perform(h);
  // too_large is tested first because the write error it causes would otherwise be reported as a
  // body or send failure.
  if (transfer.too_large)
    return std::unexpected(
        HttpFailure{HttpFailure::Kind::too_large, too_large_text(url, limits), transfer.current.status});
  // Both the total timeout and the low-speed abort end with this code, so the elapsed time chooses
  // the text.
  if (code == CURLE_OPERATION_TIMEDOUT) {
    const bool total_passed = total_time_passed(limits, std::chrono::steady_clock::now() - started);
    return std::unexpected(
        HttpFailure{HttpFailure::Kind::timed_out, limit_text(url, limits, total_passed), transfer.current.status});
  }
  if (transfer.stop_text)
    return std::unexpected(HttpFailure{HttpFailure::Kind::stopped, *transfer.stop_text, transfer.current.status});
  if (code != CURLE_OK) {
    // With the headers of a non-3xx answer complete, the break happened while the body was being
    // read. With no headers yet, or in the middle of a redirect, it counts as a send failure.
    const bool final_answer =
        transfer.headers_complete && (transfer.current.status < 300 || transfer.current.status >= 400);
    if (final_answer)
      return std::unexpected(
          HttpFailure{HttpFailure::Kind::body, "error reading a body from connection", transfer.current.status});
    return send_failure();
  }
  // A response without body never reached on_body: check it now.
  if (!transfer.checked && check) {
    if (auto ok = check(transfer.current); !ok)
      return std::unexpected(HttpFailure{HttpFailure::Kind::stopped, ok.error(), transfer.current.status});
  }
  // The body has already gone through the sink; only the final status and raw Content-Length
  // return.
  return transfer.current;
}

}  // namespace kelnir::updater
