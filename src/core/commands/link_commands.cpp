#include "core/answers/answers.h"
#include "core/commands/command_handlers.h"
#include "core/http/web_link.h"

namespace trellick {

Status open_external_url(AppState& state, const std::string& url) {
  Result<std::string> link = web_link_text(url);
  if (!link) return std::move(link).take_error();
  if (!state.opener) return make_error("No system opener is available.");
  return state.opener->open_url(*link);
}

Json cmd_open_codex_download(AppState& state) {
  Result<std::string> link = web_link_text(state.settings.codex_download_url);
  if (!link) return error_response("Could not open Codex download: " + link.error());
  Status opened = state.opener ? state.opener->open_url(*link)
                               : Status(make_error("No system opener is available."));
  if (!opened) {
    // Without a browser the user can still take the link elsewhere.
    Json answer = error_response("Could not open Codex download: " + opened.error());
    answer["url"] = *link;
    return answer;
  }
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
