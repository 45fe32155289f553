#pragma once
// The option records in which the page hands provider data to the core (the
// `opts` member of a command's argument object), and their readers.
//
// Reading follows the shell's standard argument rules: an object is read by
// camelCase key (unknown keys ignored), an array by position (missing trailing
// elements take the absent value, surplus elements refuse), null means no
// options, any other value refuses. Texts are kept as given: callers trim.
//
// Repeated keys: the readers take an already parsed value, and the JSON
// parser keeps only the last of a repeated key. Whoever still holds the raw
// argument text (the dispatcher) must call repeated_opts_key on it first and
// refuse the call with repeated_key_reason when it finds one.
//
// Errors of the readers are the reason part of the shell's rejection
// "invalid args `opts` for command `{command}`: {reason}".

#include <optional>
#include <string>
#include <string_view>

#include "core/util/json.h"
#include "core/util/result.h"

namespace trellick {

struct TestApiOptions {
  std::string base_url;  // baseUrl
  std::string api_key;   // apiKey
  std::string model;     // model; empty selects the probe's default model
};

struct AddProviderOptions {
  std::string base_url;       // baseUrl
  std::string api_key;        // apiKey
  std::string name;           // name
  std::string model;          // model
  std::string provider_kind;  // providerKind
  // reasoningEffort in three states: outer nullopt = absent, inner nullopt =
  // null, otherwise the text.
  std::optional<std::optional<std::string>> reasoning_effort;
};

struct UpdateProviderOptions {
  std::optional<std::string> api_key;  // apiKey; null counts as absent
  std::optional<std::string> model;    // model; null counts as absent
};

// `opts` is the value of the `opts` member, or nullptr when the member is
// absent. Absent or null: nothing. Errors: the reason text (serde-style, e.g.
// "invalid type: integer `5`, expected a string",
// "invalid type: string \"x\", expected struct TestApiOptions",
// "invalid length 4, expected fewer elements in array").
Result<std::optional<TestApiOptions>> read_test_api_options(const Json* opts);
Result<std::optional<AddProviderOptions>> read_add_provider_options(const Json* opts);
Result<std::optional<UpdateProviderOptions>> read_update_provider_options(const Json* opts);

// Scans raw argument JSON text and answers the first key that occurs twice in
// an object given as the top-level `opts` member; nothing when there is none
// or the text is not JSON (the parser reports that itself).
std::optional<std::string> repeated_opts_key(std::string_view raw_args);
// "duplicate field `{key}`"
std::string repeated_key_reason(std::string_view key);

}  // namespace trellick
