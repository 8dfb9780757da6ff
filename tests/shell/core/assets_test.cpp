/*
 * Tests serve_asset against brotli-compressed assets stored in an AppContext. Serving decompresses
 * a page, replaces each nonce placeholder in HTML with a fresh 32-digit lowercase hex nonce, and
 * adds that nonce and any stored hashes to the matching directive of a copy of the policy.
 * Non-HTML assets keep their bytes and get no policy. Further tests cover request path forms,
 * corrupt data, csp_add_source's merging of directives, and resolving URLs to the app-content
 * scheme.
 */
#include "shell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace {

// The buffer is the encoder's upper bound plus slack, then shrunk to the size written. A failed
// encode is recorded, but the buffer is still returned.
std::vector<std::uint8_t> compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

std::string text_of(const shell::ServedAsset& a) { return std::string(a.bytes.begin(), a.bytes.end()); }

// Everything between "'nonce-" and "'" in `directive` of `policy`.
std::string directive_of(const std::string& policy, const std::string& name) {
  // Splits the policy on ';', strips leading spaces from each part, and returns the first part
  // that starts with the name plus a space. It returns empty if no part matches. For example,
  // "default-src 'self'; img-src 'self'" with "img-src" gives "img-src 'self'".
  std::size_t start = 0;
  while (start < policy.size()) {
    auto end = policy.find(';', start);
    if (end == std::string::npos) end = policy.size();
    auto part = policy.substr(start, end - start);
    while (!part.empty() && part.front() == ' ') part.erase(0, 1);
    if (part.rfind(name + " ", 0) == 0) return part;
    start = end + 1;
  }
  return {};
}

// Only the style carries a placeholder. script-src therefore gains just the stored hash.
constexpr std::string_view kPage =
    "<html><head><style nonce=\"__SHELL_STYLE_NONCE__\">body{}</style></head>"
    "<body><script>run()</script></body></html>";
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self'";

class PageServing : public ::testing::Test {
 protected:
  void SetUp() override {
    index_ = compress(kPage);
    script_page_ = compress("<script nonce=\"__SHELL_SCRIPT_NONCE__\">a()</script>");
    // This script holds the style placeholder text, which must pass through unchanged because the
    // asset is not HTML.
    script_ = compress("console.log('__SHELL_STYLE_NONCE__')");
    context_.security.csp = std::string(kPolicy);
    context_.assets.pages["/index.html"] = index_;
    context_.assets.pages["/scripted.html"] = script_page_;
    context_.assets.pages["/app.js"] = script_;
    context_.assets.csp_hashes["/index.html"] = {{shell::CspSourceKind::script, "'sha256-abc='"}};
  }
  std::vector<std::uint8_t> index_, script_page_, script_;
  shell::AppContext context_;
};

TEST_F(PageServing, ServesDecompressedPageWithHashAndFreshStyleNonce) {
  std::set<std::string> nonces;
  // Three servings must produce three distinct nonces and leave the stored policy as it was.
  for (int i = 0; i < 3; ++i) {
    auto served = shell::serve_asset(context_, "/index.html");
    ASSERT_TRUE(served) << served.error();
    ASSERT_TRUE(served->has_value());
    const auto& page = **served;
    EXPECT_EQ(page.mime_type, "text/html");
    const auto html = text_of(page);
    EXPECT_EQ(html.find(shell::kStyleNoncePlaceholder), std::string::npos);

    std::smatch m;
    ASSERT_TRUE(std::regex_search(html, m, std::regex("<style nonce=\"([0-9a-f]{32})\">")));
    const std::string nonce = m[1];
    nonces.insert(nonce);
    // The page is otherwise byte for byte what was stored.
    std::string expected(kPage);
    expected.replace(expected.find(shell::kStyleNoncePlaceholder), shell::kStyleNoncePlaceholder.size(), nonce);
    EXPECT_EQ(html, expected);

    ASSERT_TRUE(page.csp);
    // script-src gains the hash, style-src gains the nonce, img-src is untouched, and default-src
    // stays first.
    EXPECT_EQ(directive_of(*page.csp, "script-src"), "script-src 'self' 'unsafe-inline' 'sha256-abc='");
    EXPECT_EQ(directive_of(*page.csp, "style-src"), "style-src 'self' 'unsafe-inline' 'nonce-" + nonce + "'");
    EXPECT_EQ(directive_of(*page.csp, "img-src"), "img-src 'self'");
    EXPECT_TRUE(page.csp->starts_with("default-src 'self'; "));
  }
  EXPECT_EQ(nonces.size(), 3U) << "a nonce was reused between servings";
  EXPECT_EQ(*context_.security.csp, kPolicy) << "the stored policy must never change";
}

