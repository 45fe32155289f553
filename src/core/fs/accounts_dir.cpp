/*
 * Builds the accounts directory path under the Codex home, and creates it through
 * ensure_private_dir when asked.
 */
#include "core/fs/accounts_dir.h"

#include "core/fs/private_files.h"

namespace trellick {

std::filesystem::path accounts_dir(const std::filesystem::path& codex_home) {
  return codex_home / "accounts";
}

Status ensure_accounts_dir(const std::filesystem::path& codex_home) {
  return ensure_private_dir(accounts_dir(codex_home));
}

}  // namespace trellick
