#include "semantic_version.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <limits>

namespace kelnir::config {
namespace {

shell::Result<std::uint64_t> parse_number(std::string_view part, std::string_view name) {
  if (part.empty()) return shell::fail(fmt::format("empty {} number", name));
  if (part.size() > 1 && part.front() == '0')
    return shell::fail(fmt::format("leading zero in {} number", name));
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec == std::errc::result_out_of_range)
    return shell::fail(fmt::format("{} number is too large", name));
  if (ec != std::errc() || end != part.data() + part.size())
    return shell::fail(fmt::format("{} number is not decimal", name));
  return value;
}

}  // namespace

shell::Result<shell::SemanticVersion> parse_semantic_version(std::string_view text) {
  const auto error = [text](std::string why) {
    return shell::fail(fmt::format("invalid semantic version \"{}\": {}", text, why));
  };
  if (text.find_first_of("-+") != std::string_view::npos)
    return error("pre-release and build parts are not supported");

  static constexpr std::array<std::string_view, 3> names{"major", "minor", "patch"};
  std::array<std::uint64_t, 3> numbers{};
  std::string_view rest = text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::size_t dot = rest.find('.');
    const bool last = i + 1 == names.size();
    if (last != (dot == std::string_view::npos))
      return error("expected three numbers separated by dots");
    auto number = parse_number(rest.substr(0, dot), names[i]);
    if (!number) return error(number.error());
    numbers[i] = *number;
    if (!last) rest.remove_prefix(dot + 1);
  }
  return shell::SemanticVersion{numbers[0], numbers[1], numbers[2]};
}

}  // namespace kelnir::config
