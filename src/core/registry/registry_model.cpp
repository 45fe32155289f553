/*
 * Converts registry.json between text and the Registry, Account and Provider structs, and builds
 * its path under the Codex home. Reading parses the JSON, refuses a schema_version newer than
 * kRegistrySchemaVersion, then walks each object's members. Strings and free values are moved out
 * of the parsed tree into known fields, and unknown keys go to `extra`. Error texts name the
 * field, the struct and the account's position. Writing comes in two forms: the *_to_value
 * functions build Json trees, while registry_to_file_text writes text directly through
 * ObjectWriter, in a fixed key order with known keys before extras.
 */
#include "core/registry/registry_model.h"

#include <initializer_list>
#include <limits>
#include <utility>

#include "core/registry/registry_store.h"

namespace trellick {

namespace {

// ---- Reading -------------------------------------------------------------

// Where a problem was found, for the error text: the record's name and, for
// accounts, their position.
struct Where {
  const char* record;
  std::string location;  // "" or "accounts[3]"
};

// For example, Where{"Account", "accounts[3]"} with field "email" gives " (field `email` of struct
// Account at accounts[3])".
std::string suffix(const Where& where, std::string_view field) {
  std::string text = " (field `" + std::string(field) + "` of struct " + where.record;
  if (!where.location.empty()) text += " at " + where.location;
  text += ")";
  return text;
}

Error type_error(const Json& value, std::string_view expected, const Where& where,
                 std::string_view field) {
  return make_error("invalid type: " + unexpected_value_text(value) + ", expected " +
                    std::string(expected) + suffix(where, field));
}

Error value_error(const Json& value, std::string_view expected, const Where& where,
                  std::string_view field) {
  return make_error("invalid value: " + unexpected_value_text(value) + ", expected " +
                    std::string(expected) + suffix(where, field));
}

// For example, "missing field `account_key` in struct Account at accounts[0]".
Error missing_field(std::string_view field, const Where& where) {
  std::string text = "missing field `" + std::string(field) + "` in struct " + where.record;
  if (!where.location.empty()) text += " at " + where.location;
  return make_error(text);
}

// A string member: required texts refuse null, plain texts read null as "".
std::optional<Error> read_text(Json& member, std::string& out, bool null_is_empty,
                               const Where& where, std::string_view field) {
  // The string is moved out of the parsed tree instead of copied, so the tree must not be read for
  // this member again.
  if (member.is_string()) {
    out = std::move(member.get_ref<std::string&>());
    return std::nullopt;
  }
  if (member.is_null() && null_is_empty) {
    out.clear();
    return std::nullopt;
  }
  // Any other type, or null for a required text such as id, base_url or account_key, is a type
  // error.
  return type_error(member, "a string", where, field);
}

std::optional<Error> read_optional_text(Json& member, std::optional<std::string>& out,
                                        const Where& where, std::string_view field) {
  if (member.is_null()) {
    out.reset();
    return std::nullopt;
  }
  if (!member.is_string()) return type_error(member, "a string", where, field);
  out = std::move(member.get_ref<std::string&>());
  return std::nullopt;
}

std::optional<Error> read_optional_i64(const Json& member, std::optional<int64_t>& out,
                                       const Where& where, std::string_view field) {
  if (member.is_null()) {
    out.reset();
    return std::nullopt;
  }
  // nlohmann stores non-negative integers as unsigned. Values above 9223372036854775807 are
  // refused as a value error rather than wrapping. Floats and other types fall through to the type
  // error.
  if (member.is_number_unsigned()) {
    uint64_t v = member.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return value_error(member, "i64", where, field);
    }
    out = static_cast<int64_t>(v);
    return std::nullopt;
  }
  if (member.is_number_integer()) {
    out = member.get<int64_t>();
    return std::nullopt;
  }
  return type_error(member, "i64", where, field);
}

std::optional<Error> read_unsigned(const Json& member, uint64_t max, std::string_view expected,
                                   uint64_t& out, const Where& where, std::string_view field) {
  // Negative numbers are value errors, not type errors. For example, -1 with max 4294967295
  // reports "invalid value: ..., expected u32".
  if (member.is_number_unsigned()) {
    uint64_t v = member.get<uint64_t>();
    if (v > max) return value_error(member, expected, where, field);
    out = v;
    return std::nullopt;
  }
  if (member.is_number_integer()) {
    int64_t v = member.get<int64_t>();
    if (v < 0 || static_cast<uint64_t>(v) > max) return value_error(member, expected, where, field);
    out = static_cast<uint64_t>(v);
    return std::nullopt;
  }
  return type_error(member, expected, where, field);
}

// null reads as absent. Any other value is moved out whole, whatever its type.
std::optional<Json> read_any(Json& member) {
  if (member.is_null()) return std::nullopt;
  return std::move(member);
}

Result<Provider> provider_from_json(Json& value, const Where& account_where) {
  // Errors inside the provider are located under the account, as in "accounts[3].provider", or as
  // just "provider" for an account read on its own.
  Where where{"Provider", account_where.location.empty() ? std::string("provider")
                                                         : account_where.location + ".provider"};
  // A provider that is not an object is reported as the account's field, because the Provider
  // struct was never entered.
  if (!value.is_object()) return type_error(value, "struct Provider", account_where, "provider");
  Provider provider;
  bool has_id = false;
  bool has_base_url = false;
  // The first failing member stops the walk. Required fields are checked only after every member
  // has been seen.
  for (auto& [key, member] : value.get_ref<Json::object_t&>()) {
    std::optional<Error> error;
    if (key == "id") {
      has_id = true;
      error = read_text(member, provider.id, false, where, key);
    } else if (key == "base_url") {
      has_base_url = true;
      error = read_text(member, provider.base_url, false, where, key);
    } else if (key == "model") {
      error = read_text(member, provider.model, true, where, key);
    } else if (key == "model_reasoning_effort") {
      error = read_optional_text(member, provider.model_reasoning_effort, where, key);
    } else {
      // Unknown keys keep their values, so writing the registry back does not drop them.
      provider.extra.emplace(key, std::move(member));
    }
    if (error) return std::move(*error);
  }
  if (!has_id) return missing_field("id", where);
  if (!has_base_url) return missing_field("base_url", where);
  return provider;
}

// `location` is empty for an account read on its own through account_from_value, so its messages
// carry no position.
Result<Account> account_from_json(Json& value, std::string location) {
  Where where{"Account", std::move(location)};
  if (!value.is_object()) {
    std::string text =
        "invalid type: " + unexpected_value_text(value) + ", expected struct Account";
    if (!where.location.empty()) text += " at " + where.location;
    return make_error(text);
  }
  Account account;
  bool has_key = false;
  for (auto& [key, member] : value.get_ref<Json::object_t&>()) {
    std::optional<Error> error;
    if (key == "account_key") {
      has_key = true;
      error = read_text(member, account.account_key, false, where, key);
    } else if (key == "chatgpt_account_id") {
      error = read_text(member, account.chatgpt_account_id, true, where, key);
    } else if (key == "chatgpt_user_id") {
      error = read_text(member, account.chatgpt_user_id, true, where, key);
    } else if (key == "email") {
      error = read_text(member, account.email, true, where, key);
    } else if (key == "alias") {
      error = read_text(member, account.alias, true, where, key);
    } else if (key == "account_name") {
      error = read_optional_text(member, account.account_name, where, key);
    } else if (key == "plan") {
      error = read_optional_text(member, account.plan, where, key);
    } else if (key == "auth_mode") {
      error = read_optional_text(member, account.auth_mode, where, key);
    } else if (key == "created_at") {
      error = read_optional_i64(member, account.created_at, where, key);
    } else if (key == "last_used_at") {
      error = read_optional_i64(member, account.last_used_at, where, key);
    } else if (key == "last_usage") {
      account.last_usage = read_any(member);
    } else if (key == "last_usage_at") {
      error = read_optional_i64(member, account.last_usage_at, where, key);
    } else if (key == "last_local_rollout") {
      account.last_local_rollout = read_any(member);
    } else if (key == "provider") {
      // A null provider leaves account.provider empty. An object must parse fully, or the whole
      // account fails.
      if (!member.is_null()) {
        auto provider = provider_from_json(member, where);
        if (!provider) return std::move(provider).take_error();
        account.provider = std::move(provider).value();
      }
    } else {
      account.extra.emplace(key, std::move(member));
    }
    if (error) return std::move(*error);
  }
  if (!has_key) return missing_field("account_key", where);
  return account;
}

Result<Registry> registry_from_json(Json& value) {
  const Where where{"Registry", ""};
  if (!value.is_object()) {
    return make_error("invalid type: " + unexpected_value_text(value) +
                      ", expected struct Registry");
  }
  Registry registry;
  for (auto& [key, member] : value.get_ref<Json::object_t&>()) {
    std::optional<Error> error;
    if (key == "schema_version") {
      // Read as u64 and then narrowed. read_unsigned has already bounded the value by the u32
      // maximum, so the cast loses nothing.
      uint64_t version = 0;
      error =
          read_unsigned(member, std::numeric_limits<uint32_t>::max(), "u32", version, where, key);
      registry.schema_version = static_cast<uint32_t>(version);
    } else if (key == "active_account_key") {
      error = read_optional_text(member, registry.active_account_key, where, key);
    } else if (key == "previous_active_account_key") {
      error = read_optional_text(member, registry.previous_active_account_key, where, key);
    } else if (key == "active_account_activated_at_ms") {
      error = read_optional_i64(member, registry.active_account_activated_at_ms, where, key);
    } else if (key == "interval_seconds") {
      error = read_unsigned(member, std::numeric_limits<uint64_t>::max(), "u64",
                            registry.interval_seconds, where, key);
    } else if (key == "accounts") {
      // A `accounts` value that is not an array, null included, stops the read at once.
      if (!member.is_array()) return type_error(member, "a sequence", where, key);
      auto& items = member.get_ref<Json::array_t&>();
      registry.accounts.reserve(items.size());
      for (size_t i = 0; i < items.size(); ++i) {
        // The index goes into the location so errors say which element failed. One bad account
        // fails the whole registry.
        auto account = account_from_json(items[i], "accounts[" + std::to_string(i) + "]");
        if (!account) return std::move(account).take_error();
        registry.accounts.push_back(std::move(account).value());
      }
    } else {
      registry.extra.emplace(key, std::move(member));
    }
    if (error) return std::move(*error);
  }
  return registry;
}

// ---- Writing -------------------------------------------------------------

// Writes one object member by member in the caller's order, in the layout of
// nlohmann's pretty printer so free values nested inside line up.
class ObjectWriter {
 public:
  // The opening brace is written at once. Each key is indented two spaces deeper than the object,
  // and close() ends it.
  ObjectWriter(std::string& out, unsigned indent) : out_(out), indent_(indent) { out_ += '{'; }

