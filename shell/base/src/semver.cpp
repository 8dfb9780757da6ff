/*
 * Parses, prints and orders semantic version strings. parse_semver cuts build metadata off at the
 * first '+' and the pre-release at the first '-' before it. It then reads major, minor and patch
 * through parse_number and the dotted tails through parse_identifiers. compare orders by the three
 * numbers, then by pre-release, then by build metadata, using the helpers that rank single
 * identifiers.
 */
#include "shell/semver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace shell {
namespace {

bool is_digits(std::string_view s) {
  // True only for a non-empty run of ASCII digits, so an empty identifier never counts as numeric.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

Result<std::uint64_t> parse_number(std::string_view part, std::string_view what) {
  if (part.empty()) return fail(fmt::format("unexpected end of input while parsing {} version number", what));
  if (!is_digits(part)) return fail(fmt::format("unexpected character in {} version number", what));
  // A lone "0" is allowed, but "01" is refused.
  if (part.size() > 1 && part[0] == '0') return fail(fmt::format("invalid leading zero in {} version number", what));
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // from_chars reports a value above 2^64-1 as out of range. The end check is a second guard after
  // the digit check.
  if (ec != std::errc() || end != part.data() + part.size())
    return fail(fmt::format("value of {} version number exceeds u64::MAX", what));
  return value;
}

// Splits a dotted tail into identifiers. It refuses empty segments, as in "rc..1" or a bare
// trailing '-' or '+', and any character other than letters, digits and '-'. numeric_rule adds the
// leading-zero ban, which applies to pre-release identifiers but not to build metadata.
Result<std::vector<std::string>> parse_identifiers(std::string_view part, bool numeric_rule, std::string_view what) {
  std::vector<std::string> ids;
  std::size_t start = 0;
  while (true) {
    auto dot = part.find('.', start);
    auto id = part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return fail(fmt::format("empty identifier segment in {}", what));
    if (!std::all_of(id.begin(), id.end(), is_identifier_char))
      return fail(fmt::format("unexpected character in {}", what));
    if (numeric_rule && is_digits(id) && id.size() > 1 && id[0] == '0')
      return fail(fmt::format("invalid leading zero in {} identifier", what));
    ids.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return ids;
}

// One identifier against another: numeric ones by value and below
// alphanumeric ones, alphanumeric ones in ASCII order.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool an = is_digits(a), bn = is_digits(b);
  if (an && bn) {
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros in pre-release
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_list(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  // When one list is a prefix of the other, the longer one ranks higher, so "alpha" < "alpha.1".
  return a.size() <=> b.size();
}

// Build identifiers may carry leading zeros; compare numbers by value, then
// by their text so "01" and "1" still differ.
std::strong_ordering compare_build_identifier(const std::string& a, const std::string& b) {
  const bool an = is_digits(a), bn = is_digits(b);
  if (an && bn) {
    auto strip = [](const std::string& s) {
      auto p = s.find_first_not_of('0');
      return p == std::string::npos ? std::string("0") : s.substr(p);
    };
    // Leading zeros are stripped, and an all-zero run becomes "0". For "007" against "7" both
    // strip to "7", and then the longer original "007" ranks higher.
    auto sa = strip(a), sb = strip(b);
    if (sa.size() != sb.size()) return sa.size() <=> sb.size();
    if (auto c = sa.compare(sb) <=> 0; c != 0) return c;
    return a.size() <=> b.size();
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::string Semver::text() const {
  auto out = fmt::format("{}.{}.{}", major, minor, patch);
  auto join = [](const std::vector<std::string>& ids) {
    std::string s;
    // Joins identifiers with dots, so {"rc", "1"} becomes "rc.1".
    for (std::size_t i = 0; i < ids.size(); ++i) s += (i ? "." : "") + ids[i];
    return s;
  };
  if (!pre.empty()) out += "-" + join(pre);
  if (!build.empty()) out += "+" + join(build);
  return out;
}

Result<Semver> parse_semver(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semver version");
  Semver v;
  std::string_view rest = text;
  std::string_view build_part, pre_part;
  bool has_build = false, has_pre = false;
  // Build metadata is cut off first, so a '-' inside it never starts a pre-release. In "1.0.0+x-y"
  // the build is "x-y" and there is no pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    build_part = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    has_build = true;
  }
  // Only the first '-' splits. Later ones stay in the pre-release, so "1.0.0-a-b" gives the single
  // identifier "a-b".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre_part = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre = true;
  }
  std::string_view parts[3];
  for (int i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    // When the dot before minor or patch is missing, the part that is present is parsed first, so
    // a bad major or minor is reported before the missing part. "1" yields the end-of-input error
    // for minor.
    if (i < 2 && dot == std::string_view::npos) {
      if (auto n = parse_number(rest, i == 0 ? "major" : "minor"); !n) return fail(n.error());
      return fail(fmt::format("unexpected end of input while parsing {} version number", i == 0 ? "minor" : "patch"));
    }
    parts[i] = i < 2 ? rest.substr(0, dot) : rest;
    if (i < 2) rest = rest.substr(dot + 1);
  }
  static constexpr std::string_view names[3] = {"major", "minor", "patch"};
  std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = parse_number(parts[i], names[i]);
    if (!n) return fail(n.error());
    *fields[i] = *n;
  }
  if (has_pre) {
    auto ids = parse_identifiers(pre_part, true, "pre-release");
    if (!ids) return fail(ids.error());
    v.pre = std::move(*ids);
  }
  if (has_build) {
    auto ids = parse_identifiers(build_part, false, "build metadata");
    if (!ids) return fail(ids.error());
    v.build = std::move(*ids);
  }
  return v;
}

std::strong_ordering compare(const Semver& a, const Semver& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A version without a pre-release ranks above the same numbers with one, so 1.0.0-rc.1 < 1.0.0.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_list(a.pre, b.pre); c != 0) return c;
  // Build metadata also breaks ties, compared identifier by identifier and then by count. Two
  // versions that differ only in build metadata are therefore not equal.
  for (std::size_t i = 0; i < a.build.size() && i < b.build.size(); ++i)
    if (auto c = compare_build_identifier(a.build[i], b.build[i]); c != 0) return c;
  return a.build.size() <=> b.build.size();
}

}  // namespace shell
