// Reading registry.json and its records by the field tables. Unrecognised
// keys are kept in `extra`; type problems name the field and the record
// where they were found.
#include <iterator>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "core/model/registry_fields.h"
#include "core/model/registry_model.h"
#include "core/util/json_scan.h"
#include "core/util/sliced_text.h"

namespace trellick {

namespace fields {
namespace {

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

// Optional members read null as nothing and anything else as `read` reads
// it; `out` changes only when the read succeeds.
template <typename T, typename Read>
std::optional<Error> read_unless_null(Json& member, std::optional<T>& out, const Read& read) {
  if (member.is_null()) {
    out.reset();
    return std::nullopt;
  }
  T value{};
  if (auto error = read(member, value)) return error;
  out = std::move(value);
  return std::nullopt;
}

// Reads the members of `value` (an object) into `record` by its table:
// recognised ones by their kind, the rest into `extra`. Members are read in
// the object's (sorted) order, so the first problem found is the same one
// whatever the table's order; required fields are checked in table order.
template <typename Record>
std::optional<Error> read_members(Json& value, Record& record, const Where& where) {
  constexpr auto& table = Table<Record>::kFields;
  std::array<bool, std::size(table)> seen{};
  for (auto& [key, member] : value.get_ref<Json::object_t&>()) {
    size_t index = 0;
    while (index < std::size(table) && table[index].name != key) ++index;
    if (index == std::size(table)) {
      record.extra.emplace(key, std::move(member));
      continue;
    }
    seen[index] = true;
    if (auto error = table[index].read(member, record, where, table[index].name)) return error;
  }
  for (size_t i = 0; i < std::size(table); ++i) {
    if (table[i].required && !seen[i]) return missing_field(table[i].name, where);
  }
  return std::nullopt;
}

Result<Account> account_from_json(Json& value, std::string location) {
  Where where{Table<Account>::kName, std::move(location)};
  if (!value.is_object()) {
    std::string text =
        "invalid type: " + unexpected_value_text(value) + ", expected struct Account";
    if (!where.location.empty()) text += " at " + where.location;
    return make_error(text);
  }
  Account account;
  if (auto error = read_members(value, account, where)) return std::move(*error);
  return account;
}

}  // namespace

std::optional<Error> Text::read(Json& member, std::string& out, const Where& where,
                                std::string_view name) {
  if (!member.is_string()) return type_error(member, "a string", where, name);
  out = std::move(member.get_ref<std::string&>());
  return std::nullopt;
}

std::optional<Error> TextOrNull::read(Json& member, std::string& out, const Where& where,
                                      std::string_view name) {
  if (member.is_null()) {
    out.clear();
    return std::nullopt;
  }
  return Text::read(member, out, where, name);
}

std::optional<Error> OptionalText::read(Json& member, std::optional<std::string>& out,
                                        const Where& where, std::string_view name) {
  return read_unless_null(member, out, [&](Json& value, std::string& text) {
    return Text::read(value, text, where, name);
  });
}

std::optional<Error> OptionalInt::read(Json& member, std::optional<int64_t>& out,
                                       const Where& where, std::string_view name) {
  return read_unless_null(member, out, [&](Json& value, int64_t& number) -> std::optional<Error> {
    if (value.is_number_unsigned()) {
      uint64_t v = value.get<uint64_t>();
      if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return value_error(value, "i64", where, name);
      }
      number = static_cast<int64_t>(v);
      return std::nullopt;
    }
    if (!value.is_number_integer()) return type_error(value, "i64", where, name);
    number = value.get<int64_t>();
    return std::nullopt;
  });
}

template <typename Unsigned>
std::optional<Error> Count<Unsigned>::read(Json& member, Unsigned& out, const Where& where,
                                           std::string_view name) {
  constexpr uint64_t max = std::numeric_limits<Unsigned>::max();
  constexpr std::string_view expected = sizeof(Unsigned) == 4 ? "u32" : "u64";
  if (member.is_number_unsigned()) {
    uint64_t v = member.get<uint64_t>();
    if (v > max) return value_error(member, expected, where, name);
    out = static_cast<Unsigned>(v);
    return std::nullopt;
  }
  if (member.is_number_integer()) {
    int64_t v = member.get<int64_t>();
    if (v < 0 || static_cast<uint64_t>(v) > max) return value_error(member, expected, where, name);
    out = static_cast<Unsigned>(v);
    return std::nullopt;
  }
  return type_error(member, expected, where, name);
}
template std::optional<Error> Count<uint32_t>::read(Json&, uint32_t&, const Where&,
                                                    std::string_view);
template std::optional<Error> Count<uint64_t>::read(Json&, uint64_t&, const Where&,
                                                    std::string_view);

std::optional<Error> FreeValue::read(Json& member, std::optional<Json>& out, const Where&,
                                     std::string_view) {
  if (member.is_null()) {
    out.reset();
  } else {
    out = std::move(member);
  }
  return std::nullopt;
}

std::optional<Error> ProviderBlock::read(Json& member, std::optional<Provider>& out,
                                         const Where& where, std::string_view name) {
  return read_unless_null(member, out, [&](Json& value, Provider& provider) {
    if (!value.is_object()) return std::optional(type_error(value, "struct Provider", where, name));
    const Where inner{Table<Provider>::kName, where.location.empty()
                                                  ? std::string(name)
                                                  : where.location + "." + std::string(name)};
    return read_members(value, provider, inner);
  });
}

std::optional<Error> AccountList::read(Json& member, std::vector<Account>& out, const Where& where,
                                       std::string_view name) {
  if (!member.is_array()) return type_error(member, "a sequence", where, name);
  auto& items = member.get_ref<Json::array_t&>();
  out.clear();
  out.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    auto account = account_from_json(items[i], std::string(name) + "[" + std::to_string(i) + "]");
    if (!account) return std::move(account).take_error();
    out.push_back(std::move(account).value());
  }
  return std::nullopt;
}

}  // namespace fields

