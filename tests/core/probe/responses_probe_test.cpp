/*
 * Tests probe_responses_endpoint, which sends one small non-streaming POST to the /responses path
 * under a configured base URL and turns the answer into a ProbeResult. A local mock server records
 * each request and plays back canned responses, including a redirect, stalls, an oversized body
 * and a body in another charset. Results are compared through probe_result_to_value. Other tests
 * show which inputs are refused before any request is made, the result when nothing listens on the
 * port, and how the timeout text rounds the limit to whole seconds.
 */
#include "core/probe/responses_probe.h"

#include <gtest/gtest.h>

#include <string>

#include "core/util/version.h"
#include "support/mock_http_server.h"

namespace trellick {
namespace {

using testing::closed_loopback_port;
using testing::MockHttpServer;
using testing::MockRequest;
using testing::MockResponse;
using namespace std::chrono_literals;

// The exact bytes expected when the model is left blank: compact JSON with keys in sorted order,
// the fixed prompt, the default model and stream set to false.
constexpr const char* kDefaultBody =
    R"({"input":[{"content":[{"text":"Reply with the single word: ok","type":"input_text"}],)"
    R"("role":"user"}],"model":"gpt-5.6-sol","stream":false})";

// Each call makes a new client through make_http_client.
std::shared_ptr<HttpClient> client() {
  auto made = make_http_client();
  EXPECT_TRUE(made.ok());
  return made.value();
}

// Builds long inputs for the cut-off cases; for example, repeat("日本", 40) is 80 characters.
std::string repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ResponsesProbe, SendsOneTinyNonStreamingRequest) {
  struct Case {
    const char* name;
    TestApiOptions options;  // baseUrl is appended to the server's URL
    std::string body;
  };
  const Case cases[] = {
      {"trimmed key, blank model gets the default", {"/v1", "  sk-live-1 \n", "   "}, kDefaultBody},
      {"typed endpoint suffix, trimmed model",
       {"/v1/Responses/ ", "sk-live-1", "\tvendor/model-2 "},
       R"({"input":[{"content":[{"text":"Reply with the single word: ok","type":"input_text"}],)"
       R"("role":"user"}],"model":"vendor/model-2","stream":false})"},
  };
  // White space is trimmed from the base URL, key and model. A typed "/Responses/" ending is
  // turned into a single /responses, not doubled, and a blank model falls back to the default
  // body.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MockHttpServer server(
        [](const MockRequest&) { return MockResponse::json(200, R"({"output":[]})"); });
    TestApiOptions options = c.options;
    // Leading spaces go in front of the server URL so that trimming of the base URL is exercised
    // too.
    options.base_url = "  " + server.url() + options.base_url;
    probe_responses_endpoint(*client(), options, 10s);
    ASSERT_EQ(server.request_count(), 1u);
    const MockRequest seen = server.requests()[0];
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/v1/responses");
    EXPECT_EQ(seen.header("authorization"), "Bearer sk-live-1");
    EXPECT_EQ(seen.header("content-type"), "application/json");
    EXPECT_EQ(seen.header("user-agent"), kUserAgent);
    // content-length must equal the exact body size, so any extra byte or white space in the
    // serialised JSON fails here.
    EXPECT_EQ(seen.header("content-length"), std::to_string(c.body.size()));
    EXPECT_EQ(seen.body, c.body);
  }
}

