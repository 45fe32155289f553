// Reading registry.json and its records. Unrecognised keys are kept in
// `extra`; type problems name the field and the record where they were found.
#include <limits>
#include <utility>

#include "core/model/registry_model.h"

namespace trellick {

namespace {

// Where a problem was found, for the error text: the record's name and, for
// accounts, their position.
struct Where {
  const char* record;
  std::string location;  // "" or "accounts[3]"
};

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

Error missing_field(std::string_view field, const Where& where) {
  std::string text = "missing field `" + std::string(field) + "` in struct " + where.record;
  if (!where.location.empty()) text += " at " + where.location;
  return make_error(text);
}

// A string member: required texts refuse null, plain texts read null as "".
std::optional<Error> read_text(Json& member, std::string& out, bool null_is_empty,
                               const Where& where, std::string_view field) {
  if (member.is_string()) {
    out = std::move(member.get_ref<std::string&>());
    return std::nullopt;
  }
  if (member.is_null() && null_is_empty) {
    out.clear();
    return std::nullopt;
  }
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

std::optional<Json> read_any(Json& member) {
  if (member.is_null()) return std::nullopt;
  return std::move(member);
}

Result<Provider> provider_from_json(Json& value, const Where& account_where) {
  Where where{"Provider", account_where.location.empty() ? std::string("provider")
                                                         : account_where.location + ".provider"};
  if (!value.is_object()) return type_error(value, "struct Provider", account_where, "provider");
  Provider provider;
  bool has_id = false;
  bool has_base_url = false;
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
      provider.extra.emplace(key, std::move(member));
    }
    if (error) return std::move(*error);
  }
  if (!has_id) return missing_field("id", where);
  if (!has_base_url) return missing_field("base_url", where);
  return provider;
}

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
      if (!member.is_array()) return type_error(member, "a sequence", where, key);
      auto& items = member.get_ref<Json::array_t&>();
      registry.accounts.reserve(items.size());
      for (size_t i = 0; i < items.size(); ++i) {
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

}  // namespace

Result<Registry> parse_registry(std::string_view bytes) {
  auto parsed = parse_json(bytes);
  if (!parsed) return std::move(parsed).take_error();
  Json& value = parsed.value();
  if (const Json* version = json_member(value, "schema_version")) {
    if (version->is_number_unsigned() && version->get<uint64_t>() > kRegistrySchemaVersion) {
      return make_error("Registry schema version " + std::to_string(version->get<uint64_t>()) +
                        " is not supported by this app (supports up to 5).");
    }
  }
  return registry_from_json(value);
}

Result<Account> account_from_value(const Json& value) {
  Json copy = value;
  return account_from_json(copy, "");
}

}  // namespace trellick
