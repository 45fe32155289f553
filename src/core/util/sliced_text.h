#pragma once
// Text of many independent items, written on several threads once there are
// enough of them to pay for the threads: the registry file and the page's
// copy of a registry of ten thousand accounts are each written in about a
// quarter of the time, and a switch waits for both.

#include <algorithm>
#include <cstddef>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace trellick {

// Fewer items than this per slice are written on the calling thread alone.
inline constexpr size_t kItemsPerSlice = 1000;
inline constexpr size_t kMostSlices = 4;

// Appends `item(text, i)` for every i in [0, count) to `out`, in order, as if
// written one after the other on this thread. `item` only reads what it is
// given: slices after the first are written into strings of their own on
// threads of their own, the first straight into `out`, and the others are
// appended when they are done. A fault of any slice surfaces here, after
// every slice has ended.
template <typename Item>
void append_sliced(std::string& out, size_t count, size_t bytes_per_item, const Item& item) {
  out.reserve(out.size() + count * bytes_per_item);
  size_t slices = std::min(kMostSlices, count / kItemsPerSlice);
  if (const unsigned cores = std::thread::hardware_concurrency(); cores > 0) {
    slices = std::min<size_t>(slices, cores);
  }
  if (slices <= 1) {
    for (size_t i = 0; i < count; ++i) item(out, i);
    return;
  }
  const size_t per_slice = (count + slices - 1) / slices;
  // A future of std::async waits for its task when it goes, so a fault on
  // this thread still joins the others before it leaves.
  std::vector<std::future<std::string>> later;
  later.reserve(slices - 1);
  // Items from here on are written on this thread, after the slices: all of
  // them when no thread can be started.
  size_t here_from = count;
  for (size_t begin = per_slice; begin < count; begin += per_slice) {
    const size_t end = std::min(count, begin + per_slice);
    try {
      later.push_back(std::async(std::launch::async, [&item, begin, end, bytes_per_item] {
        std::string text;
        text.reserve((end - begin) * bytes_per_item);
        for (size_t i = begin; i < end; ++i) item(text, i);
        return text;
      }));
    } catch (const std::system_error&) {
      here_from = begin;
      break;
    }
  }
  for (size_t i = 0; i < per_slice; ++i) item(out, i);
  for (std::future<std::string>& slice : later) out += slice.get();
  for (size_t i = here_from; i < count; ++i) item(out, i);
}

}  // namespace trellick
