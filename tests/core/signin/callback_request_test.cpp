// The sign-in listener's answer to one connection, from the bytes read to
// the exact bytes written back and what the waiting sign-in does next.

#include "core/signin/callback_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trellick {
namespace {

using Kind = CallbackOutcome::Kind;

// The state the handler is told to expect. Cases append to it, replace it or drop its last
// character to make mismatches; it is 43 characters long.
constexpr char kState[] = "Zm9yIHRoZSBzaWduLWluIG9ubHk_expected-state0";

// Builds the exact bytes the handler must write: the status line, then Content-Type with a utf-8
// charset, Content-Length as the body's byte count and Connection: close, then a blank line and
// the body.
std::string response(const std::string& status, const std::string& type, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
         "; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}
std::string plain(const std::string& status, const std::string& body) {
  return response(status, "text/plain", body);
}
std::string html(const std::string& status, const std::string& body) {
  return response(status, "text/html", body);
}
// A complete GET head ending in a blank line. The Host port matches the 1455 that the test passes
// to the handler.
std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: localhost:1455\r\nAccept: text/html\r\n\r\n";
}
std::string callback(const std::string& query) {
  return get("/auth/callback?" + query);
}
// A read that ended with bytes in hand. The third field is the error text, which only the kFailed
// read below fills.
CallbackRead data(std::string bytes) {
  return CallbackRead{CallbackRead::Kind::kData, std::move(bytes), ""};
}

// A request line of exactly `size` bytes whose state is its last part.
std::string request_of_size(size_t size) {
  // Worked sizes: the head is 33 bytes and the tail is 7 plus the 43-byte state, 50 in all. So
  // 16384 takes 16301 padding bytes. A size under 83 would make the subtraction wrap.
  const std::string head = "GET /auth/callback?code=long&pad=";
  const std::string tail = std::string("&state=") + kState;
  // The result is a request line alone, with no line end, so the state runs to the very last byte.
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// A callback of another sign-in (or of none) is answered and leaves this
// one waiting: only the real callback may end it.
const std::string kMismatchPage =
    "<h2>State mismatch</h2><p>Restart the sign-in from Trellick.</p>";

// One row of the table. The response is nullopt when the handler writes nothing and keeps the
// connection. `exchanged` lists the codes the exchange stub received, in order.
struct Case {
  const char* name;
  CallbackRead read;
  std::optional<std::string> response;  // nothing: the connection is kept
  Kind outcome;
  std::string error;
  std::vector<std::string> exchanged;  // codes handed to the exchange
};

// Each row goes through handle_login_callback with the expected state, port 1455 and a stub
// exchange. The row's response bytes, outcome kind, error text and exchanged codes must all match.
TEST(CallbackRequest, RequestBytesGiveTheExactResponseAndOutcome) {
  const std::string S = kState;
  // The last two rows bound the read size. At 16385 bytes the final byte is dropped, so the state
  // loses its last character, the mismatch page is sent, and no code is exchanged. Where state
  // appears twice, the last value is compared.
  const Case cases[] = {
      {"POST with a valid code and state",
       data("POST /auth/callback?code=c&state=" + S + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n"),
       plain("400 Bad Request", "Invalid login callback method."),
       Kind::kKeepWaiting,
       "",
       {}},
      {"only the first two letters arrived",
       data("GE"),
       plain("400 Bad Request", "Invalid login callback method."),
       Kind::kKeepWaiting,
       "",
       {}},
      {"silent connection",
       CallbackRead{CallbackRead::Kind::kTimedOut, "", ""},
       plain("400 Bad Request", "Login callback timed out."),
       Kind::kKeepWaiting,
       "",
       {}},
      {"read failed",
       CallbackRead{CallbackRead::Kind::kFailed, "", "Connection reset by peer (os error 104)"},
       plain("400 Bad Request", "Connection reset by peer (os error 104)"),
       Kind::kKeepWaiting,
       "",
       {}},
      {"nothing before the peer closed",
       data(""),
       plain("400 Bad Request", "Invalid login callback."),
       Kind::kKeepWaiting,
       "",
       {}},
      {"empty first line",
       data("\r\nGET /cancel HTTP/1.1\r\n\r\n"),
       plain("400 Bad Request", "Invalid login callback method."),
       Kind::kKeepWaiting,
       "",
       {}},
      {"method in lower case",
       data(get("/cancel").replace(0, 3, "get")),
       plain("400 Bad Request", "Invalid login callback method."),
       Kind::kKeepWaiting,
       "",
       {}},
      {"no target",
       data("GET\r\n\r\n"),
       plain("400 Bad Request", "Invalid login callback path."),
       Kind::kKeepWaiting,
       "",
       {}},
      {"target that forms no URL",
       data(get("*")),
       plain("400 Bad Request", "Invalid callback URL."),
       Kind::kKeepWaiting,
       "",
       {}},
      {"favicon",
       data(get("/favicon.ico")),
       plain("404 Not Found", "Not found."),
       Kind::kKeepWaiting,
       "",
       {}},
      {"callback path with a trailing slash",
       data(get("/auth/callback/?code=c&state=" + S)),
       plain("404 Not Found", "Not found."),
       Kind::kKeepWaiting,
       "",
       {}},
      {"callback path in capitals",
       data(get("/AUTH/CALLBACK?code=c&state=" + S)),
       plain("404 Not Found", "Not found."),
       Kind::kKeepWaiting,
       "",
       {}},
      {"cancel",
       data(get("/cancel")),
       plain("200 OK", "Login cancelled."),
       Kind::kCancelled,
       "",
       {}},
      {"dot segments resolve to cancel",
       data(get("/auth/../cancel")),
       plain("200 OK", "Login cancelled."),
       Kind::kCancelled,
       "",
       {}},
      {"escaped dot segments resolve too",
       data(get("/auth/%2e%2E/cancel?x=1")),
       plain("200 OK", "Login cancelled."),
       Kind::kCancelled,
       "",
       {}},
      {"tab and ideographic space separate like blanks",
       data("GET\t\xE3\x80\x80/cancel\tHTTP/1.1\n\n"),
       plain("200 OK", "Login cancelled."),
       Kind::kCancelled,
       "",
       {}},
      {"state given twice: the last one counts",
       data(callback("state=wrong&code=c1&state=" + S)),
       std::nullopt,
       Kind::kTokens,
       "",
       {"c1"}},
      {"state given twice, last one wrong",
       data(callback("state=" + S + "&code=c1&state=wrong")),
       html("400 Bad Request", kMismatchPage),
       Kind::kKeepWaiting,
       "",
       {}},
      {"wrong state with a code: no exchange",
       data(callback("code=c2&state=" + S + "x")),
       html("400 Bad Request", kMismatchPage),
       Kind::kKeepWaiting,
       "",
       {}},
      {"missing state with a code: no exchange",
       data(callback("code=c3")),
       html("400 Bad Request", kMismatchPage),
       Kind::kKeepWaiting,
       "",
       {}},
      {"access denied with markup in the description",
       data(callback("error=access_denied&error_description=%3Cb%3EDenied%3C%2Fb%3E+%26+%22gone%22"
                     "&state=" +
                     S)),
       html("400 Bad Request",
            "<h2>Sign-in failed</h2><p>&lt;b&gt;Denied&lt;/b&gt; &amp; &quot;gone&quot;</p>"),
       Kind::kFailed,
       "Sign-in failed: <b>Denied</b> & \"gone\"",
       {}},
      {"access denied without a description",
       data(callback("state=" + S + "&error=access_denied")),
       html("400 Bad Request", "<h2>Sign-in failed</h2><p>access_denied</p>"),
       Kind::kFailed,
       "Sign-in failed: access_denied",
       {}},
      {"an empty description still wins over error",
       data(callback("error=access_denied&error_description=&state=" + S)),
       html("400 Bad Request", "<h2>Sign-in failed</h2><p></p>"),
       Kind::kFailed,
       "Sign-in failed: ",
       {}},
      {"neither code nor error",
       data(callback("state=" + S)),
       html("400 Bad Request", "<h2>Sign-in failed</h2><p>missing authorization code</p>"),
       Kind::kFailed,
       "Sign-in failed: missing authorization code",
       {}},
      {"an empty code is still exchanged",
       data(callback("code=&state=" + S)),
       std::nullopt,
       Kind::kTokens,
       "",
       {""}},
      {"the code is form-decoded",
       data(callback("code=a%2Bb+c%zz&state=" + S + "#ignored")),
       std::nullopt,
       Kind::kTokens,
       "",
       {"a+b c%zz"}},
      {"exchange failure is escaped in the page",
       data(callback("code=refused&state=" + S)),
       html("500 Internal Server Error",
            "<h2>Sign-in failed</h2><p>Token exchange failed (HTTP 400): bad &lt;code&gt;</p>"),
       Kind::kFailed,
       "Token exchange failed (HTTP 400): bad <code>",
       {"refused"}},
      {"request of 16,384 bytes is read whole",
       data(request_of_size(16384)),
       std::nullopt,
       Kind::kTokens,
       "",
       {"long"}},
      {"request of 16,385 bytes is cut: its state loses a character",
       data(request_of_size(16385)),
       html("400 Bad Request", kMismatchPage),
       Kind::kKeepWaiting,
       "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Collects every code in call order, so rows with a wrong or missing state can prove the
    // exchange never ran.
    std::vector<std::string> exchanged;
    const CallbackReply reply =
        handle_login_callback(c.read, kState, 1455, [&](const std::string& code) {
          exchanged.push_back(code);
          if (code == "refused") {
            return Result<ExchangedTokens>(
                make_error("Token exchange failed (HTTP 400): bad <code>"));
          }
          return Result<ExchangedTokens>(ExchangedTokens{"id-" + code, "access-" + code, ""});
        });
    // In every kTokens row here the expected response is nullopt, so the handler itself writes no
    // page for them.
    EXPECT_EQ(reply.response, c.response);
    EXPECT_EQ(reply.outcome.kind, c.outcome);
    EXPECT_EQ(reply.outcome.error, c.error);
    EXPECT_EQ(exchanged, c.exchanged);
    // The tokens must be the stub's: for example, code "c1" gives id token "id-c1". at(0) throws
    // if no code was exchanged.
    if (c.outcome == Kind::kTokens) {
      EXPECT_EQ(reply.outcome.tokens.id_token, "id-" + c.exchanged.at(0));
    }
  }
}

TEST(CallbackRequest, ResponseBytesCarryNothingButTheirThreeHeaders) {
  // "Not found." is 10 bytes, hence Content-Length: 10. The check mark that follows is one
  // character but three UTF-8 bytes, so it must give 3.
  EXPECT_EQ(http_response_bytes("404 Not Found", "text/plain; charset=utf-8", "Not found."),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 10\r\nConnection: close\r\n\r\nNot found.");
  // The length counts bytes, not characters.
  EXPECT_NE(http_response_bytes("200 OK", "t", "\xE2\x9C\x93").find("Content-Length: 3\r\n"),
            std::string::npos);
}

// The page is compared line by line to the exact text, with its inline style and the numeric
// entity for the check mark.
TEST(CallbackRequest, SuccessPageIsFourLinesWithItsStyleAndCheckMark) {
  const std::string page = sign_in_success_page();
  std::vector<std::string> lines;
  size_t start = 0;
  // Splits on '\n' only. The piece after the last newline is pushed afterwards, so a page ending
  // in a newline would add an empty fifth line and fail the size check.
  for (size_t nl; (nl = page.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(page.substr(start, nl - start));
  }
  lines.push_back(page.substr(start));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "<!DOCTYPE html>");
  EXPECT_EQ(lines[1], "<html><head><meta charset=\"utf-8\"><title>Trellick</title>");
  EXPECT_EQ(lines[2],
            "<style>body{font-family:-apple-system,system-ui,sans-serif;background:#0d1017;"
            "color:#e6e9ef;display:flex;align-items:center;justify-content:center;height:100vh;"
            "margin:0}.card{text-align:center}.check{font-size:42px;color:#4ade80}"
            "p{color:#9aa3b2}</style></head>");
  EXPECT_EQ(lines[3],
            "<body><div class=\"card\"><div class=\"check\">&#10003;</div><h2>Sign-in "
            "complete</h2><p>You can close this tab and return to Trellick.</p></div></body>"
            "</html>");
}

// The ampersand must be replaced first; otherwise the '&' of an already produced "&lt;" would be
// escaped again. The second check shows that existing entities in the input are escaped as text.
// Non-ASCII bytes pass through unchanged.
TEST(CallbackRequest, HtmlEscapeReplacesTheAmpersandFirst) {
  EXPECT_EQ(html_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
  EXPECT_EQ(html_escape("&lt;"), "&amp;lt;");
  EXPECT_EQ(html_escape("plain \xC3\xA9"), "plain \xC3\xA9");
}

TEST(CallbackRequest, QueryMapDecodesFormPairsAndKeepsTheLastValue) {
  // Worked: the empty piece between "&&" is skipped, "b" without '=' maps to "", the repeated "a"
  // keeps 2, '+' becomes a space, %21 becomes '!', and the invalid byte %FF becomes the three
  // bytes of U+FFFD.
  const QueryMap map = parse_query_map("a=1&&b&a=2&c=x+y%21&d=%FF");
  EXPECT_EQ(map, (QueryMap{{"a", "2"}, {"b", ""}, {"c", "x y!"}, {"d", "\xEF\xBF\xBD"}}));
  // query_param tells an empty value (b) apart from an absent key (z).
  EXPECT_EQ(query_param(map, "b"), "");
  EXPECT_EQ(query_param(map, "z"), std::nullopt);
  // callback_error_param prefers a present description, even an empty one, over error, and gives
  // nullopt when both are missing.
  EXPECT_EQ(callback_error_param(std::nullopt, {{"error", "e"}}), "e");
  EXPECT_EQ(callback_error_param(std::string("d"), {{"error", "e"}}), "d");
  EXPECT_EQ(callback_error_param(std::nullopt, {}), std::nullopt);
}

}  // namespace
}  // namespace trellick
