#include "core/fs/backup_index.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace trellick {
namespace {

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool newer(const struct timespec& a, const struct timespec& b) {
  if (a.tv_sec != b.tv_sec) return a.tv_sec > b.tv_sec;
  return a.tv_nsec > b.tv_nsec;
}

// lstat: a symbolic link or directory that happens to carry the name is
// never read as a registry nor deleted as an old copy.
std::optional<struct timespec> copy_mtime(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st.st_mtim;
}

struct Known {
  std::string file;
  struct timespec mtime;
  uint64_t order;  // listing order, then order of appearance
};

// Every change of an entry: a new name either way, a removal, a write or a
// new time stamp (a copy's place in the rotation is its modification time).
constexpr uint32_t kWatchMask = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_MODIFY |
                                IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR;

// Tests and tools prune in many homes; the app in one.
constexpr size_t kDirsWatched = 4;

struct WatchedDir {
  std::filesystem::path path;
  int wd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  uint64_t next_order = 0;
  std::map<std::string, std::vector<Known>, std::less<>> names;  // listed names
};

class Index {
 public:
  ~Index() {
    if (fd_ >= 0) ::close(fd_);
  }

  std::optional<std::vector<BackupCopy>> copies(const std::filesystem::path& dir,
                                                std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ready()) return std::nullopt;
    drain();
    WatchedDir* watched = watch(dir);
    if (watched == nullptr) return std::nullopt;
    auto entry = watched->names.find(name);
    if (entry == watched->names.end()) {
      // Watched before it is listed: a change during the listing is an
      // event too, settled by a look at the entry, so nothing slips between.
      bool listed = false;
      std::vector<BackupCopy> listing = backup_copies_in(dir, name, &listed);
      if (!listed) return std::nullopt;
      std::vector<Known> known;
      for (BackupCopy& copy : listing) {
        known.push_back(Known{copy.path.filename().string(), copy.mtime, watched->next_order++});
      }
      entry = watched->names.emplace(std::string(name), std::move(known)).first;
    }
    std::vector<Known> sorted = entry->second;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Known& a, const Known& b) {
      if (newer(a.mtime, b.mtime) || newer(b.mtime, a.mtime)) return newer(a.mtime, b.mtime);
      return a.order < b.order;
    });
    std::vector<BackupCopy> out;
    out.reserve(sorted.size());
    for (const Known& k : sorted) out.push_back(BackupCopy{dir / k.file, k.mtime});
    return out;
  }

 private:
  bool ready() {
    if (fd_ == -1) {
      fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      if (fd_ < 0) fd_ = -2;  // not to be tried again
    }
    return fd_ >= 0;
  }

  WatchedDir* watch(const std::filesystem::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return nullptr;
    auto same = std::find_if(dirs_.begin(), dirs_.end(),
                             [&](const WatchedDir& d) { return d.path == dir; });
    if (same != dirs_.end()) {
      if (same->device == st.st_dev && same->inode == st.st_ino) return &*same;
      // Another directory under the same name: its watch says nothing here.
      drop(same);
    }
    if (dirs_.size() >= kDirsWatched) drop(dirs_.begin());
    const int wd = ::inotify_add_watch(fd_, dir.c_str(), kWatchMask);
    if (wd < 0) return nullptr;
    // The watch may have been set on another directory that took the name
    // meanwhile: that one is only trusted when it is the one stat() saw.
    struct stat again {};
    if (::stat(dir.c_str(), &again) != 0 || again.st_dev != st.st_dev ||
        again.st_ino != st.st_ino) {
      ::inotify_rm_watch(fd_, wd);
      return nullptr;
    }
    // Two names of one directory share a watch; the second one lists again.
    for (auto it = dirs_.begin(); it != dirs_.end(); ++it) {
      if (it->wd == wd) {
        dirs_.erase(it);
        break;
      }
    }
    dirs_.push_back(WatchedDir{dir, wd, st.st_dev, st.st_ino, 0, {}});
    return &dirs_.back();
  }

  void drop(std::vector<WatchedDir>::iterator dir) {
    ::inotify_rm_watch(fd_, dir->wd);
    dirs_.erase(dir);
  }

  // Settles what every queued event says about a copy name.
  void drain() {
    alignas(inotify_event) char buffer[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
      const ssize_t len = ::read(fd_, buffer, sizeof buffer);
      if (len <= 0) return;  // drained (EAGAIN), or nothing to be had
      for (ssize_t off = 0; off < len;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buffer + off);
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        if (ev->mask & IN_Q_OVERFLOW) {
          // Lost events: everything is listed afresh.
          for (WatchedDir& d : dirs_) d.names.clear();
          continue;
        }
        auto dir = std::find_if(dirs_.begin(), dirs_.end(),
                                [&](const WatchedDir& d) { return d.wd == ev->wd; });
        if (dir == dirs_.end()) continue;
        if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
          if (ev->mask & IN_IGNORED) {
            dirs_.erase(dir);  // the watch is gone already
          } else {
            drop(dir);
          }
          continue;
        }
        if (ev->len == 0) continue;
        settle(*dir, std::string_view(ev->name, ::strnlen(ev->name, ev->len)));
      }
    }
  }

  void settle(WatchedDir& dir, std::string_view file) {
    for (auto& [name, known] : dir.names) {
      if (!is_backup_copy_name(file, name)) continue;
      auto it =
          std::find_if(known.begin(), known.end(), [&](const Known& k) { return k.file == file; });
      const std::optional<struct timespec> mtime = copy_mtime(dir.path / file);
      if (!mtime) {
        if (it != known.end()) known.erase(it);
      } else if (it != known.end()) {
        it->mtime = *mtime;
      } else {
        known.push_back(Known{std::string(file), *mtime, dir.next_order++});
      }
    }
  }

  std::mutex mutex_;
  int fd_ = -1;
  std::vector<WatchedDir> dirs_;
};

