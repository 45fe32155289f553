/*
 * Edits Codex's config.toml as plain text so that every line the user wrote survives.
 * plan_codex_config reads the file and sets aside a leading byte-order mark. With a provider, it
 * strips old managed blocks, prefixes the user's root-level keys that would override them, picks a
 * table id and renders the two blocks around the user's text. Without a provider, it strips the
 * blocks and undoes the disabled prefixes. check_edited_config vets the result before
 * apply_codex_config backs the file up and writes it; toml_keys decides which lines are keys or
 * table headers.
 */
#include "core/codex_config/config_sync.h"

#include <array>
#include <vector>

#include "core/codex_config/model_catalogs.h"
#include "core/codex_config/toml_check.h"
#include "core/fs/accounts_dir.h"
#include "core/fs/backups.h"
#include "core/fs/file_read.h"
#include "core/fs/private_files.h"
#include "core/providers/model_family.h"
#include "core/providers/provider_rules.h"
#include "core/util/text.h"

namespace trellick {
namespace {

// Table ids the managed table never takes as they are, even when the user's text does not declare
// them; choose_table_id appends a suffix instead.
constexpr std::array<std::string_view, 3> kReservedProviderIds = {"openai", "ollama", "lmstudio"};
// The root-level keys the provider block sets besides model_provider; is_disabled_key matches
// exactly these, and a user's line for any of them gets kDisabledPrefix.
constexpr std::array<std::string_view, 4> kDisabledKeys = {
    "model", "review_model", "model_reasoning_effort", "model_catalog_json"};
// Codex reads a file that begins with a byte-order mark; the mark is kept
// first and the lines behind it are edited.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Lines are the pieces between "\n"; a "\r" stays part of its line and a
// final "\n" leaves a last, empty line, so split and join are inverses.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // Example: "a\nb\n" gives "a", "b" and "", and join_lines turns those back into "a\nb\n", final
  // line feed included.
  while (true) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Puts "\n" only between lines, never after the last; the trailing empty line from split_lines is
// what restores a final line feed. Works for vectors of string or string_view.
template <typename Lines>
std::string join_lines(const Lines& lines) {
  std::string out;
  bool first = true;
  for (const auto& line : lines) {
    if (!first) out.push_back('\n');
    out.append(line);
    first = false;
  }
  return out;
}

// Only line feeds are removed, so "x\r\n" becomes "x\r" and blank lines made of spaces stay. This
// lets exactly one blank line stand on each side of the user's text.
std::string_view trim_line_feeds(std::string_view text) {
  while (!text.empty() && text.front() == '\n') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

// Any line whose trimmed form begins with '[' counts, whether or not it is a valid header; from
// that line on, callers treat the text as no longer root-level, so keys inside tables are never
// prefixed.
bool starts_table(std::string_view line) {
  std::string trimmed(trim_unicode(line));
  return !trimmed.empty() && trimmed.front() == '[';
}

bool is_reserved_id(std::string_view id) {
  for (std::string_view reserved : kReservedProviderIds) {
    if (id == reserved) return true;
  }
  return false;
}

// A one-part key of that name, in whatever spelling the line used.
bool is_key(const std::optional<TomlKeyPath>& key, std::string_view name) {
  // A line that is no key (nullopt) never matches, and neither does a dotted key such as model.x.
  return key && key->size() == 1 && (*key)[0] == name;
}

bool is_disabled_key(const std::optional<TomlKeyPath>& key) {
  for (std::string_view managed : kDisabledKeys) {
    if (is_key(key, managed)) return true;
  }
  return false;
}

// The provider block and the tables block around the user's text.
std::string render_config(const Provider& provider, std::string_view user_text,
                          const std::string& table_id,
                          const std::optional<std::filesystem::path>& catalog) {
  // Every piece goes through line(), so each line, the last marker included, ends in "\n". model
  // and review_model are omitted for an empty model, model_reasoning_effort for custom-family
  // providers or an empty effort, and model_catalog_json when no catalog was written.
  std::string out;
  auto line = [&out](std::string_view text) {
    out.append(text);
    out.push_back('\n');
  };
  auto key_line = [&line](std::string_view key, std::string_view value) {
    std::string text(key);
    text += " = ";
    text += value;
    line(text);
  };
  line(kProviderBlockStart);
  key_line("model_provider", toml_quote(table_id));
  if (!provider.model.empty()) {
    key_line("model", toml_quote(provider.model));
    key_line("review_model", toml_quote(provider.model));
  }
  if (!is_custom_model_family(provider) && provider.model_reasoning_effort &&
      !provider.model_reasoning_effort->empty()) {
    key_line("model_reasoning_effort", toml_quote(*provider.model_reasoning_effort));
  }
  if (catalog) key_line("model_catalog_json", toml_quote(catalog->string()));
  line(kProviderBlockEnd);
  line("");
  // An empty body adds nothing, which leaves a single blank line between the two blocks.
  std::string_view body = trim_line_feeds(user_text);
  if (!body.empty()) {
    line(body);
    line("");
  }
  line(kTablesBlockStart);
  // table_id goes into the header unquoted, so this relies on choose_table_id's result being able
  // to stand there.
  line("[model_providers." + table_id + "]");
  key_line("name", toml_quote(provider_display_name(provider)));
  key_line("base_url", toml_quote(provider.base_url));
  key_line("wire_api", toml_quote("responses"));
  key_line("requires_openai_auth", "true");
  line(kTablesBlockEnd);
  return out;
}

// Undoes the provider's edits for an account without one. `write` becomes true when the text held
// a managed block, any kDisabledPrefix, or a root-level model_provider line that now gets
// kIncompatiblePrefix; otherwise the caller writes nothing. The result ends in one "\n", or is
// empty when only line feeds remain.
std::string text_without_provider(std::string_view original, bool& write) {
  std::optional<std::string> stripped = strip_managed_blocks(original);
  bool had_managed = stripped.has_value() || original.find(kDisabledPrefix) != std::string::npos;
  std::string restored = had_managed ? remove_disabled_prefixes(stripped ? *stripped : original)
                                     : std::string(original);
  bool marked = false;
  std::string result = mark_incompatible_provider_line(restored, marked);
  if (!marked) result = std::move(restored);
  write = marked || had_managed;
  std::string_view body = trim_line_feeds(result);
  if (body.empty()) return std::string();
  return std::string(body) + "\n";
}

}  // namespace

std::filesystem::path codex_config_path(const std::filesystem::path& codex_home) {
  return codex_home / "config.toml";
}

std::string toml_quote(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (char ch : value) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out.push_back('\t');
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

bool is_marker_line(std::string_view line, std::string_view marker) {
  return std::string(trim_unicode(line)) == marker;
}

// Lines from a start marker to its own end marker are dropped, markers included; the other block's
// start marker inside a region is dropped with it. Example: "a", provider start, "x", provider
// end, "b" gives "a\nb".
std::optional<std::string> strip_managed_blocks(std::string_view text) {
  enum class Region { kNone, kProvider, kTables };
  Region region = Region::kNone;
  bool found = false;
  std::vector<std::string_view> kept;
  for (std::string_view line : split_lines(text)) {
    switch (region) {
      case Region::kNone:
        if (is_marker_line(line, kProviderBlockStart)) {
          region = Region::kProvider;
          found = true;
        } else if (is_marker_line(line, kTablesBlockStart)) {
          region = Region::kTables;
          found = true;
        } else {
          kept.push_back(line);
        }
        break;
      case Region::kProvider:
        if (is_marker_line(line, kProviderBlockEnd)) region = Region::kNone;
        break;
      case Region::kTables:
        if (is_marker_line(line, kTablesBlockEnd)) region = Region::kNone;
        break;
    }
  }
  // Answering nothing rather than the unchanged text tells callers that no block was present,
  // which text_without_provider uses to decide on a write.
  if (!found) return std::nullopt;
  return join_lines(kept);
}

std::unordered_set<std::string> declared_provider_table_ids(std::string_view text) {
  std::unordered_set<std::string> ids;
  for (std::string_view line : split_lines(text)) {
    std::optional<TomlKeyPath> path = toml_header_path(line);
    if (path && path->size() == 2 && (*path)[0] == "model_providers") ids.insert((*path)[1]);
  }
  return ids;
}

bool is_bare_toml_key(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A line that already carries a prefix begins with '#', so toml_line_key reads no key from it;
// running this on its own output changes nothing.
std::string mark_managed_key_lines(std::string_view text) {
  std::vector<std::string> lines;
  bool root = true;
  for (std::string_view line : split_lines(text)) {
    // root turns false once and never back: a key line after any table header belongs to that
    // table and is left alone.
    if (starts_table(line)) root = false;
    std::optional<TomlKeyPath> key = root ? toml_line_key(line) : std::nullopt;
    std::string out;
    if (is_key(key, "model_provider")) {
      out = std::string(kIncompatiblePrefix);
    } else if (is_disabled_key(key)) {
      out = std::string(kDisabledPrefix);
    }
    out += line;
    lines.push_back(std::move(out));
  }
  return join_lines(lines);
}

// Unlike mark_managed_key_lines, it leaves the disabled keys alone and reports through `changed`
// whether any line was prefixed.
std::string mark_incompatible_provider_line(std::string_view text, bool& changed) {
  changed = false;
  std::vector<std::string> lines;
  bool root = true;
  for (std::string_view line : split_lines(text)) {
    if (starts_table(line)) root = false;
    std::string out;
    if (root && is_key(toml_line_key(line), "model_provider")) {
      out = std::string(kIncompatiblePrefix);
      changed = true;
    }
    out += line;
    lines.push_back(std::move(out));
  }
  return join_lines(lines);
}

// Example: "#trellick:disabled# model = \"x\"" becomes "model = \"x\"", while "#trellick:disabled#
// # note" keeps its prefix.
std::string remove_disabled_prefixes(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  for (auto& line : lines) {
    if (!line.starts_with(kDisabledPrefix)) continue;
    // Only a line that was live before the prefix comes back; one that would
    // still be a comment (a second prefix, a marker, a note) was written
    // that way by its user, and taking the prefix off would change its
    // meaning on the next sync.
    const std::string rest = trim_unicode(line.substr(kDisabledPrefix.size()));
    if (!rest.starts_with('#')) line.remove_prefix(kDisabledPrefix.size());
  }
  return join_lines(lines);
}

// Example: id "openai" is reserved and gives "openai-trellick". If the user declared
// [model_providers.openai-trellick], it gives "openai-trellick-2", then -3 and so on. The set is
// finite, so the loop ends.
std::string choose_table_id(std::string_view user_text, std::string_view provider_id) {
  // Only a bare key may stand unquoted in a table header or be trusted not to
  // break out of its line; any other id (hand-edited or imported) is reduced
  // to its slug first.
  std::string base = is_bare_toml_key(provider_id)
                         ? std::string(provider_id)
                         : provider_slug(provider_id).value_or("provider");
  const std::unordered_set<std::string> taken = declared_provider_table_ids(user_text);
  if (!is_reserved_id(base) && !taken.contains(base)) return base;
  std::string candidate = base + "-trellick";
  if (!taken.contains(candidate)) return candidate;
  for (int counter = 2;; ++counter) {
    std::string next = candidate + "-" + std::to_string(counter);
    if (!taken.contains(next)) return next;
  }
}

Result<ConfigPlan> plan_codex_config(const std::filesystem::path& codex_home,
                                     const std::optional<Provider>& provider) {
  ConfigPlan plan;
  std::filesystem::path path = codex_config_path(codex_home);
  // No provider and no file: there is nothing to remove, so no file is created.
  if (!provider && !path_exists(path)) return plan;

  FileRead read = read_user_file(path);
  // A FIFO or device in its place is refused before anything is written.
  if (read.status == ReadStatus::kFailed && read.error_kind == ErrorKind::kNotRegularFile) {
    return make_error(read.error, read.error_kind);
  }
  // Any status but kOk leaves the text empty, as for an absent file.
  std::string original = read.status == ReadStatus::kOk ? std::move(read.bytes) : std::string();
  // A file we cannot read as text is the user's, not ours to replace.
  if (!is_valid_utf8(original)) {
    return make_error(
        "config.toml in the Codex home is not valid UTF-8 text, so it was left "
        "unchanged. Save it as UTF-8 and try again.");
  }

  // The mark is set aside so that key and marker detection on the first line sees the real
  // content; it is put back only after the check.
  const std::string_view bom = original.starts_with(kUtf8Bom) ? kUtf8Bom : std::string_view();
  const std::string_view text = std::string_view(original).substr(bom.size());

  std::string next;
  std::optional<ManagedSettings> managed;
  if (provider) {
    // The catalog is written first because its path goes into model_catalog_json. It is the one
    // file planning writes, and it stays written even when a later step fails.
    auto catalog = write_model_catalog(codex_home, *provider);
    if (!catalog) return std::move(catalog).take_error();
    std::optional<std::string> stripped = strip_managed_blocks(text);
    // Old blocks come off before marking, so only the user's own lines get prefixes and the table
    // id is chosen against the user's tables alone.
    std::string user_text = mark_managed_key_lines(stripped ? std::string_view(*stripped) : text);
    std::string table_id = choose_table_id(user_text, provider->id);
    next = render_config(*provider, user_text, table_id, *catalog);
    managed = ManagedSettings{table_id, provider->base_url, provider->model};
  } else {
    bool write = false;
    next = text_without_provider(text, write);
    if (!write) return plan;
  }
  // Unchanged text means no write and no backup.
  if (next == text) return plan;
  // The check compares the texts without their mark. A refusal returns the error with no plan, so
  // apply_codex_config never runs.
  Status valid = check_edited_config(text, next, managed);
  if (!valid) return std::move(valid).take_error();
  // An emptied file gets no byte-order mark back, so it stays empty.
  if (!next.empty()) next.insert(0, bom);
  plan.text = std::move(next);
  return plan;
}

Status apply_codex_config(const std::filesystem::path& codex_home, const ConfigPlan& plan) {
  if (!plan.text) return ok_status();
  const std::filesystem::path path = codex_config_path(codex_home);
  LinkedBackup backup;
  // The backup comes first; when it fails, the file is not written.
  Status backed_up = backup_file(codex_home, path, "config.toml", *plan.text, {}, nullptr, &backup);
  if (!backed_up) return backed_up;
  // Atomic, so that a crash never empties the user's file and Codex never
  // reads it half-written; the file keeps its mode, and a link its target.
  Status written = write_user_file(path, *plan.text, std::nullopt, accounts_dir(codex_home));
  // keep() is called only after the write succeeded.
  if (written) backup.keep();
  return written;
}

Status sync_codex_config(const std::filesystem::path& codex_home,
                         const std::optional<Provider>& provider) {
  Result<ConfigPlan> plan = plan_codex_config(codex_home, provider);
  if (!plan) return std::move(plan).take_error();
  return apply_codex_config(codex_home, *plan);
}

}  // namespace trellick
