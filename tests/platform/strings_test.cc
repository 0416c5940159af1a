#include "zel/platform/strings.h"

#include <gtest/gtest.h>

#include <string>

namespace zel {
namespace {

TEST(ReplaceAllTest, Table) {
  const struct {
    const char* text;
    const char* from;
    const char* to;
    const char* result;
  } cases[] = {
      {"", "a", "b", ""},
      {"abc", "x", "y", "abc"},
      {"a;b;c", ";", "\r", "a\rb\rc"},
      {"aaa", "a", "aa", "aaaaaa"},  // what is put in is not searched again
      {"aaaa", "aa", "a", "aa"},
      {"&amp;lt;", "&amp;", "&", "&lt;"},
      {"<br><br>", "<br>", "\n", "\n\n"},
      {"x.y.z", "x.", "", "y.z"},
      {"abc", "", "-", "abc"},  // nothing to look for: the text as it was
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReplaceAll(c.text, c.from, c.to), c.result) << c.text << " " << c.from;
  }
}

}  // namespace
}  // namespace zel
