// Moving accounts between installations: export files, share links and the
// two imports. File dialogs and downloads are awaited without any lock; only
// the import step itself holds the storage lock.
#include <chrono>

#include "core/answers/answers.h"
#include "core/commands/command_handlers.h"
#include "core/fs/accounts_dir.h"
#include "core/state/storage_lock.h"
#include "core/transfer/export_document.h"
#include "core/transfer/import_document.h"
#include "core/transfer/share_service.h"
#include "core/transfer/transfer_files.h"

namespace trellick {

namespace {

// The answer for a dismissed dialog, told apart from an error by cancelled: true.
Json cancelled_response() {
  Json answer = Json::object();
  answer["ok"] = false;
  answer["cancelled"] = true;
  return answer;
}

// The one filter of the export and import dialogs.
void add_json_filter(DialogRequest& request) {
  request.filters.push_back(DialogFilter{"JSON", {"json"}});
}

// Gives nullopt when the dialog is dismissed, and both callers answer cancelled_response() then.
std::optional<std::string> pick_file(AppState& state, const DialogRequest& request) {
  if (!state.dialogs) return std::nullopt;  // no dialog service counts as dismissed
  return state.dialogs->pick_file(request);
}

// The payload of both exports, refused when no account had credentials.
Result<ExportPayload> usable_export(AppState& state, const std::optional<std::string>& key) {
  // Load errors pass through. A payload that exported nothing is refused, with a message for one
  // account when a key was given and for all accounts otherwise.
  Result<ExportPayload> payload = build_export_payload(state.codex_home, key);
  if (payload && payload->exported == 0) {
    return make_error(key ? "No usable auth data found for this account."
                          : "No accounts had usable auth data to export.");
  }
  return payload;
}

Json export_summary(const ExportPayload& payload) {
  Json answer = Json::object();
  answer["ok"] = true;
  answer["exported"] = payload.exported;
  answer["missing"] = payload.missing;
  answer["scope"] = payload.scope;
  return answer;
}

// Imports a parsed document under the storage lock and attaches the
// registry as it is on disk afterwards.
Answer import_locked(AppState& state, const Json& document) {
  // The lambda captures by reference; with_storage_lock runs it before returning, so state and
  // document are still live.
  return with_storage_lock(state, [&state, &document] {
    return attach_registry(import_export_document(state.codex_home, document), state.codex_home);
  });
}

}  // namespace

// The payload is built before the dialog opens, so an export with nothing usable is refused
// without asking for a file. No lock is held while the dialog waits.
Json cmd_export_accounts(AppState& state, const std::optional<Json>& opts) {
  const std::optional<std::string> key = account_key_from_value(opts);
  Result<ExportPayload> payload = usable_export(state, key);
  if (!payload) return error_response(payload.error());

  DialogRequest request;
  request.kind = DialogRequest::Kind::kSave;
  request.title = key ? "Export account" : "Export accounts";
  // The default name uses the account's label for a single export, none for all accounts, plus the
  // current time.
  request.default_name = export_file_name(
      key ? std::optional<std::string>(export_label_source(state.codex_home, *key)) : std::nullopt,
      std::chrono::system_clock::now());
  add_json_filter(request);
  std::optional<std::string> choice = pick_file(state, request);
  if (!choice) return cancelled_response();
  // A chosen path that chosen_file_path rejects is answered as an error, not as a cancel.
  Result<std::filesystem::path> path = chosen_file_path(*choice);
  if (!path) return error_response("Invalid export path: " + path.error());

  if (Status written = write_export_file(*path, payload->document, accounts_dir(state.codex_home));
      !written) {
    return error_response("Failed to write export file: " + written.error());
  }
  Json answer = export_summary(*payload);
  answer["path"] = path->string();
  return answer;
}

Json cmd_export_accounts_share(AppState& state, const std::optional<Json>& opts) {
  const std::optional<std::string> key = account_key_from_value(opts);
  Result<ExportPayload> payload = usable_export(state, key);
  if (!payload) return error_response(payload.error());

  const Json body = share_upload_request(payload->document, opts);
  Json outcome = upload_share(*state.http_client, share_api_base(state.settings.share_api_base),
                              dump_compact(body));
  // Any upload outcome whose ok is not true, a missing one included, goes back to the page
  // unchanged. A success has its snake_case fields copied under camelCase names in the summary.
  if (json_bool(outcome, "ok") != true) return outcome;
  Json answer = export_summary(*payload);
  answer["shareUrl"] = outcome["share_url"];
  answer["importUrl"] = outcome["import_url"];
  answer["expiresAt"] = outcome["expires_at"];
  return answer;
}

// The dialog and the file read run before the lock; only import_locked holds it.
Answer cmd_import_accounts(AppState& state) {
  DialogRequest request;
  request.kind = DialogRequest::Kind::kOpen;
  request.title = "Import accounts";
  add_json_filter(request);
  std::optional<std::string> choice = pick_file(state, request);
  if (!choice) return cancelled_response();
  Result<std::filesystem::path> path = chosen_file_path(*choice);
  if (!path) return error_response("Invalid import path: " + path.error());

  Result<Json> document = read_import_document(*path);
  if (!document) return error_response(document.error());
  return import_locked(state, document.value());
}

Answer cmd_import_accounts_from_url(AppState& state, const std::optional<Json>& opts) {
  std::string link;
  // A missing options object or url member leaves the link empty, and share_id_from_link decides
  // the error.
  if (opts) link = json_string(*opts, "url").value_or("");
  Result<std::string> share_id = share_id_from_link(link);
  if (!share_id) return error_response(share_id.error());

  Json downloaded = download_share(*state.http_client,
                                   share_api_base(state.settings.share_api_base), share_id.value());
  // A failed download is answered as it came; otherwise its payload member is imported under the
  // lock.
  if (json_bool(downloaded, "ok") != true) return downloaded;
  return import_locked(state, downloaded["payload"]);
}

}  // namespace trellick
