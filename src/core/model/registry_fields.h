#pragma once
// The one list of the registry's recognised fields. Every record's members
// stand here in declaration order (the order of registry.json), each with
// the kind of value it holds; the reader, the file writer, the page's copy
// and its compact writer all walk these tables. A new field is its member in
// registry_model.h and one line here.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/registry_model.h"

namespace trellick::fields {

// Where a record was found, for error texts: its name and, below the top
// level, its position ("accounts[3]", "accounts[3].provider").
struct Where {
  const char* record;
  std::string location;
};

// How one kind of member is read (`read`: an error names the field and the
// record), written into registry.json (`pretty`, at the indentation of its
// key's line), into the page's compact copy (`compact`) and into its JSON
// tree (`value`). Defined beside the reader and the writers.

// A text that must be one: null is refused.
struct Text {
  static std::optional<Error> read(Json& member, std::string& out, const Where& where,
                                   std::string_view name);
  static void pretty(std::string& out, const std::string& value, unsigned indent);
  static void compact(std::string& out, const std::string& value);
  static Json value(const std::string& value);
};
// A text read as "" from null.
struct TextOrNull : Text {
  static std::optional<Error> read(Json& member, std::string& out, const Where& where,
                                   std::string_view name);
};
struct OptionalText {
  static std::optional<Error> read(Json& member, std::optional<std::string>& out,
                                   const Where& where, std::string_view name);
  static void pretty(std::string& out, const std::optional<std::string>& value, unsigned indent);
  static void compact(std::string& out, const std::optional<std::string>& value);
  static Json value(const std::optional<std::string>& value);
};
// An i64 or null.
struct OptionalInt {
  static std::optional<Error> read(Json& member, std::optional<int64_t>& out, const Where& where,
                                   std::string_view name);
  static void pretty(std::string& out, const std::optional<int64_t>& value, unsigned indent);
  static void compact(std::string& out, const std::optional<int64_t>& value);
  static Json value(const std::optional<int64_t>& value);
};
// A u32 or u64 that must be there when named.
template <typename Unsigned>
struct Count {
  static std::optional<Error> read(Json& member, Unsigned& out, const Where& where,
                                   std::string_view name);
  static void pretty(std::string& out, Unsigned value, unsigned indent);
  static void compact(std::string& out, Unsigned value);
  static Json value(Unsigned value);
};
// Any JSON value, carried through; null reads as nothing.
struct FreeValue {
  static std::optional<Error> read(Json& member, std::optional<Json>& out, const Where& where,
                                   std::string_view name);
  static void pretty(std::string& out, const std::optional<Json>& value, unsigned indent);
  static void compact(std::string& out, const std::optional<Json>& value);
  static Json value(const std::optional<Json>& value);
};
// The provider block of an account, or null.
struct ProviderBlock {
  static std::optional<Error> read(Json& member, std::optional<Provider>& out, const Where& where,
                                   std::string_view name);
  static void pretty(std::string& out, const std::optional<Provider>& value, unsigned indent);
  static void compact(std::string& out, const std::optional<Provider>& value);
  static Json value(const std::optional<Provider>& value);
};
// The registry's account list.
struct AccountList {
  static std::optional<Error> read(Json& member, std::vector<Account>& out, const Where& where,
                                   std::string_view name);
  static void pretty(std::string& out, const std::vector<Account>& value, unsigned indent);
  static void compact(std::string& out, const std::vector<Account>& value);
  static Json value(const std::vector<Account>& value);
};

template <typename Record>
struct Field {
  std::string_view name;
  bool required;  // a record without it is refused
  std::optional<Error> (*read)(Json& member, Record& record, const Where& where,
                               std::string_view name);
  void (*pretty)(std::string& out, const Record& record, unsigned indent);
  void (*compact)(std::string& out, const Record& record);
  Json (*value)(const Record& record);
};

template <typename Pointer>
struct MemberPointer;
template <typename Record, typename Type>
struct MemberPointer<Type Record::*> {
  using Of = Record;
};

// The field `name` of `Member`'s record, of the kind `Kind`.
template <typename Kind, auto Member>
constexpr Field<typename MemberPointer<decltype(Member)>::Of> field(std::string_view name,
                                                                    bool required = false) {
  using Record = typename MemberPointer<decltype(Member)>::Of;
  return {name,
          required,
          [](Json& member, Record& record, const Where& where, std::string_view field_name) {
            return Kind::read(member, record.*Member, where, field_name);
          },
          [](std::string& out, const Record& record, unsigned indent) {
            Kind::pretty(out, record.*Member, indent);
          },
          [](std::string& out, const Record& record) { Kind::compact(out, record.*Member); },
          [](const Record& record) { return Kind::value(record.*Member); }};
}

inline constexpr Field<Provider> kProviderFields[] = {
    field<Text, &Provider::id>("id", true),
    field<Text, &Provider::base_url>("base_url", true),
    field<TextOrNull, &Provider::model>("model"),
    field<OptionalText, &Provider::model_reasoning_effort>("model_reasoning_effort"),
};

inline constexpr Field<Account> kAccountFields[] = {
    field<Text, &Account::account_key>("account_key", true),
    field<TextOrNull, &Account::chatgpt_account_id>("chatgpt_account_id"),
    field<TextOrNull, &Account::chatgpt_user_id>("chatgpt_user_id"),
    field<TextOrNull, &Account::email>("email"),
    field<TextOrNull, &Account::alias>("alias"),
    field<OptionalText, &Account::account_name>("account_name"),
    field<OptionalText, &Account::plan>("plan"),
    field<OptionalText, &Account::auth_mode>("auth_mode"),
    field<OptionalInt, &Account::created_at>("created_at"),
    field<OptionalInt, &Account::last_used_at>("last_used_at"),
    field<FreeValue, &Account::last_usage>("last_usage"),
    field<OptionalInt, &Account::last_usage_at>("last_usage_at"),
    field<FreeValue, &Account::last_local_rollout>("last_local_rollout"),
    field<ProviderBlock, &Account::provider>("provider"),
};

inline constexpr Field<Registry> kRegistryFields[] = {
    field<Count<uint32_t>, &Registry::schema_version>("schema_version"),
    field<OptionalText, &Registry::active_account_key>("active_account_key"),
    field<OptionalText, &Registry::previous_active_account_key>("previous_active_account_key"),
    field<OptionalInt, &Registry::active_account_activated_at_ms>("active_account_activated_at_ms"),
    field<Count<uint64_t>, &Registry::interval_seconds>("interval_seconds"),
    field<AccountList, &Registry::accounts>("accounts"),
};

// Each record's name (for error texts) and fields.
template <typename Record>
struct Table;
template <>
struct Table<Provider> {
  static constexpr const char* kName = "Provider";
  static constexpr auto& kFields = kProviderFields;
};
template <>
struct Table<Account> {
  static constexpr const char* kName = "Account";
  static constexpr auto& kFields = kAccountFields;
};
template <>
struct Table<Registry> {
  static constexpr const char* kName = "Registry";
  static constexpr auto& kFields = kRegistryFields;
};

// The positions of `fields` in byte-wise order of their names: the order of
// a JSON object's keys.
template <typename Record, size_t N>
constexpr std::array<size_t, N> name_order(const Field<Record> (&fields)[N]) {
  std::array<size_t, N> order{};
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(),
            [&fields](size_t a, size_t b) { return fields[a].name < fields[b].name; });
  return order;
}

// True when `name` is one of the record's recognised fields: an entry of
// `extra` under such a name is never written beside it.
template <typename Record>
bool is_recognised(std::string_view name) {
  return std::any_of(std::begin(Table<Record>::kFields), std::end(Table<Record>::kFields),
                     [name](const Field<Record>& f) { return f.name == name; });
}

}  // namespace trellick::fields
