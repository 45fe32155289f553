// The authorization-code exchange against a loopback token endpoint.

#include "core/signin/token_exchange.h"

#include <gtest/gtest.h>

#include "support/mock_http_server.h"

namespace trellick {
namespace {

using testing::MockHttpServer;
using testing::MockRequest;
using testing::MockResponse;

// Every request to the loopback server is answered with whatever `answer` holds at that moment, so
// a test sets it before calling exchange.
class TokenExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = make_http_client();
    ASSERT_TRUE(made.ok());
    client = made.value();
    settings.oauth_issuer = server.url() + "/";
    settings.client_id = "app_TESTCLIENT0000000000000";
    settings.redirect_uri = "http://localhost:1455/auth/callback";
  }

  // The verifier is fixed so the form body can be compared byte for byte.
  Result<ExchangedTokens> exchange(const std::string& code = "the code") {
    return exchange_authorization_code(client.get(), settings, code, "verifier-86");
  }

  // Declared before server so it is initialised before the server's handler can read it, since
  // members are built in declaration order.
  MockResponse answer = MockResponse::json(200, "{}");
  MockHttpServer server{[this](const MockRequest&) { return answer; }};
  std::shared_ptr<HttpClient> client;
  ExchangeSettings settings;
};

TEST_F(TokenExchangeTest, PostsTheFormInOrderAndReadsTheTokens) {
  answer = MockResponse::json(
      200, R"({"id_token":"id","access_token":"acc","refresh_token":"ref","extra":1})");
  // The code holds '+', '/' and '=', which must all be percent-encoded in a form body, giving
  // "a%2Bb%2Fc%3D" below.
  Result<ExchangedTokens> tokens = exchange("a+b/c=");
  ASSERT_TRUE(tokens.ok()) << tokens.error();
  EXPECT_EQ(tokens->id_token, "id");
  EXPECT_EQ(tokens->access_token, "acc");
  EXPECT_EQ(tokens->refresh_token, "ref");

  ASSERT_EQ(server.request_count(), 1u);
  const MockRequest request = server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/oauth/token");
  EXPECT_EQ(request.header("accept"), "application/json");
  EXPECT_EQ(request.header("content-type"), "application/x-www-form-urlencoded");
  // The fields are compared as one string, so their order matters as well as their encoding.
  EXPECT_EQ(request.body,
            "grant_type=authorization_code&code=a%2Bb%2Fc%3D"
            "&redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback"
            "&client_id=app_TESTCLIENT0000000000000&code_verifier=verifier-86");
}

