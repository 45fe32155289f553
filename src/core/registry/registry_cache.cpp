#include "core/registry/registry_cache.h"

#include <sys/stat.h>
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

struct Entry {
  std::filesystem::path path;
  FileIdentity identity;
  std::string bytes;
  std::shared_ptr<const Registry> registry;
  int64_t checked_ns = 0;  // when the file was last seen to hold `bytes`
};

int64_t nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

int64_t realtime_now_ns() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

// A write in place after the check would have moved a time stamp.
bool trusted(const Entry& entry) {
  const int64_t newest = std::max(entry.identity.modified_ns, entry.identity.changed_ns);
  return entry.checked_ns - newest >
         std::chrono::duration_cast<std::chrono::nanoseconds>(kRacyWindow).count();
}

class Cache {
 public:
  std::shared_ptr<const Registry> find(const std::filesystem::path& path,
                                       const FileIdentity& identity, const std::string* bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto entry = std::find_if(entries_.begin(), entries_.end(),
                              [&](const Entry& e) { return e.path == path; });
    if (entry == entries_.end() || entry->identity != identity) return nullptr;
    if (!trusted(*entry)) {
      if (bytes == nullptr || *bytes != entry->bytes) return nullptr;
      entry->checked_ns = realtime_now_ns();
    }
    return entry->registry;
  }

  void put(Entry fresh) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.path == fresh.path; });
    if (entries_.size() >= kEntriesKept) entries_.erase(entries_.begin());
    entries_.push_back(std::move(fresh));
  }

 private:
  std::mutex mutex_;
  std::vector<Entry> entries_;  // oldest first
};

Cache& cache() {
  static Cache instance;
  return instance;
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = static_cast<int64_t>(st.st_size);
  id.modified_ns = nanoseconds(st.st_mtim);
  id.changed_ns = nanoseconds(st.st_ctim);
  return id;
}

std::optional<Registry> cached_registry(const std::filesystem::path& path,
                                        const FileIdentity& identity) {
  if (auto registry = cache().find(path, identity, nullptr)) return *registry;
  return std::nullopt;
}

std::optional<Registry> cached_registry(const std::filesystem::path& path,
                                        const FileIdentity& identity, const std::string& bytes) {
  if (auto registry = cache().find(path, identity, &bytes)) return *registry;
  return std::nullopt;
}

void remember_registry(const std::filesystem::path& path, const FileIdentity& identity,
                       std::string bytes, Registry registry) {
  const int64_t checked = realtime_now_ns();
  cache().put(Entry{path, identity, std::move(bytes),
                    std::make_shared<const Registry>(std::move(registry)), checked});
}

}  // namespace trellick
