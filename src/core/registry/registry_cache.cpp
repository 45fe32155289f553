/*
 * Keeps, behind one mutex, a process-wide list of up to kEntriesKept parsed registries, one per
 * path, each with the file identity and bytes it was built from. The free functions at the end are
 * thin wrappers over the single Cache instance. remember_registry inserts through put. find and
 * take go through usable, which matches path and identity and compares bytes for an entry not yet
 * trusted. give_back refills an entry that take emptied. trusted decides whether identity alone is
 * enough, from written_here or from how long after the file's newest time stamp the entry was last
 * checked.
 */
#include "core/registry/registry_cache.h"

#include <time.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace trellick {
namespace {

// Tests and tools open many Codex homes; the app uses one.
constexpr size_t kEntriesKept = 4;

// One remembered file. `bytes` is always set; `registry` is null after a take and for a bytes-only
// entry.
struct Entry {
  std::filesystem::path path;
  FileIdentity identity;
  std::shared_ptr<const std::string> bytes;
  // Shared only as const with readers; null while a writer has it.
  std::shared_ptr<Registry> registry;
  int64_t checked_ns = 0;  // when the file was last seen to hold `bytes`
  bool written_here = false;
};

int64_t nanoseconds(const struct timespec& t) {
  // For example, {tv_sec 2, tv_nsec 5} gives 2000000005.
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

int64_t realtime_now_ns() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

// A write in place after the check would have moved a time stamp.
bool trusted(const Entry& entry) {
  if (entry.written_here) return true;
  // For example, a newest stamp at 10.0 s checked at 11.5 s gives 1.5 s, which is not more than
  // kRacyWindow's 2 s, so the entry is not trusted. A check at 12.5 s would make it trusted.
  const int64_t newest = std::max(entry.identity.modified_ns, entry.identity.changed_ns);
  return entry.checked_ns - newest >
         std::chrono::duration_cast<std::chrono::nanoseconds>(kRacyWindow).count();
}

class Cache {
 public:
  std::shared_ptr<const Registry> find(const std::filesystem::path& path,
                                       const FileIdentity& identity, const std::string* bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A miss, or an untrusted entry without matching bytes, gives null. The returned pointer
    // shares the entry's registry, so it stays valid after the entry is replaced.
    auto entry = usable(path, identity, bytes);
    if (entry == entries_.end()) return nullptr;
    return entry->registry;
  }

  std::optional<Registry> take(const std::filesystem::path& path, const FileIdentity& identity,
                               const std::string* bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto entry = usable(path, identity, bytes);
    if (entry == entries_.end()) return std::nullopt;
    // A use_count above 1 means a reader from find still holds the registry. Moving it out would
    // change what that reader sees, so a copy is returned and the entry keeps its registry.
    if (entry->registry.use_count() > 1) return Registry(*entry->registry);
    Registry taken = std::move(*entry->registry);
    // The entry keeps path, identity and bytes but no registry, so find and take miss it until
    // give_back or a new put.
    entry->registry.reset();
    return taken;
  }

  void give_back(const std::filesystem::path& path, const FileIdentity& identity,
                 Registry& registry) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Entry& entry : entries_) {
      // Only an entry emptied by take, for the same identity, is refilled. If put replaced the
      // entry meanwhile, nothing matches and the registry stays with the caller, who frees it
      // outside this lock.
      if (entry.path == path && entry.identity == identity && !entry.registry) {
        entry.registry = std::make_shared<Registry>(std::move(registry));
      }
    }
  }

