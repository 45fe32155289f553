#include "support/refused_exchange.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

namespace {

thread_local bool t_refusing = false;
thread_local int t_refused = 0;

}  // namespace

// Takes the place of the C library's renameat2 for the whole test program;
// the real one comes next.
extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                         unsigned int flags) {
  using Rename = int (*)(int, const char*, int, const char*, unsigned int);
  static const Rename real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "renameat2"));
  if (t_refusing && flags != 0) {
    ++t_refused;
    errno = EINVAL;
    return -1;
  }
  return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

namespace trellick::testing {

RefusedExchange::RefusedExchange() {
  t_refusing = true;
  t_refused = 0;
}

RefusedExchange::~RefusedExchange() {
  t_refusing = false;
}

int RefusedExchange::refused() const {
  return t_refused;
}

}  // namespace trellick::testing
