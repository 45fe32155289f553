// Prepares a Codex home the way the app does when the user adds an account
// and switches to it, so the real Codex CLI can be run against the result.
//
//   codex_peer_activate <codex_home> provider <base_url> <api_key> <model> [name]
//   codex_peer_activate <codex_home> chatgpt <auth.json to import>
//
// Prints the activated account key. Exit status 1 with the error on stderr.

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "core/credentials/auth_store.h"
#include "core/fs/accounts_dir.h"
#include "core/fs/private_files.h"
#include "core/providers/model_family.h"
#include "core/providers/provider_rules.h"
#include "core/registry/accounts.h"
#include "core/registry/registry_store.h"
#include "core/util/json.h"

using namespace trellick;

namespace {

// Writes the message to stderr behind the tool's name and returns exit status 1, so main can end
// with `return fail(...)` in one step.
int fail(const std::string& message) {
  std::cerr << "codex_peer_activate: " << message << "\n";
  return 1;
}

// Normalizes the endpoint, takes its host, derives the provider id, writes the API key into the
// account's private auth file and only then upserts the account into the in-memory registry. A
// failed step returns its error before the registry is changed.
Result<std::string> add_provider(const std::filesystem::path& home, Registry& registry,
                                 const std::string& url, const std::string& key,
                                 const std::string& model, const std::string& name) {
  auto base_url = normalize_base_url(url);
  if (!base_url) return make_error("not a usable endpoint: " + url);
  auto host = endpoint_host(*base_url);
  if (!host) return make_error("endpoint has no host");
  // An empty name falls back to the endpoint host, so the id comes from the host whenever no name
  // argument is given.
  auto id = provider_slug(name.empty() ? *host : name);
  if (!id) return make_error("no provider id");
  Provider provider;
  provider.id = *id;
  provider.base_url = *base_url;
  provider.model = model;
  // Only models outside the custom model family get a default reasoning effort of "medium"; custom
  // ones keep it unset.
  if (!is_custom_model_family(provider)) provider.model_reasoning_effort = "medium";
  std::string account_key = provider_account_key(*host, key);
  Account account = new_account(account_key, "provider", provider);
  account.email = *host;
  // The host is stored as the email and the key's fingerprint as the account name.
  account.account_name = api_key_fingerprint(key);
  Status written = write_private_file(account_auth_path(home, account_key),
                                      auth_to_file_text(Json{{"OPENAI_API_KEY", key}}));
  if (!written) return std::move(written).take_error();
  upsert_account(registry, std::move(account));
  return account_key;
}

// Reads the whole auth file, takes the ChatGPT identity from it, copies the parsed auth into the
// account's auth file and upserts the account. A file that cannot be opened reaches parse_json as
// empty bytes.
Result<std::string> add_chatgpt(const std::filesystem::path& home, Registry& registry,
                                const std::string& auth_path) {
  std::ifstream in(auth_path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto auth = parse_json(bytes);
  if (!auth) return make_error("auth file: " + auth.error());
  auto identity = identity_from_auth(*auth);
  if (!identity) return make_error("auth file carries no ChatGPT identity");
  Account account = new_account(identity->account_key, "chatgpt", std::nullopt);
  account.chatgpt_account_id = identity->account_id;
  account.chatgpt_user_id = identity->user_id;
  // An identity without an email is stored with empty text.
  account.email = identity->email.value_or("");
  account.plan = identity->plan;
  Status written =
      write_private_file(account_auth_path(home, identity->account_key), auth_to_file_text(*auth));
  if (!written) return std::move(written).take_error();
  upsert_account(registry, std::move(account));
  return identity->account_key;
}

}  // namespace

// The home and kind must both be given; each kind then needs its own argument count. A known kind
// with too few arguments falls through to the "unknown account kind" error.
int main(int argc, char** argv) {
  if (argc < 3) return fail("usage: <codex_home> provider|chatgpt ...");
  const std::filesystem::path home = argv[1];
  const std::string kind = argv[2];

  // The accounts directory is ensured and the registry loaded, with recovery, before any account's
  // auth file is written.
  Status dir = ensure_accounts_dir(home);
  if (!dir) return fail(dir.error());
  auto loaded = load_registry_with_recovery(home);
  if (!loaded) return fail(loaded.error());
  Registry registry = std::move(loaded->registry);

  // Starts as an error, so an unmatched kind or a short argument list ends in fail below.
  Result<std::string> key = make_error("unknown account kind " + kind);
  if (kind == "provider" && argc >= 6) {
    // The optional seventh argument is the provider name; without it add_provider gets an empty
    // name and uses the host.
    key = add_provider(home, registry, argv[3], argv[4], argv[5], argc >= 7 ? argv[6] : "");
  } else if (kind == "chatgpt" && argc >= 4) {
    key = add_chatgpt(home, registry, argv[3]);
  }
  if (!key) return fail(key.error());

  // Activation runs on the updated in-memory registry. The registry is saved only after activation
  // succeeded.
  Status activated = activate_account(home, registry, *key);
  if (!activated) return fail(activated.error());
  Status saved = save_registry(home, registry);
  if (!saved) return fail(saved.error());
  // On success only the account key goes to stdout, on one line, for a caller to capture.
  std::cout << *key << "\n";
  return 0;
}
