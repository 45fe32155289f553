#include "core/http/url_query.h"

#include <gtest/gtest.h>

namespace trellick {
namespace {

TEST(UrlQuery, FormEncodesLikeBrowsers) {
  EXPECT_EQ(form_urlencode({{"a", "1"}, {"b", "x y"}}), "a=1&b=x+y");
  EXPECT_EQ(form_urlencode({{"k", "*-._~!&=+/?\xC3\xA9"}}), "k=*-._%7E%21%26%3D%2B%2F%3F%C3%A9");
  EXPECT_EQ(form_urlencode({{"empty", ""}}), "empty=");
  EXPECT_EQ(form_urlencode({}), "");
}

TEST(UrlQuery, DecodesFormPairs) {
  const QueryPairs pairs = form_urldecode("code=a%2Bb+c&state=&&flag&bad=%zz%4&x=%C3%A9");
  const QueryPairs expected = {
      {"code", "a+b c"}, {"state", ""}, {"flag", ""}, {"bad", "%zz%4"}, {"x", "\xC3\xA9"}};
  EXPECT_EQ(pairs, expected);
  EXPECT_EQ(form_urldecode("x=%FF").at(0).second, "\xEF\xBF\xBD");
}

TEST(UrlQuery, AppendsToExistingQueryAndKeepsFragment) {
  struct Case {
    const char* url;
    const char* expected;
  };
  const Case cases[] = {
      {"https://h.example/v1/a", "https://h.example/v1/a?app=x&locale=zh+CN"},
      {"https://h.example/v1/a?channel=beta",
       "https://h.example/v1/a?channel=beta&app=x&locale=zh+CN"},
      {"https://h.example/v1/a?channel=beta#top",
       "https://h.example/v1/a?channel=beta&app=x&locale=zh+CN#top"},
      {"https://h.example/v1/a?#frag", "https://h.example/v1/a?app=x&locale=zh+CN#frag"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080?app=x&locale=zh+CN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto out = append_query_pairs(c.url, {{"app", "x"}, {"locale", "zh CN"}});
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(*out, c.expected);
  }
}

TEST(UrlQuery, RefusesUrlsThatDoNotParse) {
  EXPECT_EQ(append_query_pairs("", {{"a", "b"}}).error(), "relative URL without a base");
  EXPECT_EQ(append_query_pairs("/v1/announcements", {}).error(), "relative URL without a base");
  auto bad = append_query_pairs("https://exa mple.com/", {});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("invalid URL: ", 0), 0u) << bad.error();
  EXPECT_TRUE(check_absolute_url("https://example.com/x").ok());
}

}  // namespace
}  // namespace trellick
