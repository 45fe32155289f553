// The page's copy of the registry written straight to compact text, without
// building the JSON tree of registry_to_value first: at thousands of
// accounts the tree costs several times the text itself. The bytes are those
// of dump_compact(registry_to_value(registry)).
#include <algorithm>
#include <cstddef>
#include <string>

#include "core/model/registry_model.h"
#include "core/util/sliced_text.h"

namespace trellick {

namespace {

// One recognised member: its name and how its value is written.
template <typename Record>
struct Field {
  std::string_view name;
  void (*write)(std::string& out, const Record& record);
};

void put_text(std::string& out, const std::string& value) {
  append_json_string(out, value);
}

void put_text(std::string& out, const std::optional<std::string>& value) {
  if (value) {
    append_json_string(out, *value);
  } else {
    out += "null";
  }
}

void put_integer(std::string& out, const std::optional<int64_t>& value) {
  out += value ? std::to_string(*value) : "null";
}

void put_value(std::string& out, const std::optional<Json>& value) {
  if (value) {
    append_compact(out, *value);
  } else {
    out += "null";
  }
}

void put_provider(std::string& out, const Provider& provider);
void put_account(std::string& out, const Account& account);

// Members in byte-wise order of their names, the order of a JSON object's
// keys, so the writer below can merge the unrecognised keys into place.
constexpr Field<Provider> kProviderFields[] = {
    {"base_url", [](std::string& out, const Provider& p) { put_text(out, p.base_url); }},
    {"id", [](std::string& out, const Provider& p) { put_text(out, p.id); }},
    {"model", [](std::string& out, const Provider& p) { put_text(out, p.model); }},
    {"model_reasoning_effort",
     [](std::string& out, const Provider& p) { put_text(out, p.model_reasoning_effort); }},
};

constexpr Field<Account> kAccountFields[] = {
    {"account_key", [](std::string& out, const Account& a) { put_text(out, a.account_key); }},
    {"account_name", [](std::string& out, const Account& a) { put_text(out, a.account_name); }},
    {"alias", [](std::string& out, const Account& a) { put_text(out, a.alias); }},
    {"auth_mode", [](std::string& out, const Account& a) { put_text(out, a.auth_mode); }},
    {"chatgpt_account_id",
     [](std::string& out, const Account& a) { put_text(out, a.chatgpt_account_id); }},
    {"chatgpt_user_id",
     [](std::string& out, const Account& a) { put_text(out, a.chatgpt_user_id); }},
    {"created_at", [](std::string& out, const Account& a) { put_integer(out, a.created_at); }},
    {"email", [](std::string& out, const Account& a) { put_text(out, a.email); }},
    {"last_local_rollout",
     [](std::string& out, const Account& a) { put_value(out, a.last_local_rollout); }},
    {"last_usage", [](std::string& out, const Account& a) { put_value(out, a.last_usage); }},
    {"last_usage_at",
     [](std::string& out, const Account& a) { put_integer(out, a.last_usage_at); }},
    {"last_used_at", [](std::string& out, const Account& a) { put_integer(out, a.last_used_at); }},
    {"plan", [](std::string& out, const Account& a) { put_text(out, a.plan); }},
    {"provider",
     [](std::string& out, const Account& a) {
       if (a.provider) {
         put_provider(out, *a.provider);
       } else {
         out += "null";
       }
     }},
};

constexpr Field<Registry> kRegistryFields[] = {
    {"accounts",
     [](std::string& out, const Registry& r) {
       out += '[';
       // Enough for a typical account with a usage snapshot; larger free
       // values only cost a reallocation or two.
       append_sliced(out, r.accounts.size(), 640, [&r](std::string& text, size_t i) {
         if (i > 0) text += ',';
         put_account(text, r.accounts[i]);
       });
       out += ']';
     }},
    {"active_account_activated_at_ms",
     [](std::string& out, const Registry& r) {
       put_integer(out, r.active_account_activated_at_ms);
     }},
    {"active_account_key",
     [](std::string& out, const Registry& r) { put_text(out, r.active_account_key); }},
    {"interval_seconds",
     [](std::string& out, const Registry& r) { out += std::to_string(r.interval_seconds); }},
    {"previous_active_account_key",
     [](std::string& out, const Registry& r) { put_text(out, r.previous_active_account_key); }},
    {"schema_version",
     [](std::string& out, const Registry& r) { out += std::to_string(r.schema_version); }},
};

template <typename Record, size_t N>
constexpr bool names_ascend(const Field<Record> (&fields)[N]) {
  return std::is_sorted(
      std::begin(fields), std::end(fields),
      [](const Field<Record>& a, const Field<Record>& b) { return a.name < b.name; });
}
static_assert(names_ascend(kProviderFields));
static_assert(names_ascend(kAccountFields));
static_assert(names_ascend(kRegistryFields));

// One object: the recognised members and the unrecognised keys merged in
// byte-wise order. A stray key that carries a recognised name is dropped,
// the recognised member wins.
template <typename Record, size_t N>
void put_object(std::string& out, const Record& record, const Field<Record> (&fields)[N],
                const ExtraKeys& extra) {
  out += '{';
  bool first = true;
  const auto key = [&](std::string_view name) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, name);
    out += ':';
  };
  auto stray = extra.begin();
  for (const Field<Record>& field : fields) {
    for (; stray != extra.end() && std::string_view(stray->first) < field.name; ++stray) {
      key(stray->first);
      append_compact(out, stray->second);
    }
    if (stray != extra.end() && stray->first == field.name) ++stray;
    key(field.name);
    field.write(out, record);
  }
  for (; stray != extra.end(); ++stray) {
    key(stray->first);
    append_compact(out, stray->second);
  }
  out += '}';
}

void put_provider(std::string& out, const Provider& provider) {
  put_object(out, provider, kProviderFields, provider.extra);
}

void put_account(std::string& out, const Account& account) {
  put_object(out, account, kAccountFields, account.extra);
}

}  // namespace

void append_registry_compact(std::string& out, const Registry& registry) {
  put_object(out, registry, kRegistryFields, registry.extra);
}

}  // namespace trellick