  // Every key after the first is preceded by a comma, and each key starts on its own line.
  void key(std::string_view name) {
    out_ += first_ ? "\n" : ",\n";
    first_ = false;
    out_.append(indent_ + 2, ' ');
    append_json_string(out_, name);
    out_ += ": ";
  }
  void text(std::string_view name, std::string_view value) {
    key(name);
    append_json_string(out_, value);
  }
  void optional_text(std::string_view name, const std::optional<std::string>& value) {
    key(name);
    if (value) {
      append_json_string(out_, *value);
    } else {
      out_ += "null";
    }
  }
  template <typename Int>
  void integer(std::string_view name, Int value) {
    key(name);
    out_ += std::to_string(value);
  }
  void optional_integer(std::string_view name, const std::optional<int64_t>& value) {
    key(name);
    out_ += value ? std::to_string(*value) : "null";
  }
  void any(std::string_view name, const Json& value) {
    key(name);
    // Free values are pretty-printed at the member's depth so their nested lines align.
    append_pretty(out_, value, indent_ + 2);
  }
  void optional_any(std::string_view name, const std::optional<Json>& value) {
    key(name);
    if (value) {
      append_pretty(out_, *value, indent_ + 2);
    } else {
      out_ += "null";
    }
  }
  // Unrecognised keys go after the known ones; a stray entry that carries a
  // known name is never written a second time under it.
  void extras(const ExtraKeys& extra, std::initializer_list<std::string_view> known) {
    for (const auto& [name, value] : extra) {
      bool is_known = false;
      // A linear scan over the known names, of which the longest list here has fourteen.
      for (std::string_view k : known) is_known = is_known || k == name;
      if (!is_known) any(name, value);
    }
  }
  unsigned child_indent() const { return indent_ + 2; }

