#include "support/refused_threads.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>

namespace {

thread_local int t_allowed = -1;  // below zero: nothing is refused
thread_local int t_refused = 0;

}  // namespace

// Takes the place of the C library's pthread_create for the whole test
// program; the real one (or the sanitizer's, which wraps it) comes next.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  if (t_allowed == 0) {
    ++t_refused;
    return EAGAIN;
  }
  if (t_allowed > 0) --t_allowed;
  return real(thread, attr, start, arg);
}

namespace trellick::testing {

RefusedThreads::RefusedThreads(int allowed) {
  t_allowed = allowed;
  t_refused = 0;
}

RefusedThreads::~RefusedThreads() {
  t_allowed = -1;
}

int RefusedThreads::refused() const {
  return t_refused;
}

}  // namespace trellick::testing
