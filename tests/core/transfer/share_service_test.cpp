/*
 * Checks the share service helpers: pulling a share id out of pasted text, trimming the configured
 * API base, building the upload request body, and the upload and download calls made against a
 * local mock HTTP server. Each upload and download case starts a fresh server that serves one
 * canned response. The test then checks both the outcome Json and the single request that server
 * received. Redirect cases point at a second server, which must end with no requests at all.
 * Unreachable ports and unusable bases check that transport errors come back behind a fixed
 * message prefix.
 */
#include "core/transfer/share_service.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/util/version.h"
#include "support/mock_http_server.h"

namespace trellick {
namespace {

using testing::MockHttpServer;
using testing::MockRequest;
using testing::MockResponse;

// Lowercase form of the id that every accepted case must yield. Its third group starts with 4 and
// its fourth with a, which are the version and variant that the extraction cases accept.
constexpr char kId[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void, so a failed construction is recorded and the test carries on.
std::shared_ptr<HttpClient> client() {
  auto made = make_http_client();
  EXPECT_TRUE(made.ok());
  return made.value();
}

// Accepted forms include surrounding whitespace, uppercase input (always returned lowercased), any
// host, a query suffix, the /v1/shares/ path, and a second id later in the path, where the first
// id wins. Refused forms include an id cut to 35 characters and an id followed directly by another
// character.
TEST(ShareIdFromLinkTest, FirstVersionFourIdOfALinkOrABareId) {
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {kId, kId},
      {std::string("  \t") + kId + "\n ", kId},
      {upper, kId},
      {"https://share.trellick.app/share/" + upper, kId},
      {"https://elsewhere.example/share/" + std::string(kId) + "?from=mail", kId},
      {"http://127.0.0.1:8080/v1/shares/" + std::string(kId) + "/export", kId},
      {"https://share.trellick.app/share/" + std::string(kId) +
           "/then-9b2d3e4f-1a2b-4c3d-8e4f-0a1b2c3d4e5f",
       kId},
      {"https://share.trellick.app/share/" + upper.substr(0, 35), std::nullopt},
      // The marker paths are case-sensitive, and the id alone means alone.
      {"https://share.trellick.app/SHARE/" + std::string(kId), std::nullopt},
      {"https://share.trellick.app/?share=" + std::string(kId), std::nullopt},
      {std::string(kId) + "x", std::nullopt},
      // Version 1 and version 5 ids, and a variant outside 8, 9, a, b.
      {"https://share.trellick.app/share/6ba7b810-9dad-11d1-80b4-00c04fd430c8", std::nullopt},
      {"https://share.trellick.app/share/886313e1-3b8a-5372-9b90-0c9aee199e5d", std::nullopt},
      {"https://share.trellick.app/share/0f8fad5b-d9cb-469f-c165-70867728950e", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"/share/", std::nullopt},
  };
  // Each pair gives the input text and either the expected id or nullopt for a refusal.
  for (const auto& [link, id] : cases) {
    SCOPED_TRACE(link);
    Result<std::string> got = share_id_from_link(link);
    if (id) {
      // ASSERT ends the whole test at the first wrong case, so value() is never read from an error
      // result.
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(got.value(), *id);
    } else {
      // Every refusal uses the same message, whatever the reason for it.
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), "Invalid share link.");
    }
  }
}

// Puts 4 MiB of dashes between the marker path and the id, and the id is still found. The same
// noise with no id in it is refused.
TEST(ShareIdFromLinkTest, AVeryLongPastedTextIsScannedWithoutTrouble) {
  const std::string noise(4 * 1024 * 1024, '-');
  EXPECT_EQ(share_id_from_link("/share/" + noise + kId).value(), kId);
  EXPECT_FALSE(share_id_from_link(noise).ok());
}

// The base comes from the settings (TRELLICK_SHARE_API_BASE or the built-in
// one, see settings_test.cpp), used as it is but for its trailing slashes.
TEST(ShareApiBaseTest, TheConfiguredBaseWithoutTrailingSlashes) {
  // Only trailing slashes are removed; anything else is kept as it is, even text that is no URL.
  // For example, "/" becomes the empty string.
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:5000//", "http://127.0.0.1:5000"},
      {"https://configured.example///", "https://configured.example"},
      {"not a url/", "not a url"},
      {"https://share.test/base/", "https://share.test/base"},
      {"/", ""},
      {"", ""},
  };
  for (const auto& [configured, base] : cases) {
    SCOPED_TRACE(configured);
    EXPECT_EQ(share_api_base(configured), base);
  }
}