Index& index() {
  static Index instance;
  return instance;
}

}  // namespace

bool is_backup_copy_name(std::string_view file_name, std::string_view name) {
  const std::string prefix = std::string(name) + ".bak.";
  if (file_name.size() < prefix.size() || file_name.substr(0, prefix.size()) != prefix) {
    return false;
  }
  std::string_view rest = file_name.substr(prefix.size());
  // YYYYmmdd-HHMMSS
  if (rest.size() < 15 || !all_digits(rest.substr(0, 8)) || rest[8] != '-' ||
      !all_digits(rest.substr(9, 6))) {
    return false;
  }
  rest.remove_prefix(15);
  if (rest.empty()) return true;
  return rest.front() == '.' && all_digits(rest.substr(1));
}

std::vector<BackupCopy> backup_copies_in(const std::filesystem::path& dir, std::string_view name,
                                         bool* listed) {
  std::vector<BackupCopy> copies;
  std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), &::closedir);
  if (listed) *listed = handle != nullptr;
  if (handle == nullptr) return copies;
  while (struct dirent* entry = ::readdir(handle.get())) {
    if (!is_backup_copy_name(entry->d_name, name)) continue;
    std::filesystem::path path = dir / entry->d_name;
    const std::optional<struct timespec> mtime = copy_mtime(path);
    if (!mtime) continue;
    copies.push_back(BackupCopy{std::move(path), *mtime});
  }
  std::stable_sort(copies.begin(), copies.end(), [](const BackupCopy& a, const BackupCopy& b) {
    return newer(a.mtime, b.mtime);
  });
  return copies;
}

std::vector<BackupCopy> known_backup_copies(const std::filesystem::path& dir,
                                            std::string_view name) {
  if (std::optional<std::vector<BackupCopy>> kept = index().copies(dir, name)) {
    return std::move(*kept);
  }
  return backup_copies_in(dir, name);
}

}  // namespace trellick
