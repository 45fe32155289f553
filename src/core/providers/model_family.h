#pragma once
// Classification of API providers: model families Codex knows, the two Ark
// services, Claude behind a Responses gateway, and the display names that
// follow from them.

#include <string>

#include "core/model/registry_model.h"

namespace trellick {

// id "volcengine-ark" or "doubao" (ASCII case ignored), or the lower-cased
// base_url contains "." + the Volcengine Ark domain + "/api/v3".
bool is_volcengine_ark(const Provider& provider);
// id "byteplus-ark" (ASCII case ignored), the BytePlus API-v3 marker in the
// lower-cased base_url, or is_volcengine_ark.
bool is_byteplus_ark(const Provider& provider);
// The lower-cased id contains "claude", or the lower-cased (untrimmed) model
// starts with "claude-".
bool is_claude_provider(const Provider& provider);
// False for an empty (trimmed) model. Otherwise true for Ark and Claude
// providers, and for a model that starts with no known-family prefix.
bool is_custom_model_family(const Provider& provider);
// "Volcengine Ark", "BytePlus Ark", "Claude via Responses", "APIZ", or the id.
std::string provider_display_name(const Provider& provider);
// False only when auth_mode is exactly "provider" or "apikey".
bool account_uses_chatgpt_auth(const Account& account);

}  // namespace trellick