  bool holds_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
      if (e.path != path) return false;
      // Mostly the caller holds the entry's own bytes: no need to compare.
      return (e.bytes->data() == bytes.data() && e.bytes->size() == bytes.size()) ||
             *e.bytes == bytes;
    });
  }

  std::shared_ptr<const std::string> known_bytes(const std::filesystem::path& path,
                                                 const FileIdentity& identity) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& entry : entries_) {
      // Unlike usable, this needs no registry in the entry and never compares bytes: an untrusted
      // entry gives null.
      if (entry.path == path && entry.identity == identity && trusted(entry)) return entry.bytes;
    }
    return nullptr;
  }

  void put(Entry fresh) {
    // Freeing a replaced registry of thousands of accounts takes a while:
    // readers of other homes need not wait for it.
    Entries gone;
    // `gone` is declared before the lock, so it is destroyed after the lock_guard releases the
    // mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    auto same = std::find_if(entries_.begin(), entries_.end(),
                             [&](const Entry& e) { return e.path == fresh.path; });
    // There is at most one entry per path: an entry for the same path is replaced; otherwise, once
    // four are kept, the oldest (front) is evicted. With A, B, C, D kept, a new E drops A, while a
    // new B drops the old B and appends the new one as newest.
    if (same == entries_.end() && entries_.size() >= kEntriesKept) same = entries_.begin();
    if (same != entries_.end()) {
      gone.push_back(std::move(*same));
      entries_.erase(same);
    }
    entries_.push_back(std::move(fresh));
  }

 private:
  using Entries = std::vector<Entry>;

  // The entry for `path` when it may answer for a file of `identity`.
  Entries::iterator usable(const std::filesystem::path& path, const FileIdentity& identity,
                           const std::string* bytes) {
    auto entry = std::find_if(entries_.begin(), entries_.end(),
                              [&](const Entry& e) { return e.path == path; });
    if (entry == entries_.end() || !entry->registry || entry->identity != identity) {
      return entries_.end();
    }
    // An untrusted entry serves only when the caller read the file and its bytes match. The match
    // renews checked_ns, so once such a check lands more than kRacyWindow after the newest time
    // stamp, identity alone is enough.
    if (!trusted(*entry)) {
      if (bytes == nullptr || *bytes != *entry->bytes) return entries_.end();
      entry->checked_ns = realtime_now_ns();
    }
    return entry;
  }

  std::mutex mutex_;
  Entries entries_;  // oldest first
};

Cache& cache() {
  // A function-local static is built on first use, and C++11 makes that initialisation
  // thread-safe.
  static Cache instance;
  return instance;
}

}  // namespace

std::optional<Registry> cached_registry(const std::filesystem::path& path,
                                        const FileIdentity& identity, const std::string* bytes) {
  // Copies the shared registry so the caller's changes never reach the cache.
  if (auto registry = cache().find(path, identity, bytes)) return *registry;
  return std::nullopt;
}

std::shared_ptr<const Registry> shared_cached_registry(const std::filesystem::path& path,
                                                       const FileIdentity& identity) {
  return cache().find(path, identity, nullptr);
}

std::optional<Registry> take_cached_registry(const std::filesystem::path& path,
                                             const FileIdentity& identity,
                                             const std::string* bytes) {
  return cache().take(path, identity, bytes);
}

void give_back_registry(const std::filesystem::path& path, const FileIdentity& identity,
                        Registry registry) {
  // Freed outside the cache's lock when the entry moved on.
  cache().give_back(path, identity, registry);
}

std::shared_ptr<const Registry> remember_registry(const std::filesystem::path& path,
                                                  const FileIdentity& identity, std::string bytes,
                                                  std::shared_ptr<Registry> registry,
                                                  bool written_here) {
  // The check time is taken here, after the caller observed the identity, so trusted measures from
  // the last moment the bytes were known to match the file.
  const int64_t checked = realtime_now_ns();
  cache().put(Entry{path, identity, std::make_shared<const std::string>(std::move(bytes)), registry,
                    checked, written_here});
  // Returns the same shared_ptr the entry holds, which is null for a bytes-only entry.
  return registry;
}

std::shared_ptr<const std::string> known_registry_bytes(const std::filesystem::path& path,
                                                        const FileIdentity& identity) {
  return cache().known_bytes(path, identity);
}

bool remembered_registry_bytes(const std::filesystem::path& path, std::string_view bytes) {
  return cache().holds_bytes(path, bytes);
}

}  // namespace trellick
