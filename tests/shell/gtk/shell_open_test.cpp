// Opening addresses: only web and mail addresses reach the desktop.
#include <gtest/gtest.h>

#include "shell/gtk/plugins.hpp"

namespace {

TEST(ShellOpen, RefusesEverythingButHttpHttpsAndMailto) {
  // None of these may start anything; they are refused before any launch.
  const char* refused[] = {
      "file:///etc/passwd",   "/usr/bin/xterm",       "javascript:alert(1)",
      "kelnir://open/x",      "smb://server/share",   "ftp://example.com/",
      "httpx://example.com/", "http:/\n/example.com", "",
  };
  for (const char* address : refused) {
    auto opened = shell::gtk::ShellPlugin::open(address);
    ASSERT_FALSE(opened.has_value()) << address;
    EXPECT_EQ(opened.error(), "Only http, https and mailto addresses may be opened") << address;
  }
}

}  // namespace
