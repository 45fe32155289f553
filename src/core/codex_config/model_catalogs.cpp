/*
 * Builds and writes a one-model JSON catalog for a provider whose model family Codex does not
 * know, per is_custom_model_family, and answers its path so that config_sync can point
 * model_catalog_json at it. model_catalog_document fills the single entry from fixed values plus
 * the provider's model, display name and kind. write_model_catalog creates the private catalog
 * directory, then writes the file. For a known family nothing is written and the answer is empty,
 * so no model_catalog_json line is rendered.
 */
#include "core/codex_config/model_catalogs.h"

#include "core/fs/accounts_dir.h"
#include "core/fs/private_files.h"
#include "core/providers/model_family.h"
#include "core/providers/provider_rules.h"

namespace trellick {
namespace {

// Used both as base_instructions and as the instructions template of model_messages.
constexpr char kBaseInstructions[] =
    "You are Codex, a coding agent. Help the user understand and change code, use available "
    "tools carefully, and report results clearly.";
// Sets context_window and max_context_window alike.
constexpr int64_t kContextWindow = 128000;

}  // namespace

std::filesystem::path model_catalogs_dir(const std::filesystem::path& codex_home) {
  return accounts_dir(codex_home) / "model-catalogs";
}

std::filesystem::path model_catalog_path(const std::filesystem::path& codex_home,
                                         const Provider& provider) {
  // Providers whose id yields no slug all share "provider.json".
  std::string stem = provider_slug(provider.id).value_or("provider");
  return model_catalogs_dir(codex_home) / (stem + ".json");
}

// Exact matches only: a few model ids get fixed names, and any other model, empty included, is its
// own display name.
std::string catalog_model_display_name(std::string_view model) {
  if (model == "doubao-seed-2-0-lite-260215") return "Doubao Seed 2.0 Lite";
  if (model == "seed-2-0-lite-260228" || model == "seed-2-0-lite-260428") {
    return "BytePlus Seed 2.0 Lite";
  }
  return std::string(model);
}

Json model_catalog_document(const Provider& provider) {
  Json empty_array = Json::array();
  Json entry = Json::object();
  entry["additional_speed_tiers"] = empty_array;
  entry["apply_patch_tool_type"] = "freeform";
  entry["availability_nux"] = nullptr;
  entry["base_instructions"] = kBaseInstructions;
  entry["context_window"] = kContextWindow;
  entry["default_reasoning_level"] = nullptr;
  entry["default_reasoning_summary"] = "none";
  entry["default_verbosity"] = "low";
  entry["description"] =
      provider_display_name(provider) + " model through a Responses-compatible endpoint.";
  entry["display_name"] = catalog_model_display_name(provider.model);
  entry["effective_context_window_percent"] = 95;
  entry["experimental_supported_tools"] = empty_array;
  entry["input_modalities"] = Json::array({"text"});
  entry["max_context_window"] = kContextWindow;
  entry["model_messages"] = Json{
      {"approvals", nullptr},
      {"instructions_template", kBaseInstructions},
      {"instructions_variables", Json{{"personality_default", ""},
                                      {"personality_friendly", ""},
                                      {"personality_pragmatic", ""}}},
  };
  entry["priority"] = 0;
  entry["service_tiers"] = empty_array;
  entry["shell_type"] = "shell_command";
  // The slug is the model string itself, while display_name may differ from it.
  entry["slug"] = provider.model;
  entry["support_verbosity"] = false;
  entry["supported_in_api"] = true;
  entry["supported_reasoning_levels"] = empty_array;
  entry["supports_image_detail_original"] = false;
  // Parallel tool calls are declared off for the providers that is_claude_provider picks out, and
  // on for all others.
  entry["supports_parallel_tool_calls"] = !is_claude_provider(provider);
  entry["supports_reasoning_summaries"] = false;
  entry["supports_search_tool"] = false;
  entry["truncation_policy"] = Json{{"limit", 10000}, {"mode", "tokens"}};
  entry["upgrade"] = nullptr;
  entry["use_responses_lite"] = false;
  entry["visibility"] = "list";
  entry["web_search_tool_type"] = "text_and_image";
  Json document = Json::object();
  document["models"] = Json::array({entry});
  return document;
}

Result<std::optional<std::filesystem::path>> write_model_catalog(
    const std::filesystem::path& codex_home, const Provider& provider) {
  // A known family touches no file and answers an empty optional, not an error.
  if (!is_custom_model_family(provider)) return std::optional<std::filesystem::path>{};
  Json document = model_catalog_document(provider);

  // The directory is made before the file; a failure here returns before any file is written.
  if (Status made = ensure_private_dir(model_catalogs_dir(codex_home), /*refuse_link=*/true);
      !made) {
    return std::move(made).take_error();
  }

  std::filesystem::path path = model_catalog_path(codex_home, provider);
  Status written = write_private_file(path, dump_file_text(document));
  if (!written) return std::move(written).take_error();
  return std::optional<std::filesystem::path>{path};
}

}  // namespace trellick
