/*
 * Classifies a provider record by its id, base URL and model, to decide whether its model is
 * outside the built-in family prefixes and which display name to show. The checks build on each
 * other: is_byteplus_ark also returns true whenever is_volcengine_ark does, so
 * provider_display_name tests the narrower check first. account_uses_chatgpt_auth decides from an
 * account's auth_mode alone.
 */
#include "core/providers/model_family.h"

#include <array>
#include <string_view>

#include "core/settings/builtin_hosts.h"
#include "core/util/text.h"

namespace trellick {
namespace {

// Model-name prefixes of the families whose metadata Codex carries itself.
constexpr std::array<std::string_view, 7> kKnownFamilyPrefixes = {
    "gpt-", "o1", "o3", "o4", "codex-", "chatgpt-", "computer-use-"};

bool base_url_has_api_v3_marker(const Provider& provider, std::string_view domain) {
  std::string marker = ".";
  marker += domain;
  marker += "/api/v3";
  return to_lower_unicode(provider.base_url).find(marker) != std::string::npos;
}

}  // namespace

bool is_volcengine_ark(const Provider& provider) {
  return equals_ascii_ci(provider.id, "volcengine-ark") || equals_ascii_ci(provider.id, "doubao") ||
         base_url_has_api_v3_marker(provider, kVolcengineArkDomain);
}

bool is_byteplus_ark(const Provider& provider) {
  return equals_ascii_ci(provider.id, "byteplus-ark") ||
         base_url_has_api_v3_marker(provider, kBytePlusArkDomain) || is_volcengine_ark(provider);
}

bool is_claude_provider(const Provider& provider) {
  return to_lower_unicode(provider.id).find("claude") != std::string::npos ||
         to_lower_unicode(provider.model).starts_with("claude-");
}

bool is_custom_model_family(const Provider& provider) {
  std::string model(trim_unicode(provider.model));
  if (model.empty()) return false;
  // These provider checks come before the prefix test, so even a "gpt-" model on such a provider
  // counts as custom.
  if (is_byteplus_ark(provider) || is_claude_provider(provider)) return true;
  std::string lower = to_lower_unicode(model);
  for (std::string_view prefix : kKnownFamilyPrefixes) {
    if (lower.starts_with(prefix)) return false;
  }
  return true;
}

std::string provider_display_name(const Provider& provider) {
  if (is_volcengine_ark(provider)) return "Volcengine Ark";
  // Reached only when is_volcengine_ark failed, so only the other branches of is_byteplus_ark lead
  // here.
  if (is_byteplus_ark(provider)) return "BytePlus Ark";
  if (is_claude_provider(provider)) return "Claude via Responses";
  if (equals_ascii_ci(provider.id, "apiz")) return "APIZ";
  return provider.id;
}

bool account_uses_chatgpt_auth(const Account& account) {
  // A missing auth_mode counts as true, and the two excluded values are compared case-sensitively.
  if (!account.auth_mode) return true;
  return *account.auth_mode != "provider" && *account.auth_mode != "apikey";
}

}  // namespace trellick