Result<Registry> parse_registry_on_one_thread(std::string_view bytes) {
  auto parsed = parse_json(bytes);
  if (!parsed) return std::move(parsed).take_error();
  Json& value = parsed.value();
  if (const Json* version = json_member(value, "schema_version")) {
    if (version->is_number_unsigned() && version->get<uint64_t>() > kRegistrySchemaVersion) {
      return make_error("Registry schema version " + std::to_string(version->get<uint64_t>()) +
                            " is not supported by this app (supports up to 5).",
                        ErrorKind::kNewerVersion);
    }
  }
  if (!value.is_object()) {
    return make_error("invalid type: " + unexpected_value_text(value) +
                      ", expected struct Registry");
  }
  Registry registry;
  if (auto error = fields::read_members(value, registry, {fields::Table<Registry>::kName, ""})) {
    return std::move(*error);
  }
  return registry;
}

Result<Account> account_from_value(const Json& value) {
  Json copy = value;
  return fields::account_from_json(copy, "");
}

namespace {

// Files from this size and with this many accounts on are read in slices.
constexpr size_t kSlicedFrom = 256 * 1024;
constexpr size_t kSlicedAccountsFrom = 2 * kItemsPerSlice;

// The registry `bytes` hold, its accounts read on several threads: a scan
// cuts the accounts apart, each is read on its own as it stands two levels
// deep in the file, and the rest of the file is read as it is with an empty
// account list. Nothing unless every step reads without fault and the file's
// top object has its "accounts" once, as an array of objects, under a key
// without escapes; the reader in one piece then gives the value, or the
// error it always gave.
std::optional<Registry> parse_registry_sliced(std::string_view bytes) {
  if (bytes.size() < kSlicedFrom) return std::nullopt;
  size_t i = skip_json_space(bytes, 0);
  if (i >= bytes.size() || bytes[i] != '{') return std::nullopt;
  i = skip_json_space(bytes, i + 1);
  std::optional<JsonArrayItems> accounts;
  size_t open = kNoJsonPlace;
  while (i < bytes.size() && bytes[i] == '"') {
    std::string_view key;
    const size_t value = skip_json_key(bytes, i, &key);
    if (value == kNoJsonPlace || key.find('\\') != std::string_view::npos) return std::nullopt;
    size_t end = kNoJsonPlace;
    if (key == "accounts") {
      // A second one would be the one that counts.
      if (accounts) return std::nullopt;
      accounts = split_json_array(bytes, value);
      if (!accounts) return std::nullopt;
      open = value;
      end = accounts->end;
    } else {
      end = skip_json_value(bytes, value);
      if (end == kNoJsonPlace) return std::nullopt;
    }
    const size_t next = skip_json_space(bytes, end);
    if (next >= bytes.size() || bytes[next] != ',') break;
    i = skip_json_space(bytes, next + 1);
  }
  if (!accounts || accounts->items.size() < kSlicedAccountsFrom) return std::nullopt;
  const std::vector<std::string_view>& items = accounts->items;
  for (std::string_view item : items) {
    if (item[0] != '{') return std::nullopt;
  }

  std::string rest;
  rest.reserve(open + 2 + (bytes.size() - accounts->end));
  rest.append(bytes.substr(0, open));
  rest += "[]";
  rest.append(bytes.substr(accounts->end));
  Result<Registry> registry = parse_registry_on_one_thread(rest);
  if (!registry) return std::nullopt;

  using Slice = std::optional<std::vector<Account>>;
  std::vector<Slice> slices = run_sliced(items.size(), [&items](size_t begin, size_t end) -> Slice {
    std::vector<Account> read;
    read.reserve(end - begin);
    for (size_t k = begin; k < end; ++k) {
      // The file's top object and its accounts array stand around it.
      Result<Json> value = parse_json(items[k], 2);
      if (!value) return std::nullopt;
      Result<Account> account = fields::account_from_json(value.value(), {});
      if (!account) return std::nullopt;
      read.push_back(std::move(account).value());
    }
    return read;
  });
  Registry out = std::move(registry).value();
  out.accounts.reserve(items.size());
  for (Slice& slice : slices) {
    if (!slice) return std::nullopt;
    std::move(slice->begin(), slice->end(), std::back_inserter(out.accounts));
  }
  return out;
}

}  // namespace

Result<Registry> parse_registry(std::string_view bytes) {
  if (std::optional<Registry> sliced = parse_registry_sliced(bytes)) return std::move(*sliced);
  return parse_registry_on_one_thread(bytes);
}

}  // namespace trellick