TEST_F(TokenExchangeTest, SuccessfulAnswersNeedBothTokenStrings) {
  struct Case {
    const char* body;
    std::optional<std::string> refresh;  // nothing: missing tokens
  };
  // A missing or non-string refresh_token becomes "", and empty id and access strings still pass.
  // A missing or non-string id or access token, a non-object body or text that is not JSON all
  // fail with one text.
  const Case cases[] = {
      {R"({"id_token":"i","access_token":"a"})", ""},
      {R"({"id_token":"i","access_token":"a","refresh_token":7})", ""},
      {R"({"id_token":"","access_token":"","refresh_token":"r"})", "r"},
      {R"({"id_token":"i"})", std::nullopt},
      {R"({"id_token":1,"access_token":"a"})", std::nullopt},
      {R"(["i","a"])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // A 201 counts as success too, so success is not limited to 200.
    answer = MockResponse::json(201, c.body);
    Result<ExchangedTokens> tokens = exchange();
    if (!c.refresh) {
      ASSERT_FALSE(tokens.ok());
      EXPECT_EQ(tokens.error(), "Token exchange response was missing tokens.");
    } else {
      ASSERT_TRUE(tokens.ok()) << tokens.error();
      EXPECT_EQ(tokens->refresh_token, *c.refresh);
    }
  }
}

// Redirects are not followed, so the code is never sent to the Location host and the other server
// counts no request.
TEST_F(TokenExchangeTest, RedirectIsAFailedStatusAndTheCodeStaysHome) {
  MockHttpServer elsewhere([](const MockRequest&) {
    return MockResponse::json(200, R"({"id_token":"id","access_token":"acc"})");
  });
  for (int status : {302, 307}) {
    SCOPED_TRACE(status);
    answer = MockResponse::text(status, "");
    answer.headers.emplace_back("Location", elsewhere.url() + "/oauth/token");
    Result<ExchangedTokens> tokens = exchange();
    ASSERT_FALSE(tokens.ok());
    EXPECT_EQ(tokens.error(), "Token exchange failed (HTTP " + std::to_string(status) + ")");
  }
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_F(TokenExchangeTest, TimeoutAndTransportFailuresHaveTheirOwnTexts) {
  // An issuer that does not answer while the client waits: only the time
  // limit ends the exchange.
  const auto limit = settings.timeout;
  settings.timeout = std::chrono::milliseconds(200);
  answer = MockResponse::json(200, "{}");
  answer.held = true;
  Result<ExchangedTokens> timed_out = exchange();
  ASSERT_FALSE(timed_out.ok());
  // The text keeps its wording of 30 seconds whatever the timeout setting is.
  EXPECT_EQ(timed_out.error(), "Token exchange timed out after 30 seconds.");

  // A dropped connection is a transport failure however long it takes to
  // come on a busy machine: the limit is the built-in one again.
  settings.timeout = limit;
  answer = MockResponse();
  answer.drop = true;
  Result<ExchangedTokens> dropped = exchange();
  ASSERT_FALSE(dropped.ok());
  // rfind at position 0 checks for a prefix; the next line requires some detail after it.
  EXPECT_EQ(dropped.error().rfind("Token exchange transport failed: ", 0), 0u) << dropped.error();
  EXPECT_GT(dropped.error().size(), std::string("Token exchange transport failed: ").size());
}

TEST(TokenExchangeText, DetailAndHintFollowTheStatusBodyAndChallenge) {
  enum class Hint { kNone, kProxy, kCloudflare };
  struct Case {
    long status;
    const char* body;  // "" stands for a body that is not JSON
    bool challenged;
    const char* text;
    Hint hint;
  };
  // Cases 2 and 4 differ only by error_description: when it is absent, message beats error. A 403
  // that is not challenged gets the proxy hint, and a challenge gets the Cloudflare hint for 403
  // and 429 alike.
  const Case cases[] = {
      {400, R"({"error":"invalid_grant","error_description":"Code expired"})", false,
       "Token exchange failed (HTTP 400): Code expired", Hint::kNone},
      {400, R"({"error":"invalid_grant","message":"Use a new code"})", false,
       "Token exchange failed (HTTP 400): Use a new code", Hint::kNone},
      {400, R"({"error_description":"first","message":"second"})", false,
       "Token exchange failed (HTTP 400): first", Hint::kNone},
      // A description that is no string falls back to error, never to message.
      {400, R"({"error":"invalid_grant","error_description":null,"message":"m"})", false,
       "Token exchange failed (HTTP 400): invalid_grant", Hint::kNone},
      {400, R"({"error":{"code":1}})", false, "Token exchange failed (HTTP 400)", Hint::kNone},
      {400, R"({"error_description":""})", false, "Token exchange failed (HTTP 400)", Hint::kNone},
      {500, "", false, "Token exchange failed (HTTP 500)", Hint::kNone},
      {500, R"("just text")", false, "Token exchange failed (HTTP 500)", Hint::kNone},
      {403, R"({"error":"access_denied"})", false,
       "Token exchange failed (HTTP 403): access_denied", Hint::kProxy},
      {403, "", true, "Token exchange failed (HTTP 403)", Hint::kCloudflare},
      {429, R"({"message":"slow down"})", true, "Token exchange failed (HTTP 429): slow down",
       Hint::kCloudflare},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::string expected = c.text;
    if (c.hint == Hint::kProxy) {
      expected +=
          " The app could not reach auth.example.com through your network proxy. Ensure system "
          "proxy settings allow this domain.";
    } else if (c.hint == Hint::kCloudflare) {
      expected +=
          " Cloudflare blocked the token request. Check VPN/proxy settings for auth.example.com.";
    }
    // An empty case body stands for a response that is not JSON, so a null Json is passed instead
    // of parsing.
    const Json body = std::string(c.body).empty() ? Json() : Json::parse(c.body);
    EXPECT_EQ(exchange_failure_text(c.status, body, c.challenged, "auth.example.com"), expected);
  }
}

}  // namespace
}  // namespace trellick
