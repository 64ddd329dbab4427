// Preloaded into a test's child (LD_PRELOAD): malloc and friends and every operator new and
// delete go to the C library's allocator, and mallctl answers that there is no jemalloc, so
// that a run can be compared with the same run on the program's allocator.
#include <cerrno>
#include <cstddef>
#include <new>

extern "C" {
// Each allocating function here ends in one of the C library's __libc_ entry points, and each
// freeing one in __libc_free, so memory from any of them can be released by any other. The C
// functions forward directly, while the operator new forms share two helpers that differ in how
// they report failure. The file keeps no state of its own, so its functions need no setup before
// the first allocation.
void* __libc_malloc(std::size_t);
void __libc_free(void*);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void* __libc_valloc(std::size_t);
void* __libc_pvalloc(std::size_t);

// The __libc_ name is essential: calling malloc here would come back to this same function without
// end.
void* malloc(std::size_t n) { return __libc_malloc(n); }
void free(void* p) { __libc_free(p); }
void* calloc(std::size_t count, std::size_t n) { return __libc_calloc(count, n); }
void* realloc(void* p, std::size_t n) { return __libc_realloc(p, n); }
void* memalign(std::size_t alignment, std::size_t n) { return __libc_memalign(alignment, n); }
void* aligned_alloc(std::size_t alignment, std::size_t n) { return __libc_memalign(alignment, n); }
void* valloc(std::size_t n) { return __libc_valloc(n); }
void* pvalloc(std::size_t n) { return __libc_pvalloc(n); }
int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
  void* p = __libc_memalign(alignment, n);
  // Failure is reported through the return value, and *out is written only on success.
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
// A nonzero result means failure to the caller, and none of the output arguments are touched.
int mallctl(const char*, void*, std::size_t*, void*, std::size_t) { return ENOENT; }
}

namespace {
// An alignment of 0 selects plain malloc. A request for 0 bytes becomes 1, because operator new
// must return a non-null pointer for it and null is kept to mean failure.
void* take(std::size_t n, std::size_t alignment = 0) {
  if (n == 0) n = 1;
  return alignment ? __libc_memalign(alignment, n) : __libc_malloc(n);
}
// The throwing forms of operator new may not return null, so a failed allocation becomes
// std::bad_alloc.
void* takeOrThrow(std::size_t n, std::size_t alignment = 0) {
  void* p = take(n, alignment);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t n) { return takeOrThrow(n); }
void* operator new[](std::size_t n) { return takeOrThrow(n); }
// The nothrow forms call take directly, since an exception leaving a noexcept function would end
// the program.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return take(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return take(n); }
// std::align_val_t is a scoped enum and needs the explicit cast; a type declared alignas(64)
// arrives here with 64.
void* operator new(std::size_t n, std::align_val_t a) { return takeOrThrow(n, std::size_t(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return takeOrThrow(n, std::size_t(a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return take(n, std::size_t(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return take(n, std::size_t(a));
}
// Deleting a null pointer is allowed, and free ignores null.
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
// The size is not needed, as the C library finds it from the block itself.
void operator delete(void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t) noexcept { __libc_free(p); }
// Blocks from __libc_memalign go back through the same free as ordinary ones, so the alignment can
// be ignored.
void operator delete(void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { __libc_free(p); }
// The language calls this form when a constructor throws during a nothrow new expression.
void operator delete(void* p, const std::nothrow_t&) noexcept { __libc_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { __libc_free(p); }
