#pragma once
// The last registry.json this process read or wrote, kept parsed, so a
// command does not parse megabytes of an unchanged file again. An entry
// serves only while the file keeps its identity: device, inode, size and
// modification and change times to the nanosecond. Any replacement (a new
// inode by rename), any write in place (a new change time) or a restored
// time stamp (utimens moves the change time too) makes it a miss.
//
// One gap stays for a file read: a write in place within the same
// time-stamp tick as the state the entry was taken from keeps every field.
// An entry read less than kRacyWindow after the file's newest time stamp is
// therefore checked against the file's bytes at its next use, and trusted on
// identity alone only once such a check happened well after that time stamp.
// A file this process wrote itself is trusted at once: its identity is taken
// right after the rename and only when it is still the inode that was
// written, so what it stands for is the bytes written, and any later write,
// in place or by rename, moves the change time past it.
//
// Safe from any thread; load_registry and save_registry are its only users.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/fs/file_identity.h"
#include "core/model/registry_model.h"

namespace trellick {

// Time stamps of file systems with coarse clocks may lag by up to this much.
inline constexpr std::chrono::milliseconds kRacyWindow{2000};

// The registry remembered for `path` when the file still has `identity` and
// the entry can be trusted: on identity alone, or, for an entry that needs
// its bytes checked, when the file was read and `bytes` are the entry's.
// `bytes` is null before the file is read.
std::optional<Registry> cached_registry(const std::filesystem::path& path,
                                        const FileIdentity& identity, const std::string* bytes);
// The registry remembered for `path` itself, shared and read-only, under the
// conditions of cached_registry before the file is read: for a reader that
// only writes it out, and for telling whether two reads found the same
// remembered registry.
std::shared_ptr<const Registry> shared_cached_registry(const std::filesystem::path& path,
                                                       const FileIdentity& identity);
// The same lookups for a caller that will change the registry and save it:
// the registry is moved out of the entry when nobody else shares it (no copy
// of megabytes of accounts to make and none to free afterwards), copied
// otherwise. The entry keeps the file's identity and bytes without a
// registry until the caller saves or gives it back.
std::optional<Registry> take_cached_registry(const std::filesystem::path& path,
                                             const FileIdentity& identity,
                                             const std::string* bytes);
// Gives a taken registry back unchanged: it serves again while the file keeps
// `identity` (nothing when the entry moved on meanwhile).
void give_back_registry(const std::filesystem::path& path, const FileIdentity& identity,
                        Registry registry);
// Remembers `registry` as the content of `path`, whose bytes are `bytes` and
// whose identity was `identity` both before and after they were read or
// written. Answers the registry as the cache now shares it. A null
// `registry` remembers only the bytes (for give_back_registry and
// remembered_registry_bytes). `written_here`: the file is the one this
// process just wrote with `bytes`, which the entry may answer for at once.
std::shared_ptr<const Registry> remember_registry(const std::filesystem::path& path,
                                                  const FileIdentity& identity, std::string bytes,
                                                  std::shared_ptr<Registry> registry,
                                                  bool written_here = false);
// The bytes of `path` while the file still has `identity` and the entry for
// it can be trusted on identity alone (nothing otherwise): a writer that
// compares its new text with the file, or backs the file up, need not read
// megabytes it read or wrote itself.
std::shared_ptr<const std::string> known_registry_bytes(const std::filesystem::path& path,
                                                        const FileIdentity& identity);
// Whether `bytes` are those of the registry remembered for `path`, whatever
// the file holds now: such bytes were read as a registry once already.
bool remembered_registry_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace trellick
