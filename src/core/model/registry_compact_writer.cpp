// The page's copy of the registry written straight to compact text by the
// field tables, without building the JSON tree of registry_to_value first:
// at thousands of accounts the tree costs several times the text itself.
// The bytes are those of dump_compact(registry_to_value(registry)).
#include <string>

#include "core/model/registry_fields.h"
#include "core/model/registry_model.h"
#include "core/util/sliced_text.h"

namespace trellick {

namespace fields {
namespace {

// One object: the recognised members and the unrecognised keys merged in
// byte-wise order of their names, the order of a JSON object's keys. A
// stray key that carries a recognised name is dropped, the recognised
// member wins.
template <typename Record>
void put_object(std::string& out, const Record& record) {
  static constexpr auto& table = Table<Record>::kFields;
  static constexpr auto order = name_order(table);
  out += '{';
  bool first = true;
  const auto key = [&](std::string_view name) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, name);
    out += ':';
  };
  auto stray = record.extra.begin();
  const auto end = record.extra.end();
  for (size_t index : order) {
    const Field<Record>& field = table[index];
    for (; stray != end && std::string_view(stray->first) < field.name; ++stray) {
      key(stray->first);
      append_compact(out, stray->second);
    }
    if (stray != end && stray->first == field.name) ++stray;
    key(field.name);
    field.compact(out, record);
  }
  for (; stray != end; ++stray) {
    key(stray->first);
    append_compact(out, stray->second);
  }
  out += '}';
}

}  // namespace

void Text::compact(std::string& out, const std::string& value) {
  append_json_string(out, value);
}

void OptionalText::compact(std::string& out, const std::optional<std::string>& value) {
  OptionalText::pretty(out, value, 0);
}

void OptionalInt::compact(std::string& out, const std::optional<int64_t>& value) {
  OptionalInt::pretty(out, value, 0);
}

template <typename Unsigned>
void Count<Unsigned>::compact(std::string& out, Unsigned value) {
  out += std::to_string(value);
}
template void Count<uint32_t>::compact(std::string&, uint32_t);
template void Count<uint64_t>::compact(std::string&, uint64_t);

void FreeValue::compact(std::string& out, const std::optional<Json>& value) {
  if (value) {
    append_compact(out, *value);
  } else {
    out += "null";
  }
}

void ProviderBlock::compact(std::string& out, const std::optional<Provider>& value) {
  if (value) {
    put_object(out, *value);
  } else {
    out += "null";
  }
}

void AccountList::compact(std::string& out, const std::vector<Account>& accounts) {
  out += '[';
  // Enough for a typical account with a usage snapshot; larger free values
  // only cost a reallocation or two.
  append_sliced(out, accounts.size(), 640, [&accounts](std::string& text, size_t i) {
    if (i > 0) text += ',';
    put_object(text, accounts[i]);
  });
  out += ']';
}

}  // namespace fields

void append_registry_compact(std::string& out, const Registry& registry) {
  fields::put_object(out, registry);
}

}  // namespace trellick
