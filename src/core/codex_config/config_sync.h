#pragma once
// The only writer of Codex's config.toml. It owns two managed blocks (the
// provider block at the top, the provider tables block at the end), prefixes
// the user's own root-level settings that would override them, and leaves
// every other line of the user's text byte for byte as it was. The file is
// edited as text, line by line; no TOML parser is involved.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/registry_model.h"
#include "core/util/result.h"

namespace trellick {

inline constexpr std::string_view kProviderBlockStart = "# >>> trellick provider (do not edit) >>>";
inline constexpr std::string_view kProviderBlockEnd = "# <<< trellick provider <<<";
inline constexpr std::string_view kTablesBlockStart =
    "# >>> trellick provider tables (do not edit) >>>";
inline constexpr std::string_view kTablesBlockEnd = "# <<< trellick provider tables <<<";
inline constexpr std::string_view kDisabledPrefix = "#trellick:disabled# ";
inline constexpr std::string_view kIncompatiblePrefix = "#trellick:incompatible# ";

// "<codex_home>/config.toml"
std::filesystem::path codex_config_path(const std::filesystem::path& codex_home);

// A TOML basic string: backslash, quote and control characters escaped (tab
// kept), so a value can never leave its line.
std::string toml_quote(std::string_view value);
// The trimmed text before the first "=" of a key line; nothing for blank,
// comment and header lines and lines without "=".
std::optional<std::string> toml_line_key(std::string_view line);
// True when the trimmed line equals the marker exactly.
bool is_marker_line(std::string_view line, std::string_view marker);
// The text without the managed blocks (an unterminated block runs to the end),
// or nothing when the text holds no start marker line.
std::optional<std::string> strip_managed_blocks(std::string_view text);
// True when a line, cut before its first "#" and trimmed, equals
// "[model_providers.<id>]".
bool config_has_provider_table(std::string_view text, std::string_view id);
// True for a bare TOML key ([A-Za-z0-9_-]+): the only ids written unquoted.
bool is_bare_toml_key(std::string_view id);
// Root-level (before the first "[" line) managed keys get their prefix:
// model_provider the incompatible one, model, review_model,
// model_reasoning_effort and model_catalog_json the disabled one.
std::string mark_managed_key_lines(std::string_view text);
// Root-level model_provider only; `changed` tells whether a line was prefixed.
std::string mark_incompatible_provider_line(std::string_view text, bool& changed);
// The table id of the managed table: the provider id when it is a bare key,
// not reserved (openai, ollama, lmstudio) and not declared in `user_text`;
// otherwise "<base>-trellick", then "<base>-trellick-2", -3 ... where base is
// the id, or its slug ("provider" when empty) for an id that is no bare key.
std::string choose_table_id(std::string_view user_text, std::string_view provider_id);

// Brings config.toml in step with the active account: with a provider, writes
// its model catalog when it needs one, then the managed blocks around the
// user's text; without one, removes the blocks and restores disabled lines.
// Writes only when the text changes, after backup_file, in place (no
// temporary file, mode kept). A missing file counts as empty (created only
// with a provider). Errors: the catalog's or the backup's error text, the
// write's system message, or a sentence saying that a config.toml which is
// not valid UTF-8 was left unchanged.
Status sync_codex_config(const std::filesystem::path& codex_home,
                         const std::optional<Provider>& provider);

}  // namespace trellick