TEST(ResponsesProbe, OutcomesOfTheEndpointsAnswer) {
  MockHttpServer elsewhere(
      [](const MockRequest&) { return MockResponse::json(200, R"({"output":[]})"); });
  MockResponse redirect = MockResponse::text(307, "moved");
  redirect.headers.emplace_back("Location", elsewhere.url() + "/v1/responses");
  MockResponse never = MockResponse::json(200, R"({"output":[]})");
  never.held = true;
  MockResponse stalled = MockResponse::json(200, R"({"output":[{"type":"message"}]})");
  // Only the first 12 bytes of the body are sent before the server holds back, so the client sees
  // a status but never complete JSON before the limit.
  stalled.body_held_after = 12;
  MockResponse latin1 =
      MockResponse::text(500, "caf\xe9 cr\xe8me", "text/plain; charset=ISO-8859-1");
  // One byte more than kMaxResponseBody, so the cap is crossed by the smallest amount.
  MockResponse bottomless = MockResponse::text(200, std::string(kMaxResponseBody + 1, ' '));

  // The leading newline and ideographic space are trimmed before the cut, so the reply becomes the
  // first 80 characters of the repeated text.
  const std::string long_reply = "\n\u3000 " + repeat("日本", 50) + " \n";
  // The refusal part comes first and must be passed over in favour of the output_text part.
  const Json reply_parts = Json::array({Json{{"type", "refusal"}, {"text", "no"}},
                                        Json{{"type", "output_text"}, {"text", long_reply}}});
  // The reasoning item comes before the message, so the probe must pick the first item of type
  // message rather than the first item.
  const std::string reply_body =
      Json{{"model", "gpt-x"},
           {"output", Json::array({Json{{"type", "reasoning"}},
                                   Json{{"type", "message"}, {"content", reply_parts}}})}}
          .dump();
  // After trimming and collapsing runs of white space to one space, the text starts with "服务器 错误:
  // " (8 characters), so the 160-character cut leaves 152 copies of é.
  const std::string long_error =
      "\n  服务器 错误:\t\t" + repeat("é", 200) + "\r\n" + repeat("x", 10) + "\n";

  struct Case {
    const char* name;
    MockResponse response;
    std::chrono::milliseconds limit;
    Json expected;
  };
  // Taken together, the cases show that only the first message and its first output_text part are
  // read, and that a non-string model gives a null model. They also show that 401 and 403 get a
  // fixed text that leaves the body out. A 250 ms limit is reported as 1s, because the text rounds
  // up.
  const Case cases[] = {
      {"200 with a reply, trimmed and cut at 80 characters",
       MockResponse::json(200, reply_body),
       10s,
       {{"ok", true}, {"status", 200}, {"model", "gpt-x"}, {"reply", repeat("日本", 40)}}},
      {"200 with a reply that is not ok is still a success",
       MockResponse::json(200, R"({"model":7,"output":[{"type":"message","content":[)"
                               R"({"type":"output_text","text":"  Sure!  "}]}]})"),
       10s,
       {{"ok", true}, {"status", 200}, {"model", nullptr}, {"reply", "Sure!"}}},
      {"200 with an empty output",
       MockResponse::json(200, R"( {"output":[]} )"),
       10s,
       {{"ok", true}, {"status", 200}, {"model", nullptr}, {"reply", nullptr}}},
      {"first message without a content array; later text ignored",
       MockResponse::json(200,
                          R"({"output":[{"type":"message","content":"x"},)"
                          R"({"type":"message","content":[{"type":"output_text","text":"ok"}]}]})"),
       10s,
       {{"ok", true}, {"status", 200}, {"model", nullptr}, {"reply", nullptr}}},
      {"output_text whose text is not a string",
       MockResponse::json(
           200, R"({"output":[{"type":"message","content":[)"
                R"({"type":"output_text","text":1},{"type":"output_text","text":"ok"}]}]})"),
       10s,
       {{"ok", true}, {"status", 200}, {"model", nullptr}, {"reply", nullptr}}},
      {"201 with a non-JSON body",
       MockResponse::text(201, "<html>hello</html>"),
       10s,
       {{"ok", false},
        {"code", "invalid_responses_payload"},
        {"error", "Endpoint returned HTTP 200 but not valid JSON for the Responses API."},
        {"status", 201}}},
      {"JSON with text after the value",
       MockResponse::json(200, R"({"output":[]} {})"),
       10s,
       {{"ok", false},
        {"code", "invalid_responses_payload"},
        {"error", "Endpoint returned HTTP 200 but not valid JSON for the Responses API."},
        {"status", 200}}},
      {"an array",
       MockResponse::json(200, "[]"),
       10s,
       {{"ok", false},
        {"code", "invalid_responses_payload"},
        {"error", "Endpoint returned HTTP 200 but not a valid Responses API payload."},
        {"status", 200}}},
      {"output that is an object",
       MockResponse::json(200, R"({"output":{}})"),
       10s,
       {{"ok", false},
        {"code", "invalid_responses_payload"},
        {"error", "Endpoint returned HTTP 200 but not a valid Responses API payload."},
        {"status", 200}}},
      {"401",
       MockResponse::json(401, R"({"error":"bad key sk-secret"})"),
       10s,
       {{"ok", false},
        {"code", "authentication_failed"},
        {"error", "Authentication failed (HTTP 401) — check the API key."},
        {"status", 401}}},
      {"403 with a JSON error body that is not shown",
       MockResponse::json(403, R"({"error":{"message":"forbidden"}})"),
       10s,
       {{"ok", false},
        {"code", "authentication_failed"},
        {"error", "Authentication failed (HTTP 403) — check the API key."},
        {"status", 403}}},
      {"404",
       MockResponse::text(404, "Not Found"),
       10s,
       {{"ok", false},
        {"code", "responses_not_found"},
        {"error",
         "Endpoint responded with HTTP 404 — check the URL (the /responses path was not found)."},
        {"status", 404}}},
      {"500 with a long multibyte body cut at 160 characters",
       MockResponse::text(500, long_error, "text/plain; charset=utf-8"),
       10s,
       {{"ok", false},
        {"code", "endpoint_error"},
        {"error", "Endpoint returned HTTP 500: 服务器 错误: " + repeat("é", 152)},
        {"status", 500}}},
      {"500 with two words among white space",
       MockResponse::text(500, " \n upstream \r\n\t  failed \n"),
       10s,
       {{"ok", false},
        {"code", "endpoint_error"},
        {"error", "Endpoint returned HTTP 500: upstream failed"},
        {"status", 500}}},
      {"500 decoded by its charset",
       latin1,
       10s,
       {{"ok", false},
        {"code", "endpoint_error"},
        {"error", "Endpoint returned HTTP 500: café crème"},
        {"status", 500}}},
      {"502 with an empty body",
       MockResponse::text(502, ""),
       10s,
       {{"ok", false},
        {"code", "endpoint_error"},
        {"error", "Endpoint returned HTTP 502"},
        {"status", 502}}},
      {"307 to another port is not followed",
       redirect,
       10s,
       {{"ok", false},
        {"code", "endpoint_error"},
        {"error", "Endpoint returned HTTP 307: moved"},
        {"status", 307}}},
      {"accepts and never answers",
       never,
       250ms,
       {{"ok", false},
        {"code", "unreachable"},
        {"error", "Cannot reach endpoint: request timed out after 1s"}}},
      {"stalls mid-body until the limit",
       stalled,
       2s,
       {{"ok", false},
        {"code", "invalid_responses_payload"},
        {"error", "Endpoint returned HTTP 200 but not valid JSON for the Responses API."},
        {"status", 200}}},
      {"a body beyond the size cap counts as empty",
       bottomless,
       30s,
       {{"ok", false},
        {"code", "invalid_responses_payload"},
        {"error", "Endpoint returned HTTP 200 but not valid JSON for the Responses API."},
        {"status", 200}}},
  };
  // Every case must send exactly one request to the /responses path.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler captures the case by reference; the server lives only within this iteration.
    MockHttpServer server([&](const MockRequest&) { return c.response; });
    const ProbeResult result =
        probe_responses_endpoint(*client(), {server.url() + "/v1", "sk-test", ""}, c.limit);
    EXPECT_EQ(probe_result_to_value(result), c.expected);
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/v1/responses");
  }
  // Shows that the 307 was reported rather than followed.
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST(ResponsesProbe, DecidedBeforeAnythingIsSent) {
  MockHttpServer server([](const MockRequest&) { return MockResponse::json(200, "{}"); });
  const std::string url = server.url() + "/v1";
  const Json invalid_url = {
      {"ok", false},
      {"code", "invalid_url"},
      {"error", "Enter a full endpoint URL such as https://api.example.com/v1"}};
  const Json missing_key = {
      {"ok", false}, {"code", "missing_key"}, {"error", "Enter the API key first."}};
  const Json native = {{"ok", false},
                       {"code", "unsupported_anthropic_protocol"},
                       {"error",
                        "Native Anthropic Messages endpoints are not supported by Codex. Use a "
                        "Responses-compatible Claude gateway endpoint."},
                       {"fatal", true}};
  // Builds the refusal for a key or model holding a control character; its text states that
  // nothing was sent.
  const auto control = [](const char* what) {
    return Json{{"ok", false},
                {"code", "unreachable"},
                {"error", std::string("Cannot reach endpoint: the ") + what +
                              " contains a control character (such as a line break); nothing "
                              "was sent."}};
  };
  struct Case {
    const char* name;
    TestApiOptions options;
    Json expected;
  };
  // The URL is checked first, so even an empty key gives invalid_url, and a scheme in capitals is
  // refused. The native host is matched regardless of case and before the key is looked at, so
  // only the later cases reach missing_key or the control-character refusals. Only the native
  // refusal carries fatal.
  const Case cases[] = {
      {"nothing at all", {}, invalid_url},
      {"no scheme, empty key", {"api.example.org/v1", "", ""}, invalid_url},
      {"upper-case scheme", {"HTTPS://api.example.org", "sk", ""}, invalid_url},
      {"native host, empty key", {"https://API.anthropic.com/v1/responses", "", ""}, native},
      {"blank key", {url, " \t\u3000", ""}, missing_key},
      {"key with CR LF", {url, "sk-a\r\nX-Injected: 1", ""}, control("API key")},
      {"key with NUL", {url, std::string("sk-a\0b", 6), ""}, control("API key")},
      {"model with a line feed", {url, "sk-a", "gpt\nx"}, control("model")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(probe_result_to_value(probe_responses_endpoint(*client(), c.options, 10s)),
              c.expected);
  }
  // None of these inputs may reach the server.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(ResponsesProbe, NoConnectionIsUnreachableWithTheClientsText) {
  // closed_loopback_port gives a port where nothing accepts, so the connection fails before any
  // HTTP status exists.
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/v1";
  const ProbeResult result = probe_responses_endpoint(*client(), {url, "sk", ""}, 10s);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.code, "unreachable");
  // No status is set because no answer arrived; the text after the prefix comes from the client's
  // own error.
  EXPECT_FALSE(result.status.has_value());
  EXPECT_EQ(result.error.rfind("Cannot reach endpoint: ", 0), 0u) << result.error;
  EXPECT_GT(result.error.size(), std::string("Cannot reach endpoint: ").size());
}

TEST(ResponsesProbe, TimeoutTextNamesTheLimitInWholeSecondsRoundedUp) {
  // The limit is rounded up to whole seconds: 1 ms and 1000 ms give 1s, 1001 ms gives 2s and 2500
  // ms gives 3s.
  const std::pair<std::chrono::milliseconds, const char*> cases[] = {
      {45000ms, "request timed out after 45s"}, {1ms, "request timed out after 1s"},
      {1000ms, "request timed out after 1s"},   {1001ms, "request timed out after 2s"},
      {2500ms, "request timed out after 3s"},
  };
  for (const auto& [limit, text] : cases) EXPECT_EQ(probe_timeout_text(limit), text);
}

}  // namespace
}  // namespace trellick
