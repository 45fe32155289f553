#include "core/state/storage_lock_fault.h"

#include <mutex>

// Compiled into the test builds only (trellick_core_testing); the shipped
// core has storage_lock_fault_shipped.cpp instead.
namespace trellick {

namespace {
std::mutex g_mutex;
std::function<void()> g_fault;
}  // namespace

void set_storage_lock_fault(std::function<void()> fault) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_fault = std::move(fault);
}

void storage_lock_taken() {
  std::function<void()> fault;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    fault = g_fault;
  }
  if (fault) fault();
}

}  // namespace trellick
