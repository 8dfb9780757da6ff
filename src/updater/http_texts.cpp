/*
 * Turns HTTP client outcomes into text for logs and dialogs. It covers a status code with its
 * standard reason phrase, a test of whether a transfer's total time limit is used up, and the
 * sentences for a transfer that ran too long, went too slowly or returned too much. The functions
 * share no state; each reads only its arguments and the TransferLimits it is given. limit_text
 * takes as a flag the kind of answer total_time_passed gives.
 */
#include <fmt/format.h>

#include <algorithm>

#include "updater/http_client.hpp"

namespace kelnir::updater {

// Maps a code to its reason phrase and puts the number in front, so 404 gives "404 Not Found". A
// code missing from the table, such as 299 or a negative value, gives for example "299 <unknown
// status code>" instead of failing.
std::string status_with_reason(long status) {
  std::string_view reason;
  switch (status) {
    case 100:
      reason = "Continue";
      break;
    case 101:
      reason = "Switching Protocols";
      break;
    case 200:
      reason = "OK";
      break;
    case 201:
      reason = "Created";
      break;
    case 202:
      reason = "Accepted";
      break;
    case 203:
      reason = "Non Authoritative Information";
      break;
    case 204:
      reason = "No Content";
      break;
    case 205:
      reason = "Reset Content";
      break;
    case 206:
      reason = "Partial Content";
      break;
    case 300:
      reason = "Multiple Choices";
      break;
    case 301:
      reason = "Moved Permanently";
      break;
    case 302:
      reason = "Found";
      break;
    case 303:
      reason = "See Other";
      break;
    case 304:
      reason = "Not Modified";
      break;
    case 307:
      reason = "Temporary Redirect";
      break;
    case 308:
      reason = "Permanent Redirect";
      break;
    case 400:
      reason = "Bad Request";
      break;
    case 401:
      reason = "Unauthorized";
      break;
    case 402:
      reason = "Payment Required";
      break;
    case 403:
      reason = "Forbidden";
      break;
    case 404:
      reason = "Not Found";
      break;
    case 405:
      reason = "Method Not Allowed";
      break;
    case 406:
      reason = "Not Acceptable";
      break;
    case 407:
      reason = "Proxy Authentication Required";
      break;
    case 408:
      reason = "Request Timeout";
      break;
    case 409:
      reason = "Conflict";
      break;
    case 410:
      reason = "Gone";
      break;
    case 411:
      reason = "Length Required";
      break;
    case 412:
      reason = "Precondition Failed";
      break;
    case 413:
      reason = "Payload Too Large";
      break;
    case 414:
      reason = "URI Too Long";
      break;
    case 415:
      reason = "Unsupported Media Type";
      break;
    case 416:
      reason = "Range Not Satisfiable";
      break;
    case 417:
      reason = "Expectation Failed";
      break;
    case 418:
      reason = "I'm a teapot";
      break;
    case 421:
      reason = "Misdirected Request";
      break;
    case 422:
      reason = "Unprocessable Entity";
      break;
    case 423:
      reason = "Locked";
      break;
    case 424:
      reason = "Failed Dependency";
      break;
    case 426:
      reason = "Upgrade Required";
      break;
    case 428:
      reason = "Precondition Required";
      break;
    case 429:
      reason = "Too Many Requests";
      break;
    case 431:
      reason = "Request Header Fields Too Large";
      break;
    case 451:
      reason = "Unavailable For Legal Reasons";
      break;
    case 500:
      reason = "Internal Server Error";
      break;
    case 501:
      reason = "Not Implemented";
      break;
    case 502:
      reason = "Bad Gateway";
      break;
    case 503:
      reason = "Service Unavailable";
      break;
    case 504:
      reason = "Gateway Timeout";
      break;
    case 505:
      reason = "HTTP Version Not Supported";
      break;
    case 506:
      reason = "Variant Also Negotiates";
      break;
    case 507:
      reason = "Insufficient Storage";
      break;
    case 508:
      reason = "Loop Detected";
      break;
    case 510:
      reason = "Not Extended";
      break;
    case 511:
      reason = "Network Authentication Required";
      break;
    default:
      reason = "<unknown status code>";
      break;
  }
  return fmt::format("{} {}", status, reason);
}

// A total of zero or less means there is no overall limit, so the answer is then always false. The
// 50 ms slack counts a transfer that stopped just short of the limit as having reached it: with a
// total of 30000 ms, an elapsed 29960 ms gives 30010 ms and so true.
bool total_time_passed(const TransferLimits& limits, std::chrono::steady_clock::duration elapsed) {
  constexpr auto slack = std::chrono::milliseconds(50);
  return limits.total.count() > 0 && elapsed + slack >= limits.total;
}

std::string limit_text(const std::string& url, const TransferLimits& limits, bool total_passed) {
  const auto seconds = [](long long n) { return fmt::format("{} second{}", n, n == 1 ? "" : "s"); };
  // The total's count is read as milliseconds below: 30000 prints as "30 seconds", 1000 as "1
  // second", and 2500, which is not a whole second, as "2500 ms".
  const auto ms = limits.total.count();
  // A minimum rate below 1 is raised to 1, and a rate of exactly 1 is worded as the server sending
  // nothing at all.
  const long rate = std::max(1L, limits.min_bytes_per_second);
  // The stall count is printed as seconds and raised to at least 1, so a zero stall reads as "1
  // second".
  const std::string stall = seconds(std::max<long long>(1, limits.stall.count()));
  if (total_passed)
    return fmt::format("The update server at {} did not answer within {}", url,
                       ms % 1000 == 0 ? seconds(ms / 1000) : fmt::format("{} ms", ms));
  if (rate == 1) return fmt::format("The update server at {} sent nothing for {}", url, stall);
  return fmt::format("The update server at {} sent less than {} bytes per second for {}", url, rate, stall);
}

std::string too_large_text(const std::string& url, const TransferLimits& limits) {
  return fmt::format("the answer of {} is larger than {} bytes", url, limits.max_body_bytes);
}

}  // namespace kelnir::updater
