/*
 * Turns a Sub2API OAuth export into an export document of the program's own format.
 * convert_sub2api_document takes either an object whose "accounts" is an array or one eligible
 * entry, which it wraps into a one-element array. Each entry goes through convert_entry, which
 * builds ChatGPT-mode credentials from the entry's trimmed tokens, reads the identity back out of
 * them, and builds the account from that identity. The result keeps one "accounts" slot per entry,
 * null when the entry is skipped, and files the credentials under "auths" by account key.
 */
#include "core/transfer/sub2api.h"

#include "core/credentials/auth_store.h"
#include "core/model/registry_model.h"
#include "core/registry/accounts.h"
#include "core/transfer/export_document.h"
#include "core/transfer/transfer_outcome.h"
#include "core/util/text.h"

namespace trellick {

namespace {

// The member is trimmed and then ASCII-lowercased before the comparison, so " OpenAI " matches
// "openai"; a missing, non-text or blank member never matches.
bool trimmed_equals_ignoring_ascii_case(const Json& object, std::string_view key,
                                        std::string_view expected) {
  std::optional<std::string> text = get_trimmed_str(object, key);
  return text && to_lower_ascii(*text) == expected;
}

// Only an array counts; an "accounts" member of any other type gives null, and
// convert_sub2api_document then reads the document as one lone entry.
const Json* accounts_array(const Json& document) {
  const Json* accounts = json_member(document, "accounts");
  return accounts != nullptr && accounts->is_array() ? accounts : nullptr;
}

// One entry: its account value and credentials, or nothing when it cannot
// become an account.
struct ConvertedEntry {
  // The account as a registry value, its auth.json-shaped credentials, and the key under which
  // those credentials go into "auths".
  Json account;
  Json auth;
  std::string account_key;
};

std::optional<ConvertedEntry> convert_entry(const Json& entry) {
  if (!is_sub2api_openai_oauth(entry)) return std::nullopt;
  // The dereference relies on is_sub2api_openai_oauth having found "credentials" to be an object.
  const Json& credentials = *json_member(entry, "credentials");
  std::optional<std::string> access_token = get_trimmed_str(credentials, "access_token");
  if (!access_token) return std::nullopt;
  std::optional<std::string> id_token = get_trimmed_str(credentials, "id_token");
  std::optional<std::string> refresh_token = get_trimmed_str(credentials, "refresh_token");

  // Without an id token the access token stands in for it, and a missing refresh token becomes "";
  // account_id stays null until the identity is known.
  Json auth = {{"auth_mode", "chatgpt"},
               {"OPENAI_API_KEY", nullptr},
               {"tokens",
                {{"id_token", id_token.value_or(*access_token)},
                 {"access_token", *access_token},
                 {"refresh_token", refresh_token.value_or("")},
                 {"account_id", nullptr}}}};
  // The identity is read from the credentials just built, so an entry whose tokens carry none
  // becomes a null slot.
  std::optional<AccountIdentity> identity = identity_from_auth(auth);
  if (!identity) return std::nullopt;
  auth["tokens"]["account_id"] = identity->account_id;

  Account account = new_account(identity->account_key, "chatgpt", std::nullopt);
  account.chatgpt_account_id = identity->account_id;
  account.chatgpt_user_id = identity->user_id;
  // The tokens' email wins; the entry's own email is used only when they carry none, trimmed and
  // Unicode-lowercased.
  if (identity->email) {
    account.email = *identity->email;
  } else if (std::optional<std::string> email = get_trimmed_str(credentials, "email")) {
    account.email = to_lower_unicode(*email);
  }
  if (std::optional<std::string> name = get_trimmed_str(entry, "name")) {
    if (to_lower_ascii(*name) != to_lower_ascii(account.email)) account.alias = *name;
  }
  account.plan = identity->plan;
  return ConvertedEntry{account_to_value(account), std::move(auth), identity->account_key};
}

}  // namespace

std::optional<std::string> get_trimmed_str(const Json& object, std::string_view key) {
  std::optional<std::string> text = json_string(object, key);
  if (!text) return std::nullopt;
  std::string trimmed = trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

bool is_sub2api_openai_oauth(const Json& value) {
  if (!value.is_object()) return false;
  const Json* credentials = json_member(value, "credentials");
  return trimmed_equals_ignoring_ascii_case(value, "platform", "openai") &&
         trimmed_equals_ignoring_ascii_case(value, "type", "oauth") && credentials != nullptr &&
         credentials->is_object();
}

bool is_sub2api_document(const Json& document) {
  // Exact match, untrimmed and case-sensitive; a "type" that is not a text reads as nothing and
  // never matches.
  if (json_string(document, "type") == std::optional<std::string>("sub2api-data")) return true;
  if (is_sub2api_openai_oauth(document)) return true;
  if (const Json* accounts = accounts_array(document)) {
    for (const Json& entry : *accounts) {
      if (is_sub2api_openai_oauth(entry)) return true;
    }
  }
  return false;
}

Result<Json> convert_sub2api_document(const Json& document) {
  if (is_newer_document_version(document)) {
    return make_error("This sub2api export was created by a newer app version.");
  }
  // Declared outside the branch so that `entries` still points at it during the loop below.
  Json lone_entry = Json::array();
  const Json* entries = accounts_array(document);
  if (entries == nullptr) {
    if (!is_sub2api_openai_oauth(document)) {
      return make_error("This file is not a valid sub2api account export.");
    }
    lone_entry.push_back(document);
    entries = &lone_entry;
  }

  Json accounts = Json::array();
  Json auths = Json::object();
  for (const Json& entry : *entries) {
    std::optional<ConvertedEntry> converted = convert_entry(entry);
    if (!converted) {
      accounts.push_back(nullptr);  // counted as skipped by the import
      continue;
    }
    accounts.push_back(std::move(converted->account));
    // Two entries with the same key both push an account, but the later one's credentials
    // overwrite the earlier one's in "auths".
    auths[converted->account_key] = std::move(converted->auth);
  }
  Json converted = Json::object();
  // The converted document carries the program's own type and version, so the import reads it like
  // a native export.
  converted["type"] = kExportDocumentType;
  converted["version"] = kExportDocumentVersion;
  converted["registry"] = Json{{"accounts", std::move(accounts)}};
  converted["auths"] = std::move(auths);
  return converted;
}

}  // namespace trellick