TEST_F(PageServing, ScriptNoncePlaceholderGoesToScriptSrc) {
  // A path without a leading slash finds the page. script-src gains the nonce, and style-src gains
  // nothing.
  auto served = shell::serve_asset(context_, "scripted.html");
  ASSERT_TRUE(served && served->has_value());
  const auto html = text_of(**served);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(html, m, std::regex("nonce=\"([0-9a-f]{32})\"")));
  EXPECT_EQ(directive_of(*(*served)->csp, "script-src"),
            "script-src 'self' 'unsafe-inline' 'nonce-" + std::string(m[1]) + "'");
  EXPECT_EQ(directive_of(*(*served)->csp, "style-src"), "style-src 'self' 'unsafe-inline'");
}

TEST_F(PageServing, RequestPathForms) {
  struct Case {
    const char* path;
    bool found;
  };
  // "" and "/" map to /index.html, and the query and fragment are dropped. Matching is
  // case-sensitive, and a trailing slash does not match. "Not found" is a success holding an empty
  // optional, not an error.
  for (const auto& c : {Case{"/index.html", true}, Case{"index.html", true}, Case{"/", true}, Case{"", true},
                        Case{"/index.html?x=1#top", true}, Case{"/INDEX.html", false}, Case{"/missing.html", false},
                        Case{"/index.html/", false}}) {
    SCOPED_TRACE(c.path);
    auto served = shell::serve_asset(context_, c.path);
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->has_value(), c.found);
  }
}

TEST_F(PageServing, NonHtmlAssetIsServedUntouchedWithoutPolicy) {
  auto served = shell::serve_asset(context_, "/app.js");
  ASSERT_TRUE(served && served->has_value());
  EXPECT_EQ((*served)->mime_type, "text/javascript");
  EXPECT_EQ(text_of(**served), "console.log('__SHELL_STYLE_NONCE__')");
  EXPECT_FALSE((*served)->csp);
}

TEST_F(PageServing, ModificationDisabledKeepsThePolicy) {
  context_.security.csp_modification_disabled = true;
  auto served = shell::serve_asset(context_, "/index.html");
  ASSERT_TRUE(served && served->has_value());
  EXPECT_EQ(*(*served)->csp, kPolicy);
}

// Both garbage bytes and half of a valid stream must give an error whose text names the path.
TEST_F(PageServing, CorruptPageIsAnErrorNotAnEmptyPage) {
  static const std::vector<std::uint8_t> garbage{0x1b, 0xff, 0x00, 0x12, 0x99, 0x42};
  context_.assets.pages["/broken.html"] = garbage;
  auto truncated = index_;
  truncated.resize(truncated.size() / 2);
  context_.assets.pages["/truncated.html"] = truncated;
  for (const char* path : {"/broken.html", "/truncated.html"}) {
    auto served = shell::serve_asset(context_, path);
    ASSERT_FALSE(served) << path;
    EXPECT_NE(served.error().text().find(path), std::string::npos) << served.error();
  }
}

TEST(CspAddSource, Cases) {
  struct Case {
    const char* policy;
    const char* directive;
    const char* source;
    const char* expected;
  };
  // Cases in order: append to an existing directive; copy default-src's sources into a new
  // directive and then add; with no default-src, create the directive holding only the source;
  // skip a duplicate; normalise spaces and empty parts; do not treat a directive that merely
  // shares a prefix as a match.
  const Case cases[] = {
      {"default-src 'self'; script-src 'self'", "script-src", "'sha256-x'",
       "default-src 'self'; script-src 'self' 'sha256-x'"},
      {"default-src 'self' data:", "style-src", "'nonce-1'",
       "default-src 'self' data:; style-src 'self' data: 'nonce-1'"},
      {"img-src *", "style-src", "'nonce-1'", "img-src *; style-src 'nonce-1'"},
      {"script-src 'self' 'sha256-x'", "script-src", "'sha256-x'", "script-src 'self' 'sha256-x'"},
      {" script-src 'self' ;;style-src a ", "style-src", "b", "script-src 'self'; style-src a b"},
      {"script-src-elem 'self'", "script-src", "x", "script-src-elem 'self'; script-src x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    EXPECT_EQ(shell::csp_add_source(c.policy, c.directive, c.source), c.expected);
  }
}

TEST(AppContentUrls, ResolveAndClassify) {
  EXPECT_EQ(shell::resolve_window_url("index.html"), "appshell://localhost/index.html");
  EXPECT_EQ(shell::resolve_window_url("/splash.html"), "appshell://localhost/splash.html");
  EXPECT_EQ(shell::resolve_window_url("http://127.0.0.1:50872/login"), "http://127.0.0.1:50872/login");
  EXPECT_EQ(shell::app_content_path("appshell://localhost/index.html"), "/index.html");
  EXPECT_EQ(shell::app_content_path("appshell://localhost"), "/index.html");
  EXPECT_EQ(shell::app_content_path("appshell://localhost.evil.example/index.html"), std::nullopt);
  EXPECT_EQ(shell::app_content_path("kelnir://localhost/index.html"), std::nullopt);
}

}  // namespace
