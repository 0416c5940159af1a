// Operator new replaced for the whole test program (the server libraries it
// loads take it too): each call on a thread that counts is counted.
#include "counting_new.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool t_counting = false;
thread_local long t_count = 0;

// Kept out of line: the compiler would otherwise see malloc'd memory go to a
// delete and warn of a mismatch that is none.
__attribute__((noinline)) void* Allocate(std::size_t size) {
  if (t_counting) ++t_count;
  return std::malloc(size == 0 ? 1 : size);
}
__attribute__((noinline)) void Free(void* p) noexcept { std::free(p); }

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }

namespace zel::test {

CountingNew::CountingNew() {
  t_count = 0;
  t_counting = true;
}
CountingNew::~CountingNew() { t_counting = false; }
long CountingNew::Count() const { return t_count; }

}  // namespace zel::test
