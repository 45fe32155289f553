#pragma once
// Where the account list stands in the text of an answer or an event
// payload that carries the registry, found without building a value:
// at ten thousand accounts the text runs to megabytes, and the page's
// delivery only needs to cut it at its accounts.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace trellick {

// Which member holds the registry: {"data": registry, ...} (get_registry,
// "registry-changed") or {"registry": {"data": registry, ...}, ...} (the
// answers of commands that change it).
enum class RegistryPlace { kData, kRegistryMember };

struct RegistrySpans {
  RegistryPlace place = RegistryPlace::kData;
  // The offsets of the accounts array's "[" and of its "]".
  size_t open = 0;
  size_t close = 0;
  // Each account's text, in order, as views into the text searched.
  std::vector<std::string_view> accounts;
};

// The accounts of the registry `text` carries in either place, when `text`
// is one JSON object whose registry's "accounts" member is an array of
// objects only. Nothing for any other text: no registry, another shape, or
// text that does not scan as one object. Views point into `text`.
std::optional<RegistrySpans> find_registry_accounts(std::string_view text);

}  // namespace trellick
