#pragma once
// Model catalogs: for a provider whose model family Codex does not know, a
// JSON file describing that one model, which config.toml points Codex at.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/registry_model.h"
#include "core/util/json.h"
#include "core/util/result.h"

namespace trellick {

// "<codex_home>/accounts/model-catalogs"
std::filesystem::path model_catalogs_dir(const std::filesystem::path& codex_home);
// "<catalogs dir>/<provider_slug(id) or "provider">.json"
std::filesystem::path model_catalog_path(const std::filesystem::path& codex_home,
                                         const Provider& provider);
// The catalog's display name of a model (a few known Ark models), else the model.
std::string catalog_model_display_name(std::string_view model);
// The catalog document {"models": [<one entry>]} for the provider.
Json model_catalog_document(const Provider& provider);
// Nothing when the provider's family is known (no file touched). Otherwise
// creates the catalog directory (mode 0700), writes the catalog as a private
// file (sorted keys, two spaces, final line feed) and answers its path.
// Errors: the I/O error's text, at the first failing step.
Result<std::optional<std::filesystem::path>> write_model_catalog(
    const std::filesystem::path& codex_home, const Provider& provider);

}  // namespace trellick
