#pragma once
// The registry's value types: the records of registry.json, with their JSON
// reader (registry_reader.cpp) and exact writers (registry_writer.cpp,
// registry_compact_writer.cpp), all driven by the field tables of
// registry_fields.h: a member added here gets its line there.
// Unrecognised keys survive every read and write. Nothing here touches a file.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.h"
#include "core/util/result.h"

namespace trellick {

// Unrecognised members of one object, ordered by key (byte-wise).
using ExtraKeys = std::map<std::string, Json>;

inline constexpr uint32_t kRegistrySchemaVersion = 5;
inline constexpr uint64_t kDefaultIntervalSeconds = 60;

struct Provider {
  std::string id;
  std::string base_url;
  std::string model;
  std::optional<std::string> model_reasoning_effort;
  ExtraKeys extra;
};

struct Account {
  std::string account_key;
  std::string chatgpt_account_id;
  std::string chatgpt_user_id;
  std::string email;
  std::string alias;
  std::optional<std::string> account_name;
  std::optional<std::string> plan;
  std::optional<std::string> auth_mode;
  std::optional<int64_t> created_at;
  std::optional<int64_t> last_used_at;
  std::optional<Json> last_usage;
  std::optional<int64_t> last_usage_at;
  std::optional<Json> last_local_rollout;
  std::optional<Provider> provider;
  ExtraKeys extra;
};

struct Registry {
  uint32_t schema_version = kRegistrySchemaVersion;
  std::optional<std::string> active_account_key;
  std::optional<std::string> previous_active_account_key;
  std::optional<int64_t> active_account_activated_at_ms;
  uint64_t interval_seconds = kDefaultIntervalSeconds;
  std::vector<Account> accounts;
  ExtraKeys extra;
};

// Reads registry bytes. Errors: the JSON reader's description, the schema
// refusal "Registry schema version {v} is not supported by this app
// (supports up to 5)." (kind kNewerVersion), or the first type problem
// ("struct Account" ...). A large registry's accounts are read on several
// threads; the answer is always parse_registry_on_one_thread's.
Result<Registry> parse_registry(std::string_view bytes);
// The same reading in one piece, on the calling thread.
Result<Registry> parse_registry_on_one_thread(std::string_view bytes);
// One account object, as parse_registry reads it (also used by imports).
Result<Account> account_from_value(const Json& value);

// The page's copy: every member, keys sorted at every level.
Json registry_to_value(const Registry& registry);
Json account_to_value(const Account& account);
Json provider_to_value(const Provider& provider);
// Appends the compact text of registry_to_value(registry), byte for byte what
// dump_compact gives, without building the value.
void append_registry_compact(std::string& out, const Registry& registry);
// The exact text of registry.json: declaration order, two-space indentation,
// unrecognised keys last and sorted, final line feed. Writes schema_version
// as held; save_registry sets it to 5 first.
std::string registry_to_file_text(const Registry& registry);

}  // namespace trellick
