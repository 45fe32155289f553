#pragma once
// The account transfer document: a reduced copy of the registry with the
// stored credentials of the exported accounts, written to export files,
// uploaded by the share service and read back by the imports.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/util/json.h"
#include "core/util/result.h"

namespace trellick {

inline constexpr char kExportDocumentType[] = "trellick-accounts";
inline constexpr int kExportDocumentVersion = 1;

struct ExportPayload {
  Json document;                     // {"auths", "exported_at", "registry", "type", "version"}
  size_t exported = 0;               // members of "auths"
  std::vector<std::string> missing;  // email (else key) of each account without readable auth
  std::string scope;                 // "all" or "single"
};

// Builds the document for every account (no key) or for the first account
// whose key equals `account_key` byte for byte. Reads registry.json with the
// plain loader (no recovery, no adoption of auth.json) and each account's
// snapshot; for the active account the live auth.json instead while it
// carries that account's identity (or, for an API-key account, its
// snapshot's key), never another sign-in's. Writes nothing. Errors: the loader's
// text unchanged, "No accounts to export." or "Account not found.".
Result<ExportPayload> build_export_payload(
    const std::filesystem::path& codex_home, const std::optional<std::string>& account_key,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// RFC 3339 UTC with "+00:00" and a 3, 6 or 9 digit fraction only when needed.
std::string export_timestamp(std::chrono::system_clock::time_point when);

// The text of an export file: sorted keys, two-space indentation, one final
// line feed.
std::string export_document_text(const Json& document);

}  // namespace trellick
