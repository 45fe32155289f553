#pragma once
// The accounts directory inside the Codex home: the registry, the auth
// snapshots, backup copies and model catalogs live there.

#include <filesystem>

#include "core/util/result.h"

namespace trellick {

// "<codex_home>/accounts"
std::filesystem::path accounts_dir(const std::filesystem::path& codex_home);
// Creates <codex_home>/accounts (and parents) and sets it to 0700.
Status ensure_accounts_dir(const std::filesystem::path& codex_home);

}  // namespace trellick
