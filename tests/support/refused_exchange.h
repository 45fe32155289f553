#pragma once
// Makes the calling thread's renameat2 with flags (RENAME_EXCHANGE,
// RENAME_NOREPLACE) answer EINVAL, as it answers on a file system that has
// no such rename, so that the plain-rename way of replacing a file is
// exercised on any test machine. Plain renames are untouched.

namespace trellick::testing {

class RefusedExchange {
 public:
  RefusedExchange();
  ~RefusedExchange();
  RefusedExchange(const RefusedExchange&) = delete;
  RefusedExchange& operator=(const RefusedExchange&) = delete;
  // How many renames with flags were refused so far.
  int refused() const;
};

}  // namespace trellick::testing
