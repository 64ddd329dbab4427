// The libraries the program loads when one of their functions is first called (their list
// is in app/CMakeLists.txt). Every such function has a stub of the same name (made by
// cmake/deferred_libraries.py) that jumps through its slot; a slot first leads here, where
// the library is loaded, the function looked up and written into the slot, and the call
// passed on with its arguments untouched. A library that cannot be loaded (missing, or no
// room left to map it under an address-space limit) throws std::runtime_error with the
// reason out of the first call, through the stub, to the caller: the command that called
// it is refused with that reason, as any other failure of its library, and the model is
// kept. The next call tries the loading again.
//
// One lock guards the loading. A fork waits until no thread holds it, so a child process
// never starts with the lock taken by a thread it does not have; and a caller about to
// start a child that uses a library loads it first (kelmar_deferred_load, through
// platform/deferred_load.h), so the child does not load it again for itself.
#include <dlfcn.h>
#include <pthread.h>

#include <cstdio>
#include <stdexcept>
#include <string>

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
    const char* reason = dlerror();
    std::fprintf(stderr, "%s could not be loaded from %s: %s\n", kelmar_deferred_names[index],
                 kelmar_deferred_libraries[library], reason ? reason : "no reason given");
    pthread_mutex_unlock(&gLoading);
    throw std::runtime_error(std::string("The library ") + kelmar_deferred_libraries[library] +
                             " could not be loaded: " + (reason ? reason : "no reason given"));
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
// the function as if the caller had called it. The frame is described to the unwinder
// (the caller's stack pointer is 16 bytes above the entry's), so the exception of a failed
// loading passes through to the caller.
asm(R"(
	.text
	.globl kelmar_deferred_trampoline
	.hidden kelmar_deferred_trampoline
	.type kelmar_deferred_trampoline,@function
	.p2align 4
kelmar_deferred_trampoline:
	.cfi_startproc
	.cfi_def_cfa_offset 16
	pushq %rdi
	.cfi_adjust_cfa_offset 8
	pushq %rsi
	.cfi_adjust_cfa_offset 8
	pushq %rdx
	.cfi_adjust_cfa_offset 8
	pushq %rcx
	.cfi_adjust_cfa_offset 8
	pushq %r8
	.cfi_adjust_cfa_offset 8
	pushq %r9
	.cfi_adjust_cfa_offset 8
	pushq %rax
	.cfi_adjust_cfa_offset 8
	subq $136, %rsp
	.cfi_adjust_cfa_offset 136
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
	.cfi_adjust_cfa_offset -136
	popq %rax
	.cfi_adjust_cfa_offset -8
	popq %r9
	.cfi_adjust_cfa_offset -8
	popq %r8
	.cfi_adjust_cfa_offset -8
	popq %rcx
	.cfi_adjust_cfa_offset -8
	popq %rdx
	.cfi_adjust_cfa_offset -8
	popq %rsi
	.cfi_adjust_cfa_offset -8
	popq %rdi
	.cfi_adjust_cfa_offset -8
	addq $8, %rsp
	.cfi_adjust_cfa_offset -8
	jmp *%r11
	.cfi_endproc
	.size kelmar_deferred_trampoline,.-kelmar_deferred_trampoline
)");
