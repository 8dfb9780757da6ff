// The XDG rules: a relative value is invalid and ignored, the defaults apply.
#include <gtest/gtest.h>

#include "process_environment.hpp"

namespace {

TEST(AbsoluteXdgValue, DropsRelativeValuesAndListEntries) {
  struct Case {
    const char* value;
    bool list;
    const char* kept;
  };
  const Case cases[] = {
      {"/home/ana/.config", false, "/home/ana/.config"},
      {"relative/config", false, ""},
      {"./config", false, ""},
      {"~/.config", false, ""},  // no shell expands it here
      {"", false, ""},
      {"/usr/local/share:/usr/share", true, "/usr/local/share:/usr/share"},
      {"share:/usr/share::./x:/opt/share", true, "/usr/share:/opt/share"},
      {"rel:other", true, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(kelnir::absolute_xdg_value(c.value, c.list), c.kept) << c.value;
}

}  // namespace
