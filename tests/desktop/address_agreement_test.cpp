// Every decision about a page's address reads it with the one URL reader, so
// none can disagree with another, nor with how a browser reads the address.
// The table holds addresses on which earlier readers of the program did
// disagree, with Node.js's `new URL` answers recorded beside them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "shell/pipeline.hpp"
#include "shell/url.hpp"
#include "updater/release_manifest.hpp"

namespace {

struct Node {  // `new URL(input)`; href nullptr: Node refuses the input
  const char* href;
  const char* protocol;
  const char* hostname;
  const char* port;
};

struct Case {
  const char* input;
  Node node;
};

constexpr Node kRefused{nullptr, "", "", ""};

const Case kCases[] = {
    {"http://127.0.0.1:50872/login?desktop=1",
     {"http://127.0.0.1:50872/login?desktop=1", "http:", "127.0.0.1", "50872"}},
    {"http://localhost:50872/", {"http://localhost:50872/", "http:", "localhost", "50872"}},
    {"HTTP://LOCALHOST:50872/x", {"http://localhost:50872/x", "http:", "localhost", "50872"}},
    {"http://127.0.0.1:50873/", {"http://127.0.0.1:50873/", "http:", "127.0.0.1", "50873"}},
    {"http://127.0.0.1/", {"http://127.0.0.1/", "http:", "127.0.0.1", ""}},
    {"http://127.0.0.1:80/", {"http://127.0.0.1/", "http:", "127.0.0.1", ""}},
    {"http://127.0.0.1:65536/", kRefused},
    {"http://127.0.0.1:050872/", {"http://127.0.0.1:50872/", "http:", "127.0.0.1", "50872"}},
    {"http://user@127.0.0.1:50872/", {"http://user@127.0.0.1:50872/", "http:", "127.0.0.1", "50872"}},
    {"http://user:pw@localhost:50872/login", {"http://user:pw@localhost:50872/login", "http:", "localhost", "50872"}},
    {"http://0x7f.0.0.1:50872/", {"http://127.0.0.1:50872/", "http:", "127.0.0.1", "50872"}},
    {"http://127.1:50872/", {"http://127.0.0.1:50872/", "http:", "127.0.0.1", "50872"}},
    {"http://2130706433:50872/", {"http://127.0.0.1:50872/", "http:", "127.0.0.1", "50872"}},
    {"http://127.0.0.1.:50872/", {"http://127.0.0.1:50872/", "http:", "127.0.0.1", "50872"}},
    {"http://localhost.:50872/", {"http://localhost.:50872/", "http:", "localhost.", "50872"}},
    {"http://127.0.0.1:50872\\login", {"http://127.0.0.1:50872/login", "http:", "127.0.0.1", "50872"}},
    {" http://127.0.0.1:50872/ ", {"http://127.0.0.1:50872/", "http:", "127.0.0.1", "50872"}},
    {"http://127.0.0.1:50872@evil.example/", {"http://127.0.0.1:50872@evil.example/", "http:", "evil.example", ""}},
    {"http://evil.example#@127.0.0.1:50872/", {"http://evil.example/#@127.0.0.1:50872/", "http:", "evil.example", ""}},
    {"http://127.0.0.1.evil.example:50872/",
     {"http://127.0.0.1.evil.example:50872/", "http:", "127.0.0.1.evil.example", "50872"}},
    {"http://127.0.0.2:50872/", {"http://127.0.0.2:50872/", "http:", "127.0.0.2", "50872"}},
    {"http://localhost.example.com:50872/",
     {"http://localhost.example.com:50872/", "http:", "localhost.example.com", "50872"}},
    {"https://127.0.0.1:50872/", {"https://127.0.0.1:50872/", "https:", "127.0.0.1", "50872"}},
    {"https://localhost:50872/", {"https://localhost:50872/", "https:", "localhost", "50872"}},
    {"ws://127.0.0.1:50872/", {"ws://127.0.0.1:50872/", "ws:", "127.0.0.1", "50872"}},
    {"appshell://localhost/index.html", {"appshell://localhost/index.html", "appshell:", "localhost", ""}},
    {"appshell://LOCALHOST/", {"appshell://LOCALHOST/", "appshell:", "LOCALHOST", ""}},
    {"appshell://LOCALHOST/index.html", {"appshell://LOCALHOST/index.html", "appshell:", "LOCALHOST", ""}},
    {"appshell://localhost:80/index.html", {"appshell://localhost:80/index.html", "appshell:", "localhost", "80"}},
    {"appshell://user@localhost/index.html", {"appshell://user@localhost/index.html", "appshell:", "localhost", ""}},
    {"appshell://other/index.html", {"appshell://other/index.html", "appshell:", "other", ""}},
    {"appshell://localhost.evil.example/index.html",
     {"appshell://localhost.evil.example/index.html", "appshell:", "localhost.evil.example", ""}},
    {"data:text/html,<p>http://127.0.0.1:50872</p>", {"data:text/html,<p>http://127.0.0.1:50872</p>", "data:", "", ""}},
    {"about:blank", {"about:blank", "about:", "", ""}},
    {"file:///tmp/page.html", {"file:///tmp/page.html", "file:", "", ""}},
    {"", kRefused},
};

// The origin Node's reading gives (file: and host-less addresses have none).
std::string node_origin(const Node& n) {
  if (n.href == nullptr || *n.hostname == '\0' || std::string_view(n.protocol) == "file:") return "";
  std::string origin = std::string(n.protocol) + "//" + n.hostname;
  if (*n.port != '\0') origin += std::string(":") + n.port;
  return origin;
}

// The server of this run listens on 50872: the bridge serves the app's own
// pages and that server's two origins; the grant table admits `main` from the
// app's own pages and from http pages of 127.0.0.1 and localhost on any port.
TEST(AddressAgreement, EveryDecisionReadsTheAddressAsNodeDoes) {
  const std::vector<std::string> served{"appshell://localhost", "http://127.0.0.1:50872", "http://localhost:50872"};
  auto context = kelnir::config::build_app_context({});
  ASSERT_TRUE(context) << context.error();

  for (const auto& c : kCases) {
    SCOPED_TRACE(nlohmann::json(c.input).dump());
    const std::string origin = node_origin(c.node);
    const std::string_view protocol = c.node.protocol;
    const std::string_view hostname = c.node.hostname;

    // Deep links hand the page this serialisation.
    const auto href = shell::serialize_absolute_url(c.input);
    EXPECT_EQ(href.value_or("(refused)"), c.node.href ? c.node.href : "(refused)");
    EXPECT_EQ(shell::url_origin(c.input).value_or(""), origin);

    // Which page gets the page object, answers and events.
    const bool bridge = std::find(served.begin(), served.end(), origin) != served.end();
    EXPECT_EQ(shell::page_admitted(c.input, served), bridge) << "bridge";

    // The permission check.
    const bool granted = origin == "appshell://localhost" ||
                         (protocol == "http:" && (hostname == "127.0.0.1" || hostname == "localhost"));
    const auto decided =
        shell::default_access_check(*context, shell::classify_origin(c.input), "main", "main", "get_app_version");
    EXPECT_EQ(decided.has_value(), granted) << "permission check";
    if (bridge) {
      EXPECT_TRUE(granted) << "the bridge serves only pages the grant table admits";
    }

    // An update endpoint or download address (they refuse white space
    // outright, which Node strips).
    if (std::string_view(c.input).find(' ') == std::string_view::npos) {
      EXPECT_EQ(kelnir::updater::check_absolute_url(c.input).has_value(), c.node.href != nullptr) << "update address";
    }
  }
}

}  // namespace
