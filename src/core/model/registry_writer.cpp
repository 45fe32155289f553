// Writing the registry by the field tables: the exact text of registry.json
// (declaration order, unrecognised keys last) and the page's copy as a JSON
// tree (every member, sorted).
#include <utility>

#include "core/model/registry_fields.h"
#include "core/model/registry_model.h"
#include "core/util/sliced_text.h"

namespace trellick {

namespace fields {
namespace {

// Writes one object in the layout of nlohmann's pretty printer, so the free
// values nested inside line up: the recognised members in table order, then
// the unrecognised keys sorted (a stray entry that carries a recognised name
// is never written a second time under it).
template <typename Record>
void write_object(std::string& out, const Record& record, unsigned indent) {
  out += '{';
  bool first = true;
  const auto key = [&](std::string_view name) {
    out += first ? "\n" : ",\n";
    first = false;
    out.append(indent + 2, ' ');
    append_json_string(out, name);
    out += ": ";
  };
  for (const Field<Record>& field : Table<Record>::kFields) {
    key(field.name);
    field.pretty(out, record, indent + 2);
  }
  for (const auto& [name, value] : record.extra) {
    if (is_recognised<Record>(name)) continue;
    key(name);
    append_pretty(out, value, indent + 2);
  }
  if (first) {
    out += '}';
    return;
  }
  out += '\n';
  out.append(indent, ' ');
  out += '}';
}

// The tree of one record; a recognised member always wins over a stray
// duplicate in `extra`.
template <typename Record>
Json object_value(const Record& record) {
  Json out = Json::object();
  for (const Field<Record>& field : Table<Record>::kFields) out[field.name] = field.value(record);
  for (const auto& [key, value] : record.extra) out.emplace(key, value);
  return out;
}

void write_null(std::string& out) {
  out += "null";
}

}  // namespace

void Text::pretty(std::string& out, const std::string& value, unsigned) {
  append_json_string(out, value);
}

Json Text::value(const std::string& value) {
  return value;
}

void OptionalText::pretty(std::string& out, const std::optional<std::string>& value, unsigned) {
  if (value) {
    append_json_string(out, *value);
  } else {
    write_null(out);
  }
}

Json OptionalText::value(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

void OptionalInt::pretty(std::string& out, const std::optional<int64_t>& value, unsigned) {
  out += value ? std::to_string(*value) : "null";
}

Json OptionalInt::value(const std::optional<int64_t>& value) {
  return value ? Json(*value) : Json(nullptr);
}

template <typename Unsigned>
void Count<Unsigned>::pretty(std::string& out, Unsigned value, unsigned) {
  out += std::to_string(value);
}

template <typename Unsigned>
Json Count<Unsigned>::value(Unsigned value) {
  return value;
}
template void Count<uint32_t>::pretty(std::string&, uint32_t, unsigned);
template void Count<uint64_t>::pretty(std::string&, uint64_t, unsigned);
template Json Count<uint32_t>::value(uint32_t);
template Json Count<uint64_t>::value(uint64_t);

void FreeValue::pretty(std::string& out, const std::optional<Json>& value, unsigned indent) {
  if (value) {
    append_pretty(out, *value, indent);
  } else {
    write_null(out);
  }
}

Json FreeValue::value(const std::optional<Json>& value) {
  return value ? *value : Json(nullptr);
}

void ProviderBlock::pretty(std::string& out, const std::optional<Provider>& value,
                           unsigned indent) {
  if (value) {
    write_object(out, *value, indent);
  } else {
    write_null(out);
  }
}

Json ProviderBlock::value(const std::optional<Provider>& value) {
  return value ? object_value(*value) : Json(nullptr);
}

void AccountList::pretty(std::string& out, const std::vector<Account>& accounts, unsigned indent) {
  if (accounts.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  append_sliced(out, accounts.size(), 1024, [&](std::string& text, size_t i) {
    text += i == 0 ? "\n" : ",\n";
    text.append(indent + 2, ' ');
    write_object(text, accounts[i], indent + 2);
  });
  out += '\n';
  out.append(indent, ' ');
  out += ']';
}

Json AccountList::value(const std::vector<Account>& accounts) {
  Json out = Json::array();
  for (const Account& account : accounts) out.push_back(object_value(account));
  return out;
}

}  // namespace fields

Json provider_to_value(const Provider& provider) {
  return fields::object_value(provider);
}

Json account_to_value(const Account& account) {
  return fields::object_value(account);
}

Json registry_to_value(const Registry& registry) {
  return fields::object_value(registry);
}

std::string registry_to_file_text(const Registry& registry) {
  std::string out;
  out.reserve(512);
  fields::write_object(out, registry, 0);
  out += '\n';
  return out;
}

}  // namespace trellick
