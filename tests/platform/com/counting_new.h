// The allocations this thread makes through operator new while a counter is
// in scope (counting_new.cc replaces the program's operator new).
#pragma once

namespace zel::test {

class CountingNew {
 public:
  CountingNew();
  ~CountingNew();
  CountingNew(const CountingNew&) = delete;
  CountingNew& operator=(const CountingNew&) = delete;
  long Count() const;
};

}  // namespace zel::test
