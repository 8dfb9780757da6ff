#include <gtest/gtest.h>

#include "config/url.hpp"

namespace kelnir::config {
namespace {

TEST(ParseUrl, SplitsAndNormalisesAddresses) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    std::optional<std::uint16_t> port;
    const char* path;
    const char* normalised;
  };
  const Case cases[] = {
      {"http://127.0.0.1:3009/", "http", "127.0.0.1", 3009, "/", "http://127.0.0.1:3009/"},
      {"HTTPS://Updates.Kelnir.Example/updates", "https", "updates.kelnir.example", std::nullopt, "/updates",
       "https://updates.kelnir.example/updates"},
      {"http://localhost:8080", "http", "localhost", 8080, "/", "http://localhost:8080/"},
      {"http://[::1]:3009/a?b=c", "http", "[::1]", 3009, "/a?b=c", "http://[::1]:3009/a?b=c"},
      {"http://host?x=1", "http", "host", std::nullopt, "/?x=1", "http://host/?x=1"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.text);
    ASSERT_TRUE(url) << c.text << ": " << url.error();
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->path_and_query, c.path) << c.text;
    EXPECT_EQ(url->text(), c.normalised) << c.text;
  }
}

TEST(ParseUrl, RefusesWhatIsNotAnHttpAddress) {
  const char* cases[] = {
      "",
      "127.0.0.1:3009",
      "ftp://127.0.0.1/",
      "kelnir://open",
      "http://",
      "http://:3009/",
      "http://127.0.0.1:/",
      "http://127.0.0.1:65536/",
      "http://127.0.0.1:30a9/",
      "http://user@127.0.0.1/",
      "http://exa mple/",
      "http://example/\n",
      "http://exa..mple/",
      "http://[::1/",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_url(text)) << "accepted \"" << text << "\"";
}

}  // namespace
}  // namespace kelnir::config
