// Writing the registry: the page's copy (every member, sorted) and the exact
// text of registry.json (declaration order, unrecognised keys last).
#include <initializer_list>
#include <utility>

#include "core/model/registry_model.h"
#include "core/util/sliced_text.h"

namespace trellick {

namespace {

// Writes one object member by member in the caller's order, in the layout of
// nlohmann's pretty printer so free values nested inside line up.
class ObjectWriter {
 public:
  ObjectWriter(std::string& out, unsigned indent) : out_(out), indent_(indent) { out_ += '{'; }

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
      for (std::string_view k : known) is_known = is_known || k == name;
      if (!is_known) any(name, value);
    }
  }
  unsigned child_indent() const { return indent_ + 2; }

  void close() {
    if (first_) {
      out_ += '}';
      return;
    }
    out_ += '\n';
    out_.append(indent_, ' ');
    out_ += '}';
  }

 private:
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
  return value ? Json(*value) : Json(nullptr);
}

Json optional_value(const std::optional<int64_t>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json optional_value(const std::optional<Json>& value) {
  return value ? *value : Json(nullptr);
}

void merge_extras(Json& object, const ExtraKeys& extra) {
  // A recognised key always wins over a stray duplicate in `extra`.
  for (const auto& [key, value] : extra) object.emplace(key, value);
}

}  // namespace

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
  out.reserve(512);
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
    out += '[';
    const unsigned indent = w.child_indent();
    append_sliced(out, registry.accounts.size(), 1024, [&](std::string& text, size_t i) {
      text += i == 0 ? "\n" : ",\n";
      text.append(indent + 2, ' ');
      write_account(text, registry.accounts[i], indent + 2);
    });
    out += '\n';
    out.append(indent, ' ');
    out += ']';
  }
  w.extras(registry.extra, {"schema_version", "active_account_key", "previous_active_account_key",
                            "active_account_activated_at_ms", "interval_seconds", "accounts"});
  w.close();
  out += '\n';
  return out;
}

}  // namespace trellick
