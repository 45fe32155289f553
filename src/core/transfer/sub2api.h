#pragma once
// The OAuth account export of the Sub2API tool: recognising it and turning
// its OpenAI OAuth entries into an export document of our own format.

#include <optional>
#include <string>
#include <string_view>

#include "core/util/json.h"
#include "core/util/result.h"

namespace trellick {

// The member's text trimmed of Unicode white space, when it is a text and
// not empty after trimming; otherwise nothing.
std::optional<std::string> get_trimmed_str(const Json& object, std::string_view key);

// An entry whose "platform" is "openai" and "type" is "oauth" (trimmed, ASCII
// case ignored) and whose "credentials" is an object.
bool is_sub2api_openai_oauth(const Json& value);

// A document of "type" "sub2api-data", a lone eligible entry, or an object
// whose "accounts" array holds at least one eligible entry.
bool is_sub2api_document(const Json& document);

// The export document {"type", "version", "registry": {"accounts"}, "auths"}
// with one accounts element per entry: the converted account, or null for an
// entry that is not eligible, has no access token or yields no identity. A
// later entry of the same account replaces an earlier one's credentials.
// Errors: "This sub2api export was created by a newer app version." and
// "This file is not a valid sub2api account export.".
Result<Json> convert_sub2api_document(const Json& document);

}  // namespace trellick