// The lifetime defaults to 7 unless ttlDays is a non-negative integer. A float equal to 30.0, a
// negative number, a fraction and text all fall back to 7, while zero and the largest unsigned
// value are kept. A plain text option produces no note. A note of any Json type is copied
// unchanged.
TEST(ShareUploadRequestTest, NoteAndLifetimeFromTheOptions) {
  const Json document = {{"type", "trellick-accounts"}};
  struct Case {
    const char* name;
    std::optional<Json> opts;
    Json note;
    Json ttl_days;
  };
  const Case cases[] = {
      {"no options", std::nullopt, nullptr, 7},
      {"a text option names only the account", Json("user::acct"), nullptr, 7},
      {"30 days", Json{{"ttlDays", 30}}, nullptr, 30},
      {"zero days", Json{{"ttlDays", 0}}, nullptr, 0},
      {"no upper bound", Json{{"ttlDays", 18446744073709551615ull}}, nullptr,
       18446744073709551615ull},
      {"negative", Json{{"ttlDays", -1}}, nullptr, 7},
      {"fraction", Json{{"ttlDays", 2.5}}, nullptr, 7},
      {"whole float", Json{{"ttlDays", 30.0}}, nullptr, 7},
      {"text", Json{{"ttlDays", "30"}}, nullptr, 7},
      {"note text", Json{{"note", "Team backup"}, {"ttlDays", 7}}, "Team backup", 7},
      {"note null", Json{{"note", nullptr}}, nullptr, 7},
      {"note of another type passes unchanged", Json{{"note", {{"x", 1}}}}, Json{{"x", 1}}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The request always has these five members, with the document under "export" and the app
    // version taken from kAppVersion.
    const Json request = share_upload_request(document, c.opts);
    EXPECT_EQ(request, Json({{"export", document},
                             {"exported_by_app", "trellick-desktop"},
                             {"exported_by_version", kAppVersion},
                             {"note", c.note},
                             {"ttl_days", c.ttl_days}}));
  }
}

// One canned server response and the Json outcome that upload_share must return for it.
struct UploadCase {
  const char* name;
  MockResponse response;
  Json outcome;
};

// Error returned for any 2xx reply that lacks a non-blank text share_url.
constexpr char kNoLink[] = "Share upload failed: the share service answered without a link.";

// Success depends only on share_url being non-blank text; the exact 2xx code does not matter.
// import_url and expires_at are copied whatever their type, missing ones become null, and extra
// members are dropped. On failure a text "error" member is used verbatim, even when empty;
// otherwise the message names the HTTP status.
TEST(UploadShareTest, AnswersByStatusAndBody) {
  // A redirect would carry the credentials to this other server.
  MockHttpServer elsewhere([](const MockRequest&) { return MockResponse::json(201, "{}"); });
  // A 307 tells a client to repeat the same POST with the same body, so following it would send
  // the upload to the second server.
  MockResponse redirect = MockResponse::text(307, "");
  redirect.headers.emplace_back("Location", elsewhere.url() + "/v1/shares");
  const UploadCase cases[] = {
      {"201 with the links",
       MockResponse::json(201, R"({"share_url":"https://s.example/share/x","import_url":)"
                               R"("https://s.example/v1/shares/x/export","expires_at":)"
                               R"("2026-03-21T00:00:00Z","extra":1})"),
       {{"ok", true},
        {"share_url", "https://s.example/share/x"},
        {"import_url", "https://s.example/v1/shares/x/export"},
        {"expires_at", "2026-03-21T00:00:00Z"}}},
      {"the other members may be missing or of any type",
       MockResponse::json(200, R"({"share_url":"https://s.example/share/y","import_url":5})"),
       {{"ok", true},
        {"share_url", "https://s.example/share/y"},
        {"import_url", 5},
        {"expires_at", nullptr}}},
      // A 2xx without a link is no share, whatever its status says.
      {"200 with an HTML body",
       MockResponse::text(200, "<html>ok</html>", "text/html"),
       {{"ok", false}, {"error", kNoLink}}},
      {"200 with an empty object",
       MockResponse::json(200, "{}"),
       {{"ok", false}, {"error", kNoLink}}},
      {"a link that is no text",
       MockResponse::json(200, R"({"share_url":5})"),
       {{"ok", false}, {"error", kNoLink}}},
      {"a blank link",
       MockResponse::json(201, R"({"share_url":"  ","expires_at":"x"})"),
       {{"ok", false}, {"error", kNoLink}}},
      {"204 without a body", MockResponse::text(204, ""), {{"ok", false}, {"error", kNoLink}}},
      {"400 with the service's text",
       MockResponse::json(400, R"({"error":"Export too large"})"),
       {{"ok", false}, {"error", "Export too large"}}},
      {"an empty error text is used as it is",
       MockResponse::json(422, R"({"error":""})"),
       {{"ok", false}, {"error", ""}}},
      {"500 without JSON",
       MockResponse::text(500, "oops"),
       {{"ok", false}, {"error", "Share upload failed (HTTP 500)."}}},
      {"error member that is no text",
       MockResponse::json(502, R"({"error":{"code":1}})"),
       {{"ok", false}, {"error", "Share upload failed (HTTP 502)."}}},
      {"a redirect is not followed",
       redirect,
       {{"ok", false}, {"error", "Share upload failed (HTTP 307)."}}},
  };
  for (const UploadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets its own server, so request_count reflects this case alone. The lambda
    // captures c by reference, and the cases array outlives the server.
    MockHttpServer server([&c](const MockRequest&) { return c.response; });
    const std::string body = R"({"export":{},"note":null})";
    EXPECT_EQ(upload_share(*client(), server.url(), body), c.outcome);
    // Exactly one request shows there was no retry and no redirect to this same server.
    ASSERT_EQ(server.request_count(), 1u);
    const MockRequest seen = server.requests()[0];
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/v1/shares");
    EXPECT_EQ(seen.header("content-type"), "application/json");
    EXPECT_EQ(seen.body, body);
  }
  // Checked after all cases: the redirect target never received the upload.
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

// A connection to a closed port fails inside the client. Its wording depends on the client, so
// only the prefix is checked.
TEST(UploadShareTest, NoResponseIsAnUploadFailureWithTheClientsText) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_loopback_port());
  const Json outcome = upload_share(*client(), closed, "{}");
  EXPECT_EQ(outcome["ok"], false);
  EXPECT_EQ(outcome["error"].get<std::string>().rfind("Share upload failed: ", 0), 0u);
  // An empty base leaves a bare path, which is no URL.
  EXPECT_EQ(upload_share(*client(), "", "{}"),
            Json({{"ok", false}, {"error", "Share upload failed: invalid URL"}}));
  // The client refuses non-HTTP schemes before any request is sent, and its text follows the same
  // prefix.
  EXPECT_EQ(upload_share(*client(), "file:///etc", "{}"),
            Json({{"ok", false}, {"error", "Share upload failed: URL scheme is not supported"}}));
}

// One canned response and the download error it must produce.
struct DownloadCase {
  const char* name;
  MockResponse response;
  std::string error;  // "" for success
};

// 404 and 410 have their own messages, and any other non-2xx reply names its status. A 2xx body
// must be UTF-8, no larger than 16 MiB, and parse as Json within the depth limit. A 204 with no
// body fails as a parse error rather than a status error.
TEST(DownloadShareTest, AnswersByStatusAndBody) {
  MockHttpServer elsewhere([](const MockRequest&) {
    return MockResponse::json(200, R"({"type":"trellick-accounts"})");
  });
  MockResponse redirect = MockResponse::text(301, "");
  redirect.headers.emplace_back("Location", elsewhere.url() + "/export");
  // Seventeen MiB of spaces inside brackets is valid Json, so the refusal comes from the size cap
  // alone.
  MockResponse huge = MockResponse::json(200, "[" + std::string(17 * 1024 * 1024, ' ') + "]");
  const DownloadCase cases[] = {
      {"404", MockResponse::json(404, R"({"error":"gone"})"), "Share not found."},
      {"410", MockResponse::text(410, ""), "Share link has expired."},
      {"500", MockResponse::text(500, "oops"), "Failed to download share (HTTP 500)."},
      {"403", MockResponse::text(403, ""), "Failed to download share (HTTP 403)."},
      {"a redirect is not followed", redirect, "Failed to download share (HTTP 301)."},
      {"HTML instead of JSON", MockResponse::text(200, "<!doctype html>", "text/html"),
       "Invalid share payload: parse error at line 1, column 1: syntax error while parsing value "
       "- invalid literal; last read: '<'"},
      {"over the 16 MiB cap", huge, "Invalid share payload: response body is larger than 16 MiB"},
      {"100,000 levels deep",
       MockResponse::json(200, std::string(100000, '[') + std::string(100000, ']')),
       "Invalid share payload: recursion limit exceeded at line 1, column 128"},
      {"a document", MockResponse::json(200, R"({"type":"trellick-accounts"})"), ""},
      // A file with these bytes is refused too; nothing is imported altered.
      {"a Latin-1 byte in a UTF-8 body",
       MockResponse::json(200, "{\"type\":\"trellick-accounts\",\"alias\":\"caf\xE9\"}"),
       "Invalid share payload: the share is not valid UTF-8 text"},
      {"204 without a body", MockResponse::text(204, ""),
       "Invalid share payload: parse error at line 1, column 1: syntax error while parsing value "
       "- unexpected end of input; expected '[', '{', or a literal"},
  };
  for (const DownloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    MockHttpServer server([&c](const MockRequest&) { return c.response; });
    const Json outcome = download_share(*client(), server.url(), kId);
    if (c.error.empty()) {
      EXPECT_EQ(outcome, Json({{"ok", true}, {"payload", {{"type", "trellick-accounts"}}}}));
    } else {
      EXPECT_EQ(outcome, Json({{"ok", false}, {"error", c.error}}));
    }
    ASSERT_EQ(server.request_count(), 1u);
    const MockRequest seen = server.requests()[0];
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, std::string("/v1/shares/") + kId + "/export");
    // A download sends neither credentials nor cookies.
    EXPECT_EQ(seen.header("authorization"), std::nullopt);
    EXPECT_EQ(seen.header("cookie"), std::nullopt);
  }
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

// As with uploads, only the message prefix is fixed, because the rest comes from the client.
TEST(DownloadShareTest, NoResponseIsADownloadFailure) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_loopback_port());
  const Json outcome = download_share(*client(), closed, kId);
  EXPECT_EQ(outcome["ok"], false);
  EXPECT_EQ(outcome["error"].get<std::string>().rfind("Failed to download share: ", 0), 0u);
}

}  // namespace
}  // namespace trellick
