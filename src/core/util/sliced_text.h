#pragma once
// Work on many independent items, done on several threads once there are
// enough of them to pay for the threads: the registry file and the page's
// copy of a registry of a thousand accounts or more are each written, and
// the file read, in about a quarter of the time, and a switch waits for
// them. A slice of a few hundred accounts already costs far more than the
// thread that writes it.

#include <algorithm>
#include <cstddef>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace trellick {

// Fewer items than this per slice are done on the calling thread alone.
inline constexpr size_t kItemsPerSlice = 250;
inline constexpr size_t kMostSlices = 4;

// Cuts [0, count) into consecutive slices and answers `slice(begin, end)`
// of each, in order. The first slice runs on the calling thread, the others
// on threads of their own, or on the calling thread after the first when no
// thread can be started. `slice` only reads what it is given and what its
// slice owns. A fault of any slice surfaces here, after every slice has
// ended.
template <typename Slice>
auto run_sliced(size_t count, const Slice& slice)
    -> std::vector<std::invoke_result_t<const Slice&, size_t, size_t>> {
  using Out = std::invoke_result_t<const Slice&, size_t, size_t>;
  size_t slices = std::min(kMostSlices, count / kItemsPerSlice);
  if (const unsigned cores = std::thread::hardware_concurrency(); cores > 0) {
    slices = std::min<size_t>(slices, cores);
  }
  std::vector<Out> out;
  if (slices <= 1) {
    out.push_back(slice(0, count));
    return out;
  }
  const size_t per_slice = (count + slices - 1) / slices;
  // A future of std::async waits for its task when it goes, so a fault on
  // this thread still joins the others before it leaves.
  std::vector<std::future<Out>> later;
  later.reserve(slices - 1);
  // Items from here on are done on this thread, after the slices: all of
  // them when no thread can be started.
  size_t here_from = count;
  for (size_t begin = per_slice; begin < count; begin += per_slice) {
    const size_t end = std::min(count, begin + per_slice);
    try {
      later.push_back(
          std::async(std::launch::async, [&slice, begin, end] { return slice(begin, end); }));
    } catch (const std::system_error&) {
      here_from = begin;
      break;
    }
  }
  out.push_back(slice(0, per_slice));
  for (std::future<Out>& result : later) out.push_back(result.get());
  if (here_from < count) out.push_back(slice(here_from, count));
  return out;
}

// Appends `item(text, i)` for every i in [0, count) to `out`, in order, as if
// written one after the other on this thread. `item` only reads what it is
// given: slices after the first are written into strings of their own on
// threads of their own, the first straight into `out`, and the others are
// appended when they are done.
template <typename Item>
void append_sliced(std::string& out, size_t count, size_t bytes_per_item, const Item& item) {
  out.reserve(out.size() + count * bytes_per_item);
  std::vector<std::string> later = run_sliced(count, [&](size_t begin, size_t end) {
    std::string text;
    // The first slice runs on this thread, the only one that touches `out`.
    std::string& into = begin == 0 ? out : text;
    if (begin != 0) text.reserve((end - begin) * bytes_per_item);
    for (size_t i = begin; i < end; ++i) item(into, i);
    return text;
  });
  for (const std::string& text : later) out += text;
}

}  // namespace trellick
