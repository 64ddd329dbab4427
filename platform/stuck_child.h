// Whether a child process of ours waits for good. A child forked from a program whose other
// threads run on keeps none of them: a lock one of them held at the fork stays held in the
// child, and the child's first try to take it never returns. Most libraries take their locks
// before a fork and let them go after it (the C library, and jemalloc its arenas'), but not
// all of them do: jemalloc 5.3 leaves out the lock of its address map, which a thread holds
// while it adds a gigabyte of addresses, and about one fork in a few thousand made while
// other threads allocate meets it held. The parent tells such a child by what the kernel
// shows of it, without a time limit: a process of one thread, asleep from one look to the
// next in a wait for a private lock with no time limit, has nobody left to wake it.
#pragma once

#include <string>
#include <sys/types.h>

namespace platform {

// True when `pid` (a child of this process, or any process this user may trace) is a
// process of one thread asleep in such a wait; false when it runs, waits on anything else,
// has ended, or its state cannot be read.
bool waitsForGood(pid_t pid);

// What `proc` shows is read from there (tests give a folder of their own).
bool waitsForGood(const std::string& procOfPid);

}  // namespace platform
