#pragma once
// The only writer of Codex's config.toml. It owns two managed blocks (the
// provider block at the top, the provider tables block at the end), prefixes
// the user's own root-level settings that would override them, and leaves
// every other line of the user's text byte for byte as it was. The file is
// edited as text, line by line; keys and table headers are compared the way
// TOML reads them (toml_keys.h), so another spelling of a managed key or of
// the managed table is recognised. A UTF-8 byte-order mark stays first.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/codex_config/toml_keys.h"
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
// True when the trimmed line equals the marker exactly.
bool is_marker_line(std::string_view line, std::string_view marker);
// The text without the managed blocks (an unterminated block runs to the end),
// or nothing when the text holds no start marker line.
std::optional<std::string> strip_managed_blocks(std::string_view text);
// The ids <id> of every table or array-of-tables header of the text that
// names model_providers.<id> itself (not a sub-table), in any TOML spelling.
std::unordered_set<std::string> declared_provider_table_ids(std::string_view text);
// True for a bare TOML key ([A-Za-z0-9_-]+): the only ids written unquoted.
bool is_bare_toml_key(std::string_view id);
// Root-level (before the first "[" line) managed keys get their prefix:
// model_provider the incompatible one, model, review_model,
// model_reasoning_effort and model_catalog_json the disabled one. A key
// matches in any TOML spelling ("model", 'model'); a dotted key does not.
std::string mark_managed_key_lines(std::string_view text);
// Takes the disabled prefix off every line (anywhere in the text) that
// begins with it, except where the rest would still be a comment (a second
// prefix, a marker line, a note): the prefix never stands before those, so
// they are the user's own, and restoring twice is restoring once.
std::string remove_disabled_prefixes(std::string_view text);
// Root-level model_provider only; `changed` tells whether a line was prefixed.
std::string mark_incompatible_provider_line(std::string_view text, bool& changed);
// The table id of the managed table: the provider id when it is a bare key,
// not reserved (openai, ollama, lmstudio) and not declared in `user_text`;
// otherwise "<base>-trellick", then "<base>-trellick-2", -3 ... where base is
// the id, or its slug ("provider" when empty) for an id that is no bare key.
// The declared ids are collected once, so many user tables cost one pass.
std::string choose_table_id(std::string_view user_text, std::string_view provider_id);

// Brings config.toml in step with the active account: with a provider, writes
// its model catalog when it needs one, then the managed blocks around the
// user's text; without one, removes the blocks and restores disabled lines.
// Writes only when the text changes, after backup_file, atomically through a
// temporary file beside it (mode kept; a symbolic link the user made keeps
// pointing at its target, which is replaced). A missing file counts as empty
// (created only with a provider). A byte-order mark at the start stays there
// and the text behind it is what is edited. Errors: the catalog's or the
// backup's error text, the write's system message, a FIFO or device in its
// place, or a sentence saying that config.toml was left unchanged because it
// is not valid UTF-8 or because the edited text would not be valid TOML while
// the text read was (toml_check.h). Equal to plan_codex_config then
// apply_codex_config.
Status sync_codex_config(const std::filesystem::path& codex_home,
                         const std::optional<Provider>& provider);

// The new text of config.toml, decided before anything but the model catalog
// is written, so that a caller can run every step that can fail before its
// first write of another file. `text` is empty when nothing is to be written.
struct ConfigPlan {
  std::optional<std::string> text;
};
Result<ConfigPlan> plan_codex_config(const std::filesystem::path& codex_home,
                                     const std::optional<Provider>& provider);
// Backs config.toml up and writes the planned text (nothing for no text).
Status apply_codex_config(const std::filesystem::path& codex_home, const ConfigPlan& plan);

}  // namespace trellick
