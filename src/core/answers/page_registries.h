#pragma once
// The registries one page was sent, so that the next one can go as what
// changed. A switch, a usage check or a file change alters a few accounts of
// thousands, yet every answer and "registry-changed" payload carries the
// whole registry: megabytes to write, carry and parse on the page's thread
// each time. So a text that carries a registry is sent as
//
//   "~" + {"base": B, "path": P, "seq": S, "value": V}
//
// V is the answer or payload itself, the registry in it at "data" (P is
// "data") or at "registry"."data" (P is "registry"). S numbers this
// registry. With B null its accounts array is whole; otherwise each number
// n in it stands for the n-th account of the registry that was sent as B,
// and every other element is an account as it is. The page's half (the
// shell's script) puts the accounts back and keeps the last few registries
// it was sent.
//
// B is only ever a registry the page said it holds: each call from the page
// names the newest registry it holds, and a text made after that builds on
// it. So a text the page never got (a large one dropped before the page
// fetched it) costs only itself, and a page that holds nothing that is
// still kept here gets whole registries. Texts without a registry pass as
// they are. Safe from any thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace trellick {

inline constexpr char kRegistryTextMark = '~';

class PageRegistries {
 public:
  // The registries kept here to build on at the most, besides the one the
  // page last said it holds.
  static constexpr size_t kMostKept = 3;

  // The text to send for the compact answer or payload `text` (see above).
  // A registry goes whole when no registry the page holds is kept, or when
  // the accounts that changed make up more than half of its text.
  std::string wrap(std::string text);
  // The page says it holds the registry sent as `seq`; one not kept here
  // (or never sent) changes nothing.
  void acknowledge(int64_t seq);
  // The page is gone: what it held no longer counts.
  void forget();

 private:
  struct Sent {
    int64_t seq = 0;
    std::string text;
    // Views into `text`; an account given twice maps to its first place.
    std::unordered_map<std::string_view, size_t> places;
  };

  std::shared_ptr<const Sent> base() const;
  void keep(std::shared_ptr<const Sent> sent);

  mutable std::mutex mutex_;
  int64_t next_seq_ = 1;
  int64_t held_ = 0;  // the registry the page last said it holds; 0: none
  std::deque<std::shared_ptr<const Sent>> sent_;  // oldest first
};

}  // namespace trellick
