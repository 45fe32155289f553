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

TEST(UrlQuery, PercentDecodesPathSegmentsToRawBytes) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Unlike form decoding: "+" stays, and bytes are not made valid UTF-8.
  const Case cases[] = {
      {"get_registry", "get_registry"},
      {"get%5Fregistry", "get_registry"},
      {"a+b%2Bc", "a+b+c"},
      {"%zz%4", "%zz%4"},
      {"%41%", "A%"},
      {"%FF", "\xFF"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percent_decode(c.text), c.expected);
  }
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

TEST(UrlQuery, ReadsUrlPartsAsABrowserDoes) {
  struct Case {
    const char* url;
    const char* host;
    const char* path;
    std::optional<std::string> query;
  };
  const Case cases[] = {
      {"http://localhost:1455/auth/callback?code=a&state=b", "localhost", "/auth/callback",
       "code=a&state=b"},
      {"http://localhost:1455/auth/../cancel", "localhost", "/cancel", std::nullopt},
      {"http://localhost:1455/a/./b/%2E%2e/c", "localhost", "/a/c", std::nullopt},
      {"http://localhost:1455/a/..", "localhost", "/", std::nullopt},
      {"http://localhost:1455/a/b/.", "localhost", "/a/b/", std::nullopt},
      {"http://localhost:1455/../../x", "localhost", "/x", std::nullopt},
      {"http://localhost:1455", "localhost", "/", std::nullopt},
      {"http://localhost:1455?q", "localhost", "/", "q"},
      {"http://localhost:1455/x?", "localhost", "/x", ""},
      // Percent escapes other than dots stay as written.
      {"http://localhost:1455/auth/%63allback", "localhost", "/auth/%63allback", std::nullopt},
      // What a browser would encode is encoded, not refused.
      {"http://localhost:1455/a b|{}?c=\"x\"^%zz#f#g", "localhost", "/a%20b%7C%7B%7D",
       "c=%22x%22%5E%25zz"},
      {"http://localhost:1455/\xC3\xA9?\xFF", "localhost", "/%C3%A9", "%FF"},
      {"http://localhost:1455@evil.example/x", "evil.example", "/x", std::nullopt},
      {"https://auth.example.com:8443/", "auth.example.com", "/", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Result<UrlParts> parts = parse_url_parts(c.url);
    ASSERT_TRUE(parts.ok()) << parts.error();
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->path, c.path);
    EXPECT_EQ(parts->query, c.query);
  }
  for (const char* bad : {"http://localhost:1455*", "http://localhost:1455evil/x", "/relative"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_url_parts(bad).ok());
  }
}

TEST(UrlQuery, JoinsABaseUrlAndAPath) {
  EXPECT_EQ(join_url_path("https://auth.example.com", "/oauth/token"),
            "https://auth.example.com/oauth/token");
  EXPECT_EQ(join_url_path("http://127.0.0.1:9//", "/oauth/token"),
            "http://127.0.0.1:9/oauth/token");
}

}  // namespace
}  // namespace trellick
