#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "core/answers/answers.h"
#include "core/commands/command_handlers.h"
#include "core/http/url_query.h"

namespace trellick {

namespace {

constexpr const char* kNotWebUrl = "The link is not a valid web URL.";

// URL parsers drop leading and trailing C0 controls and spaces.
std::string_view strip_c0_and_space(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  return text;
}

// The text a web browser's URL parser would give: scheme and host lower-case,
// dot segments resolved, the default port dropped, an empty path as "/".
// Escapes in the path stay as written: "report%2F2024.pdf" is another
// resource than "report/2024.pdf".
std::string web_url_text(boost::urls::url& link) {
  link.normalize_scheme();
  link.normalize_authority();
  const bool https = link.scheme() == "https";
  if (link.has_port() && (link.port().empty() || link.port_number() == (https ? 443 : 80))) {
    link.remove_port();
  }
  std::string text(link.scheme());
  text.append("://").append(link.encoded_authority());
  text.append(resolve_dot_segments(link.encoded_path()));
  if (link.has_query()) text.append("?").append(link.encoded_query());
  if (link.has_fragment()) text.append("#").append(link.encoded_fragment());
  return text;
}

}  // namespace

Status open_external_url(AppState& state, const std::string& url) {
  auto parsed = boost::urls::parse_uri(strip_c0_and_space(url));
  if (!parsed) return make_error(kNotWebUrl);
  boost::urls::url link(*parsed);
  link.normalize_scheme();
  if (link.scheme() != "http" && link.scheme() != "https") return make_error(kNotWebUrl);
  // A web link always names a host; "https:foo" has none to open.
  if (!link.has_authority() || link.encoded_host().empty()) return make_error(kNotWebUrl);
  if (!state.opener) return make_error("No system opener is available.");
  return state.opener->open_url(web_url_text(link));
}

Json cmd_open_codex_download(AppState& state) {
  Status opened = open_external_url(state, state.settings.codex_download_url);
  if (!opened) return error_response("Could not open Codex download: " + opened.error());
  Json answer = Json::object();
  answer["ok"] = true;
  answer["platform"] = "darwin";
  return answer;
}

Json cmd_open_announcement_url(AppState& state, const std::string& url) {
  Status opened = open_external_url(state, url);
  if (!opened) return error_response(opened.error());
  Json answer = Json::object();
  answer["ok"] = true;
  return answer;
}

Json cmd_login_cancel(AppState& state) {
  Json answer = Json::object();
  answer["ok"] = false;
  std::lock_guard<std::mutex> hold(state.login_mutex);
  // The slot is emptied only by the sign-in itself when it ends.
  if (state.login && state.login->receivers.load() > 0) {
    state.login->fire();
    answer["ok"] = true;
  } else if (state.login_calls_waiting > state.login_cancels_early) {
    // A sign-in called just before, whose task has not started yet: it ends
    // as cancelled as soon as it does.
    ++state.login_cancels_early;
    answer["ok"] = true;
  }
  return answer;
}

}  // namespace trellick
