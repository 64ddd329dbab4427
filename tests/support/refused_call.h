// System calls refused to this process and every process it starts, as a system policy
// (seccomp) refuses them: each fails with its error. Cannot be undone; call it in a child.
#pragma once

#include <cerrno>
#include <cstddef>
#include <initializer_list>
#include <vector>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

namespace testsupport {

struct Refusal {
  long number;
  int error;
  // The call passes where its first argument has any of these bits (clone with CLONE_VM:
  // threads and posix_spawn pass, forks are refused); 0: always refused.
  unsigned unlessFlags = 0;
};

// False (errno set) where no filter can be set here.
inline bool refuseSystemCalls(std::initializer_list<Refusal> refusals) {
  std::vector<sock_filter> filter;
  for (const Refusal& r : refusals) {
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(r.number), 0,
                                      static_cast<__u8>(r.unlessFlags ? 4 : 1)));
    if (r.unlessFlags) {
      filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args)));  // its low half
      filter.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, r.unlessFlags, 1, 0));
    }
    filter.push_back(
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(r.error) & SECCOMP_RET_DATA)));
    if (r.unlessFlags) filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

inline bool refuseSystemCall(long number, int error) { return refuseSystemCalls({{number, error}}); }

}  // namespace testsupport
