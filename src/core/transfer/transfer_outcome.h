#pragma once
// Small pieces shared by the transfer steps.

#include <string>

#include "core/util/json.h"

namespace trellick {

// {"ok": false, "error": message}: the failed outcome of a share request or
// an import, which the commands answer unchanged.
inline Json failed_outcome(std::string message) {
  Json outcome = Json::object();
  outcome["ok"] = false;
  outcome["error"] = std::move(message);
  return outcome;
}

// True when the document's "version" is a JSON integer greater than 1: made
// by a newer program. Missing, non-integer, 0 and 1 all pass.
inline bool is_newer_document_version(const Json& document) {
  const Json* version = json_member(document, "version");
  if (version == nullptr) return false;
  if (version->is_number_unsigned()) return version->get<uint64_t>() > 1;
  return version->is_number_integer() && version->get<int64_t>() > 1;
}

}  // namespace trellick
