// The PNG decoder's own program (see png_decode.h): started once by the picture reader, with
// its control socket as descriptor 3 and the reader's process number as its argument. It
// sets itself up (its allocator and its watch of failed mappings, no privilege), says so,
// and then makes a fresh decoding process for each request of the reader: a copy of itself,
// which never held a picture, made the reader's own child (CLONE_PARENT), so that the
// reader waits for it, ends it and tells its end as it does for the processes it forks. A
// copy of this small process costs a few page tables; a start of a program or a copy of
// the reader, with its hundred and fifty libraries, far more.
#include "core/child/child_limits.h"
#include "scanning/reader/png_decode.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace picturereader;
using picturewire::kControlDescriptor;
using picturewire::receiveWithDescriptor;

// The next request for a process: the socket the process is to take its picture's request
// on; -1 once the reader has gone (or sent anything else: it is no reader of ours).
int nextRequest() {
  char tag = 0;
  int channel = -1;
  if (!receiveWithDescriptor(kControlDescriptor, &tag, 1, channel)) return -1;
  if (tag == kMakeDecoder && channel >= 0) return channel;
  if (channel >= 0) ::close(channel);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const pid_t reader = argc > 1 ? static_cast<pid_t>(std::atol(argv[1])) : 0;
  closeAllBut(kControlDescriptor, kControlDescriptor);
  ::prctl(PR_SET_NAME, "kelmar-png-deco");  // started through a descriptor, it would be named by its number
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (reader <= 0 || ::getppid() != reader) return 1;
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  // What each decoding process would set up first, set up once here: it finds it made.
  childlimits::prepareMemory(true, false);
  if (!sendRecord(kControlDescriptor, kDecoderReady)) return 0;
  for (;;) {
    const int channel = nextRequest();
    if (channel < 0) return 0;
    const long made = ::syscall(SYS_clone, CLONE_PARENT | SIGCHLD, nullptr, nullptr, nullptr, 0);
    if (made == 0)
      runDecodingProcess(channel, reader, true, {}, [](const Taken& request) { servePng(request); });
    ::close(channel);
    const std::int32_t pid = made > 0 ? static_cast<std::int32_t>(made) : -errno;
    if (!sendRecord(kControlDescriptor, pid)) return 0;
  }
}