  void close() {
    // An object with no members prints as {} on one line. At indent 2 with one member a = 1 it is
    // "{", a line "    \"a\": 1", then "  }".
    if (first_) {
      out_ += '}';
      return;
    }
    out_ += '\n';
    out_.append(indent_, ' ');
    out_ += '}';
  }

 private:
  // This is a reference to the caller's string, so the writer's output and direct `out +=` calls,
  // as in write_account, interleave in order.
  std::string& out_;
  unsigned indent_;
  bool first_ = true;
};

void write_provider(std::string& out, const Provider& provider, unsigned indent) {
  ObjectWriter w(out, indent);
  w.text("id", provider.id);
  w.text("base_url", provider.base_url);
  w.text("model", provider.model);
  w.optional_text("model_reasoning_effort", provider.model_reasoning_effort);
  w.extras(provider.extra, {"id", "base_url", "model", "model_reasoning_effort"});
  w.close();
}

void write_account(std::string& out, const Account& account, unsigned indent) {
  ObjectWriter w(out, indent);
  w.text("account_key", account.account_key);
  w.text("chatgpt_account_id", account.chatgpt_account_id);
  w.text("chatgpt_user_id", account.chatgpt_user_id);
  w.text("email", account.email);
  w.text("alias", account.alias);
  w.optional_text("account_name", account.account_name);
  w.optional_text("plan", account.plan);
  w.optional_text("auth_mode", account.auth_mode);
  w.optional_integer("created_at", account.created_at);
  w.optional_integer("last_used_at", account.last_used_at);
  w.optional_any("last_usage", account.last_usage);
  w.optional_integer("last_usage_at", account.last_usage_at);
  w.optional_any("last_local_rollout", account.last_local_rollout);
  // The provider is written by hand: a nested object starts at child_indent, and null has no
  // helper here.
  w.key("provider");
  if (account.provider) {
    write_provider(out, *account.provider, w.child_indent());
  } else {
    out += "null";
  }
  w.extras(account.extra, {"account_key", "chatgpt_account_id", "chatgpt_user_id", "email", "alias",
                           "account_name", "plan", "auth_mode", "created_at", "last_used_at",
                           "last_usage", "last_usage_at", "last_local_rollout", "provider"});
  w.close();
}

Json optional_value(const std::optional<std::string>& value) {
  // Absent optionals become JSON null, so every known key is present in the output.
  return value ? Json(*value) : Json(nullptr);
}

Json optional_value(const std::optional<int64_t>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json optional_value(const std::optional<Json>& value) {
  return value ? *value : Json(nullptr);
}

// This must run after the known keys are assigned, because emplace leaves an existing key
// untouched.
void merge_extras(Json& object, const ExtraKeys& extra) {
  // A recognised key always wins over a stray duplicate in `extra`.
  for (const auto& [key, value] : extra) object.emplace(key, value);
}

}  // namespace

std::filesystem::path accounts_dir(const std::filesystem::path& codex_home) {
  return codex_home / "accounts";
}

std::filesystem::path registry_path(const std::filesystem::path& codex_home) {
  return accounts_dir(codex_home) / "registry.json";
}

Result<Registry> parse_registry(std::string_view bytes) {
  auto parsed = parse_json(bytes);
  if (!parsed) return std::move(parsed).take_error();
  Json& value = parsed.value();
  // The version is checked before the full read, so a newer file gets the version message instead
  // of an error on some changed field. A negative or non-integer version passes this check and is
  // judged by read_unsigned.
  if (const Json* version = json_member(value, "schema_version")) {
    if (version->is_number_unsigned() && version->get<uint64_t>() > kRegistrySchemaVersion) {
      return make_error("Registry schema version " + std::to_string(version->get<uint64_t>()) +
                        " is not supported by this app (supports up to 5).");
    }
  }
  return registry_from_json(value);
}

Result<Registry> load_registry(const std::filesystem::path& codex_home) {
  FileRead read = read_file(registry_path(codex_home));
  // A missing file gives an empty default registry, not an error.
  if (read.status == ReadStatus::kNotFound) return Registry{};
  if (read.status == ReadStatus::kFailed) {
    return make_error("Failed to read registry.json: " + read.error);
  }
  auto registry = parse_registry(read.bytes);
  if (!registry) {
    const std::string& error = registry.error();
    // The version error is returned as is; every other parse error gets the "Failed to parse
    // registry.json" prefix.
    if (error.rfind("Registry schema version ", 0) == 0) return registry;
    return make_error("Failed to parse registry.json: " + error);
  }
  return registry;
}

Result<Account> account_from_value(const Json& value) {
  // account_from_json moves members out of its argument, so this copy keeps the caller's value
  // intact.
  Json copy = value;
  return account_from_json(copy, "");
}

Json provider_to_value(const Provider& provider) {
  Json out = Json::object();
  out["id"] = provider.id;
  out["base_url"] = provider.base_url;
  out["model"] = provider.model;
  out["model_reasoning_effort"] = optional_value(provider.model_reasoning_effort);
  merge_extras(out, provider.extra);
  return out;
}

Json account_to_value(const Account& account) {
  Json out = Json::object();
  out["account_key"] = account.account_key;
  out["chatgpt_account_id"] = account.chatgpt_account_id;
  out["chatgpt_user_id"] = account.chatgpt_user_id;
  out["email"] = account.email;
  out["alias"] = account.alias;
  out["account_name"] = optional_value(account.account_name);
  out["plan"] = optional_value(account.plan);
  out["auth_mode"] = optional_value(account.auth_mode);
  out["created_at"] = optional_value(account.created_at);
  out["last_used_at"] = optional_value(account.last_used_at);
  out["last_usage"] = optional_value(account.last_usage);
  out["last_usage_at"] = optional_value(account.last_usage_at);
  out["last_local_rollout"] = optional_value(account.last_local_rollout);
  out["provider"] = account.provider ? provider_to_value(*account.provider) : Json(nullptr);
  merge_extras(out, account.extra);
  return out;
}

Json registry_to_value(const Registry& registry) {
  Json out = Json::object();
  out["schema_version"] = registry.schema_version;
  out["active_account_key"] = optional_value(registry.active_account_key);
  out["previous_active_account_key"] = optional_value(registry.previous_active_account_key);
  out["active_account_activated_at_ms"] = optional_value(registry.active_account_activated_at_ms);
  out["interval_seconds"] = registry.interval_seconds;
  Json accounts = Json::array();
  for (const Account& account : registry.accounts) accounts.push_back(account_to_value(account));
  out["accounts"] = std::move(accounts);
  merge_extras(out, registry.extra);
  return out;
}

std::string registry_to_file_text(const Registry& registry) {
  std::string out;
  // A reservation estimate of 512 bytes plus 640 per account: 100 accounts reserve 64512 bytes,
  // and the string grows past that if needed.
  out.reserve(512 + registry.accounts.size() * 640);
  ObjectWriter w(out, 0);
  w.integer("schema_version", registry.schema_version);
  w.optional_text("active_account_key", registry.active_account_key);
  w.optional_text("previous_active_account_key", registry.previous_active_account_key);
  w.optional_integer("active_account_activated_at_ms", registry.active_account_activated_at_ms);
  w.integer("interval_seconds", registry.interval_seconds);
  w.key("accounts");
  if (registry.accounts.empty()) {
    out += "[]";
  } else {
    // The array is laid out by hand. Each account starts on its own line at indent + 2 = 4 spaces,
    // and the closing bracket lines up at 2 with the `accounts` key.
    out += '[';
    const unsigned indent = w.child_indent();
    bool first = true;
    for (const Account& account : registry.accounts) {
      out += first ? "\n" : ",\n";
      first = false;
      out.append(indent + 2, ' ');
      write_account(out, account, indent + 2);
    }
    out += '\n';
    out.append(indent, ' ');
    out += ']';
  }
  w.extras(registry.extra, {"schema_version", "active_account_key", "previous_active_account_key",
                            "active_account_activated_at_ms", "interval_seconds", "accounts"});
  w.close();
  // A trailing newline ends the file text.
  out += '\n';
  return out;
}

}  // namespace trellick
