#pragma once
// The bodies of the commands that the dispatcher's own subsystem answers,
// and of those not built yet. The usage commands and get_announcements are
// declared by their own folders. Each answers one JSON value (those that
// carry the registry as written text) and never throws for its own errors: failures are answers
// with "ok" false.

#include <optional>
#include <string>

#include "core/answers/answer.h"
#include "core/state/app_state.h"
#include "core/util/json.h"
#include "core/util/result.h"

namespace trellick {

// Registry and version.
Answer cmd_get_registry(AppState& state);
Json cmd_get_app_version(AppState& state);

// Switching and removal (storage lock for the whole command).
Answer cmd_switch_account(AppState& state, const std::string& account_key);
Answer cmd_remove_account(AppState& state, const std::string& account_key);

// API provider accounts (storage lock after the options check). A change
// that fails leaves registry.json, auth.json, config.toml and the account's
// snapshot as they were.
Answer cmd_login_api(AppState& state, const std::optional<Json>& opts);
Answer cmd_update_provider_account(AppState& state, const std::string& account_key,
                                   const std::optional<Json>& opts);

// Sign-in cancel and links.
Json cmd_login_cancel(AppState& state);
Json cmd_open_codex_download(AppState& state);
Json cmd_open_announcement_url(AppState& state, const std::string& url);
// Admits only web links to other machines (web_link_text) and hands their
// normalised text to state.opener. Errors: those of web_link_text, or the
// opener's. open_codex_download's failure to open carries the link as "url".
Status open_external_url(AppState& state, const std::string& url);

// Sign-in (asynchronous).
Answer cmd_login_start(AppState& state);

// Endpoint probes (asynchronous).
Json cmd_test_api_endpoint(AppState& state, const std::optional<Json>& opts);
Json cmd_test_provider_account(AppState& state, const std::string& account_key,
                               const std::optional<Json>& opts);

// Transfer (asynchronous).
Answer cmd_import_accounts(AppState& state);
Answer cmd_import_accounts_from_url(AppState& state, const std::optional<Json>& opts);
Json cmd_export_accounts(AppState& state, const std::optional<Json>& opts);
Json cmd_export_accounts_share(AppState& state, const std::optional<Json>& opts);

}  // namespace trellick
