// The libraries the program loads when one of their functions is first called (their list
// is in app/CMakeLists.txt). Every such function has a stub of the same name (made by
// cmake/deferred_libraries.py) that jumps through its slot; a slot first leads here, where
// the library is loaded, the function looked up and written into the slot, and the call
// passed on with its arguments untouched. A missing library or function ends the program
// with the reason, as a library missing at start would.
//
// One lock guards the loading. A fork waits until no thread holds it, so a child process
// never starts with the lock taken by a thread it does not have; and a caller about to
// start a child that uses a library loads it first (kelmar_deferred_load, through
// platform/deferred_load.h), so the child does not load it again for itself.
#include <dlfcn.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>

extern "C" {
// The generated tables: each function's name, its library's index, its slot and its stub.
extern const char* const kelmar_deferred_libraries[];
extern const char* const kelmar_deferred_names[];
extern const int kelmar_deferred_library_of[];
extern void* kelmar_deferred_slots[];
extern const void* const kelmar_deferred_stubs[];
extern const int kelmar_deferred_count;
void* kelmar_deferred_resolve(long index);
void kelmar_deferred_load(const void* function);
}

namespace {

pthread_mutex_t gLoading = PTHREAD_MUTEX_INITIALIZER;
void* gHandles[64] = {};

// A fork takes the lock first, so it waits for a library being loaded in another thread;
// the parent then lets go of it, and the child, whose only thread is the forking one, starts
// with it free. Registered while the program starts, before any thread can fork.
const int gForkHandlers =
    pthread_atfork([] { pthread_mutex_lock(&gLoading); }, [] { pthread_mutex_unlock(&gLoading); },
                   [] { pthread_mutex_init(&gLoading, nullptr); });

}  // namespace

void* kelmar_deferred_resolve(long index) {
  pthread_mutex_lock(&gLoading);
  const int library = kelmar_deferred_library_of[index];
  if (!gHandles[library]) gHandles[library] = dlopen(kelmar_deferred_libraries[library], RTLD_NOW | RTLD_LOCAL);
  void* function = gHandles[library] ? dlsym(gHandles[library], kelmar_deferred_names[index]) : nullptr;
  if (!function) {
    std::fprintf(stderr, "%s could not be loaded from %s: %s\n", kelmar_deferred_names[index],
                 kelmar_deferred_libraries[library], dlerror());
    std::abort();
  }
  __atomic_store_n(&kelmar_deferred_slots[index], function, __ATOMIC_RELEASE);
  pthread_mutex_unlock(&gLoading);
  return function;
}

// The stub of `function` is looked up among the stubs; its slot is filled now (which loads
// its library). A function with no stub belongs to a library linked at start.
void kelmar_deferred_load(const void* function) {
  for (int i = 0; i < kelmar_deferred_count; ++i) {
    if (kelmar_deferred_stubs[i] == function) {
      kelmar_deferred_resolve(i);
      return;
    }
  }
}

// A stub's first call arrives here with the function's index pushed above the caller's
// return address. The argument registers (and %al, the count of vector registers of a
// variadic call) are kept across the lookup, the index is dropped, and the call goes on to
// the function as if the caller had called it.
asm(R"(
	.text
	.globl kelmar_deferred_trampoline
	.hidden kelmar_deferred_trampoline
	.type kelmar_deferred_trampoline,@function
	.p2align 4
kelmar_deferred_trampoline:
	pushq %rdi
	pushq %rsi
	pushq %rdx
	pushq %rcx
	pushq %r8
	pushq %r9
	pushq %rax
	subq $136, %rsp
	movdqu %xmm0, 0(%rsp)
	movdqu %xmm1, 16(%rsp)
	movdqu %xmm2, 32(%rsp)
	movdqu %xmm3, 48(%rsp)
	movdqu %xmm4, 64(%rsp)
	movdqu %xmm5, 80(%rsp)
	movdqu %xmm6, 96(%rsp)
	movdqu %xmm7, 112(%rsp)
	movq 192(%rsp), %rdi
	call kelmar_deferred_resolve
	movq %rax, %r11
	movdqu 0(%rsp), %xmm0
	movdqu 16(%rsp), %xmm1
	movdqu 32(%rsp), %xmm2
	movdqu 48(%rsp), %xmm3
	movdqu 64(%rsp), %xmm4
	movdqu 80(%rsp), %xmm5
	movdqu 96(%rsp), %xmm6
	movdqu 112(%rsp), %xmm7
	addq $136, %rsp
	popq %rax
	popq %r9
	popq %r8
	popq %rcx
	popq %rdx
	popq %rsi
	popq %rdi
	addq $8, %rsp
	jmp *%r11
	.size kelmar_deferred_trampoline,.-kelmar_deferred_trampoline
)");
