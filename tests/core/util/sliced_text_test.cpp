#include "core/util/sliced_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/refused_threads.h"

namespace trellick {
namespace {

std::string item_text(size_t i) {
  return (i == 0 ? "" : ",") + std::to_string(i);
}

// Counts around every slice boundary, uneven last slices and more items than
// the most slices take evenly.
TEST(SlicedText, AppendsEveryItemOnceInOrderAfterWhatIsThere) {
  const size_t counts[] = {0,
                           1,
                           kItemsPerSlice - 1,
                           kItemsPerSlice,
                           2 * kItemsPerSlice - 1,
                           2 * kItemsPerSlice,
                           2 * kItemsPerSlice + 1,
                           3 * kItemsPerSlice + 7,
                           kMostSlices * kItemsPerSlice + 1,
                           10 * kItemsPerSlice + 3};
  for (size_t count : counts) {
    SCOPED_TRACE(count);
    std::string expected = "prefix:";
    for (size_t i = 0; i < count; ++i) expected += item_text(i);
    std::string out = "prefix:";
    std::atomic<size_t> calls{0};
    append_sliced(out, count, 8, [&calls](std::string& text, size_t i) {
      ++calls;
      text += item_text(i);
    });
    EXPECT_EQ(out, expected);
    EXPECT_EQ(calls.load(), count);
  }
}

// When threads run out, the slices that did not get one are done here, in
// their place.
TEST(SlicedText, SlicesThatGetNoThreadAreDoneInTheirPlace) {
  const size_t count = kMostSlices * kItemsPerSlice + 5;
  std::string expected;
  for (size_t i = 0; i < count; ++i) expected += item_text(i);
  for (int allowed = 0; allowed < static_cast<int>(kMostSlices); ++allowed) {
    SCOPED_TRACE(allowed);
    testing::RefusedThreads refused(allowed);
    std::string out;
    append_sliced(out, count, 8, [](std::string& text, size_t i) { text += item_text(i); });
    EXPECT_EQ(out, expected);
    // On one core everything runs here anyway.
    if (allowed == 0 && std::thread::hardware_concurrency() > 1) {
      EXPECT_EQ(refused.refused(), 1);
    }
  }
}

TEST(SlicedText, AFaultInAnySliceSurfacesAfterEverySliceEnded) {
  const size_t count = kMostSlices * kItemsPerSlice;
  for (size_t failing : {size_t{0}, count / 2, count - 1}) {
    SCOPED_TRACE(failing);
    std::atomic<size_t> calls{0};
    std::string out;
    EXPECT_THROW(append_sliced(out, count, 8,
                               [&](std::string& text, size_t i) {
                                 if (i == failing) throw std::runtime_error("item fault");
                                 ++calls;
                                 text += 'x';
                               }),
                 std::runtime_error);
    // The slices' threads use this frame's lambda: under the sanitizers a
    // slice still running after the call returned is a use after return.
    EXPECT_LT(calls.load(), count);
  }
}

}  // namespace
}  // namespace trellick
