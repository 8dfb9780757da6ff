#pragma once
// A facility is one area of page operations ("window", "path", "dialog", ...)
// held as a table from operation name to body. A page request named
// "<facility>:<operation>" passes the permission check and then reaches its
// body through one dispatch path (AppCore::dispatch -> FacilityTables), so a
// reader finds any operation by its name in its facility's table.
//
// How to add a facility:
//   1. Take its key and operation names from shell/acl/vocabulary.hpp (add
//      them there if new; the permission manifests use the same names).
//   2. Put the facility in one file (or folder) of shell/ and build its
//      table there, one entry per operation:
//
//        OperationTable table;
//        table.add(vocab::path::basename, [](CommandRequest& request) {
//          OperationArgs args(request);
//          auto path = args.string("path");
//          if (!path) return request.resolver.reject(path.error());
//          request.resolver.resolve(...);
//        });
//
//   3. A plugin facility returns its table from Plugin::operations(); a core
//      facility (no plugin) is listed in shell/core/src/facilities/.
//   4. Document the page object's call in docs/page-api.md.
//
// A body runs on the main thread and answers through request.resolver exactly
// once, now or later and from any thread; work that blocks (files, dialogs,
// network) goes to request.app.runtime().spawn_blocking. A body must never
// throw: bad input is answered with OperationArgs' error texts.
// Operation names match with '-' and '_' alike ("is-maximized" == "is_maximized").
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invoke.hpp"
#include "shell/result.hpp"

namespace shell {

using OperationBody = std::function<void(CommandRequest& request)>;

class OperationTable {
 public:
  // A second body for the same name replaces the first.
  OperationTable& add(std::string_view operation, OperationBody body);
  const OperationBody* find(std::string_view operation) const;
  std::vector<std::string> names() const;  // in byte order
  bool empty() const { return bodies_.empty(); }

 private:
  std::map<std::string, OperationBody, std::less<>> bodies_;  // keyed by the '-' form
};

// Every facility's table by facility key.
class FacilityTables {
 public:
  // Err when the key is taken already (two facilities of one name).
  Status add(std::string_view facility, OperationTable table);
  // The body of "<facility>:<operation>", or null.
  const OperationBody* find(std::string_view facility, std::string_view operation) const;
  bool has(std::string_view facility) const;

 private:
  std::map<std::string, OperationTable, std::less<>> tables_;
};

// Bounds of the texts a page hands to the window system. X refuses a
// property beyond its request size (and GDK ends the program on such an
// error), and laying out a long text holds the main loop; no real title,
// label or tooltip comes near these.
inline constexpr std::size_t kMaxLabelBytes = 1024;    // titles of windows, dialogs, trays; menu texts
inline constexpr std::size_t kMaxTooltipBytes = 4096;  // tray tooltips

// The refusal text of a text longer than `max_bytes`.
std::string too_long_text(std::string_view key, std::string_view operation, std::size_t max_bytes);

// Reads a request's JSON arguments with the refusal texts every facility
// uses: "invalid args `<key>` for command `<operation>`: <what was expected>".
// It reads the request's body in place (a page's arguments may be megabytes,
// too many to copy on the main thread), so it must not outlive the request
// nor its body be moved away meanwhile.
class OperationArgs {
 public:
  explicit OperationArgs(const CommandRequest& request);

  bool has(std::string_view key) const;                    // present and not null
  const nlohmann::json* find(std::string_view key) const;  // present and not null, or null
  Result<std::string> string(std::string_view key) const;
  Result<std::string> non_empty_string(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::int64_t> integer(std::string_view key, std::int64_t min, std::int64_t max) const;
  Result<double> number(std::string_view key) const;
  Result<const nlohmann::json*> object(std::string_view key) const;
  Result<const nlohmann::json*> array(std::string_view key) const;
  // An array of integers 0..255 of at most `max_size` elements.
  Result<std::vector<std::uint8_t>> bytes(std::string_view key, std::size_t max_size) const;
  // Missing or null: the fallback; present with a wrong type: an error.
  Result<std::string> string_or(std::string_view key, std::string fallback) const;
  // A text of at most `max_bytes` UTF-8 bytes ("expected a text of at most
  // N bytes" beyond), for texts that reach the window system.
  Result<std::string> text(std::string_view key, std::size_t max_bytes) const;
  Result<std::string> text_or(std::string_view key, std::string fallback, std::size_t max_bytes) const;
  Result<bool> boolean_or(std::string_view key, bool fallback) const;

  // The refusal text for `key`.
  std::string invalid(std::string_view key, std::string_view expected) const;
  const std::string& operation() const { return operation_; }
  const nlohmann::json& json() const { return *args_; }

 private:
  std::string operation_;
  const nlohmann::json* args_;  // the request's object, or an empty one
};

// The answer of an operation that exists only on other platforms:
// "Command <command> has no meaning on this platform: <why>".
std::string no_meaning_text(std::string_view command, std::string_view why);

// The text for a required argument the page left out.
std::string missing_arg_text(std::string_view key, std::string_view operation);

}  // namespace shell
