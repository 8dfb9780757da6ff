#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "config/app_context.hpp"
#include "config/embedded_assets.hpp"
#include "shell/assets.hpp"
#include "test_support.hpp"

namespace kelnir::config {
namespace {

using testing::read_file;
using testing::source_dir;

std::string decompress(std::span<const std::uint8_t> compressed) {
  std::string out;
  auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buffer[4096];
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  EXPECT_EQ(result, BROTLI_DECODER_RESULT_SUCCESS);
  return out;
}

std::string sha256_source(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

std::string inline_script(const std::string& page) {
  const std::size_t open = page.find("<script>");
  const std::size_t close = page.find("</script>");
  if (open == std::string::npos || close == std::string::npos) return {};
  return page.substr(open + 8, close - open - 8);
}

// Width and height from the IHDR of the logo's PNG data URI.
std::pair<std::uint32_t, std::uint32_t> logo_size(const std::string& page) {
  const std::string prefix = "<img class=\"logo\" src=\"data:image/png;base64,";
  const std::size_t start = page.find(prefix);
  if (start == std::string::npos) return {};
  const std::size_t from = start + prefix.size();
  const std::string b64 = page.substr(from, page.find('"', from) - from);
  std::vector<unsigned char> png(b64.size());
  std::size_t length = 0;
  if (sodium_base642bin(png.data(), png.size(), b64.data(), b64.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length < 24)
    return {};
  auto be32 = [&](std::size_t at) {
    return std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 | std::uint32_t(png[at + 2]) << 8 |
           png[at + 3];
  };
  return {be32(16), be32(20)};
}

struct PageCase {
  const char* path;
  const char* file;
  std::uint32_t logo_width, logo_height;
  bool has_version_line;
};
constexpr PageCase page_cases[] = {
    {"/index.html", "frontend/index.html", 205, 212, true},
    {"/splash.html", "frontend/splash.html", 500, 500, false},
};

class EmbeddedPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
  shell::EmbeddedAssets assets = embedded_assets();
};

TEST_F(EmbeddedPages, HoldsExactlyTheTwoPagesAndNoSharedSources) {
  std::vector<std::string> paths;
  for (const auto& [path, bytes] : assets.pages) paths.push_back(path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/index.html", "/splash.html"}));
  EXPECT_TRUE(assets.shared_csp_sources.empty());
  EXPECT_FALSE(assets.pages.contains("/Index.html"));
  EXPECT_FALSE(assets.pages.contains("index.html"));
}

TEST_F(EmbeddedPages, DecompressToTheSourcePages) {
  for (const auto& c : page_cases) {
    ASSERT_TRUE(assets.pages.contains(c.path)) << c.path;
    const std::string page = decompress(assets.pages.at(c.path));
    EXPECT_EQ(page, read_file(source_dir() / c.file)) << c.path;
    EXPECT_LT(assets.pages.at(c.path).size(), page.size()) << c.path << " is not compressed";
  }
}

TEST_F(EmbeddedPages, IndexHashIsTheHashOfItsInlineScript) {
  const std::string index = decompress(assets.pages.at("/index.html"));
  const std::string script = inline_script(index);
  ASSERT_FALSE(script.empty());
  // The hashed text runs from after "<script>" to before "</script>",
  // line breaks and indentation included.
  EXPECT_EQ(script.front(), '\n');
  EXPECT_EQ(script.back(), ' ');
  const std::string expected = sha256_source(script);
  EXPECT_EQ(expected.size(), 53u);
  ASSERT_EQ(assets.csp_hashes.at("/index.html").size(), 1u);
  const auto& source = assets.csp_hashes.at("/index.html").front();
  EXPECT_EQ(source.kind, shell::CspSourceKind::script);
  EXPECT_EQ(source.text, expected);
  // One changed character gives another hash: the stored one must not match it.
  std::string edited = script;
  edited.back() = '\t';
  EXPECT_NE(sha256_source(edited), source.text);

  ASSERT_TRUE(assets.csp_hashes.contains("/splash.html"));
  EXPECT_TRUE(assets.csp_hashes.at("/splash.html").empty());
}

TEST_F(EmbeddedPages, MarkupTheRestOfTheProgramReliesOn) {
  for (const auto& c : page_cases) {
    SCOPED_TRACE(c.path);
    const std::string page = decompress(assets.pages.at(c.path));
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"en\">"));
    EXPECT_EQ(count(page, "<meta charset=\"UTF-8\">"), 1u);
    EXPECT_EQ(count(page, "content=\"width=device-width, initial-scale=1.0\""), 1u);
    EXPECT_EQ(count(page, "<title>Kelnir Ostrel</title>"), 1u);
    const std::string placeholder(shell::kStyleNoncePlaceholder);
    EXPECT_EQ(count(page, "<style nonce=\"" + placeholder + "\">"), 1u);
    EXPECT_EQ(count(page, placeholder), 1u);
    EXPECT_EQ(count(page, "<p class=\"status\" id=\"status\">Starting application...</p>"), 1u);
    EXPECT_EQ(count(page, "<h1>Kelnir Ostrel</h1>"), 1u);
    EXPECT_EQ(count(page, "alt=\"Kelnir\""), 1u);
    EXPECT_EQ(logo_size(page), std::make_pair(c.logo_width, c.logo_height));
    const std::size_t version_lines =
        count(page, "<p class=\"status\" id=\"version\" style=\"margin-top: 24px; opacity: 0.5;\"></p>");
    EXPECT_EQ(version_lines, c.has_version_line ? 1u : 0u);
    EXPECT_EQ(count(page, "<script"), c.has_version_line ? 1u : 0u);
    // Logo, heading, subtitle, spinner, status line, version line: in this order.
    const std::size_t order[] = {
        page.find("class=\"logo\""),     page.find("<h1>"),
        page.find("class=\"subtitle\""), page.find("class=\"spinner\""),
        page.find("id=\"status\""),      c.has_version_line ? page.find("id=\"version\"") : page.size()};
    EXPECT_TRUE(std::ranges::is_sorted(order)) << "elements out of order";
  }
}

// What the shell makes of the pages when it serves them: the index page's
// script hash joins script-src and the style placeholder becomes a nonce.
TEST_F(EmbeddedPages, ServedByTheShellWithHashAndNonce) {
  auto context = build_app_context(embedded_assets());
  ASSERT_TRUE(context) << context.error();
  const std::string hash = context->assets.csp_hashes.at("/index.html").front().text;
  for (const auto& c : page_cases) {
    SCOPED_TRACE(c.path);
    auto served = shell::serve_asset(*context, c.path);
    ASSERT_TRUE(served) << served.error();
    ASSERT_TRUE(served->has_value());
    const auto& asset = **served;
    const std::string page(asset.bytes.begin(), asset.bytes.end());
    EXPECT_EQ(count(page, shell::kStyleNoncePlaceholder), 0u);
    ASSERT_TRUE(asset.csp);
    const std::size_t script_src = asset.csp->find("script-src ");
    const std::size_t style_src = asset.csp->find("style-src ");
    ASSERT_NE(script_src, std::string::npos);
    ASSERT_NE(style_src, std::string::npos);
    const std::string scripts = asset.csp->substr(script_src, asset.csp->find(';', script_src) - script_src);
    const std::string styles = asset.csp->substr(style_src, asset.csp->find(';', style_src) - style_src);
    EXPECT_EQ(scripts.find(hash) != std::string::npos, c.has_version_line) << scripts;
    EXPECT_NE(styles.find("'nonce-"), std::string::npos) << styles;
  }
}

#ifndef _WIN32  // runs the build machine's Node.js
// The inline script, run as the page would run it, against a stand-in of
// the shell's page object.
TEST_F(EmbeddedPages, IndexScriptShowsTheVersionAndSwallowsFailures) {
  const std::string script = inline_script(decompress(assets.pages.at("/index.html")));
  const std::string program = R"JS(
const script = )JS" + testing::js_string(script) +
                              R"JS(;
function run(shell) {
  const version = { textContent: '' };
  const calls = [];
  const window = {};
  if (shell) window.__KELNIR__ = shell(calls);
  const document = { getElementById: (id) => (id === 'version' ? version : null) };
  new Function('window', 'document', script)(window, document);
  return { version, calls };
}
const runs = {
  absent: run(null),
  resolves: run((calls) => ({ invoke: (...a) => { calls.push(a); return Promise.resolve('1.0.37'); } })),
  rejects: run((calls) => ({ invoke: (...a) => { calls.push(a); return Promise.reject('Command get_app_version not allowed by ACL'); } })),
  throws: run((calls) => ({ invoke: (...a) => { calls.push(a); throw new Error('gone'); } })),
};
setTimeout(() => {
  const out = {};
  for (const [k, r] of Object.entries(runs)) out[k] = { text: r.version.textContent, calls: r.calls };
  console.log(JSON.stringify(out));
}, 10);
)JS";
  const auto run = testing::run_node(program);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output, R"({"absent":{"text":"","calls":[]},)"
                        R"("resolves":{"text":"v1.0.37","calls":[["get_app_version"]]},)"
                        R"("rejects":{"text":"","calls":[["get_app_version"]]},)"
                        R"("throws":{"text":"","calls":[["get_app_version"]]}})"
                        "\n");
}
#endif

}  // namespace
}  // namespace kelnir::config
