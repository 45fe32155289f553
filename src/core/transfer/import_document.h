#pragma once
// Importing an export document (ours, or a Sub2API OAuth export converted
// first) into the local registry and the auth snapshots.

#include <filesystem>

#include "core/util/json.h"

namespace trellick {

enum class ImportMode {
  kReplace,  // an account that exists is replaced by the imported record whole
  kMerge,    // merge_imported_account keeps the local usage, times and name
};

// Call with the storage lock held. Detects the format, writes each usable
// account's auth snapshot (and auth.json for the local active account, which
// stays active), then saves registry.json once. config.toml is never
// touched. An entry whose credentials do not carry the identity its key
// says (imported_identity_holds), or that would update a local account of
// another kind or move it elsewhere (listed_entry_conflict), is skipped and
// counted, never written; so is the local active account's entry when
// auth.json cannot be written (its snapshot is then put back). Snapshot names
// come only from the file-key rule; an entry whose snapshot name belongs to
// another local account, to an earlier entry of the document, to something
// that is not a plain file, or to an unlisted file holding another sign-in
// is skipped and counted, never written.
// Answers {"ok": true, "added", "updated", "skipped", "skippedEntries",
// "registryData"} ("skippedEntries": one {"position" (from 1), "label" (the
// entry's alias or e-mail, or ""), "reason" (skip_reason_code)} per skipped
// entry, in document order) or
// {"ok": false, "error": text} with the import's texts.
Json import_export_document(const std::filesystem::path& codex_home, const Json& document);

// The own-format import in the given mode (import_export_document uses
// kMerge for converted Sub2API documents).
Json import_own_format(const std::filesystem::path& codex_home, const Json& document,
                       ImportMode mode);

}  // namespace trellick
