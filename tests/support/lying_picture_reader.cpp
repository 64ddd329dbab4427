// A picture reader for the tests (kelmar-lying-picture-reader): the real reader's code, whose
// decoding processes do what each request's acts say, as a decoder that a crafted file
// subverts may: lie in their answer, lift their limits, stop or end at a chosen point,
// leave a process of their own behind, or hold on to the program's files.
//
// The acts: items separated by ';', each a name or name=value (values separated by ',').
//   first=PATH          the other acts only while PATH does not exist (the first process makes it)
//   touch=PATH          writes PATH
//   count=PATH          adds a line to PATH (one a decode)
//   wait-for=PATH       waits (a minute at most) until PATH exists
//   sleep=SECONDS       sleeps
//   own-lock            takes a lock of its own twice: waits for good
//   alarm-wait=SECONDS  waits on a semaphore that its handler of SIGALRM posts after SECONDS
//   lift-limits         raises its soft limits to its hard ones
//   grow=BYTES          writes BYTES of fresh memory
//   answer=ROWS,COLS,TYPE,STEP   says so in its answer
//   record=BYTES        sends a record of that many bytes in place of its answer
//   taken-pid=PID       says first that PID (or "parent", "program") decodes, as the reader does
//   forged-end          says, in place of its answer, that it ended at its memory limit, and runs on
//   pid=PATH            writes its process's number into PATH
//   status=PATH         writes its lines NoNewPrivs, CapEff and CapPrm of /proc/self/status
//   limits=PATH         writes the processor seconds and megabytes of address space it may still
//                       use: "SOFT HARD SOFT_MB HARD_MB" (-1: no limit)
//   end-after-answer    ends (SIGKILL) right after its answer
//   stop-during-copy    stops itself (SIGSTOP) once it handed over a piece of the pixels
//   end-during-copy     ends (SIGKILL) then
//   answer-then-nothing answers, then hands over no pixels and waits
//   kill-when-copy=DIR,LOG      ends itself (SIGKILL) once a decoder wrote its own copy of
//                               the picture in a folder of DIR; LOG gets the folder's mode and the file
//   kill-program-when-copy=DIR,LOG   the same, but ends the program (the reader's parent)
//   linger-on-pipe=FLAG,LOG     leaves a process holding the pixels' pipe, which writes into
//                               it once FLAG exists; LOG gets "written" or "refused"
#include "scanning/reader/picture_decode.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <pthread.h>
#include <semaphore.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr auto kMinute = std::chrono::seconds(60);

std::map<std::string, std::vector<std::string>> parse(const std::string& acts) {
  std::map<std::string, std::vector<std::string>> parsed;
  std::stringstream items(acts);
  for (std::string item; std::getline(items, item, ';');) {
    if (item.empty()) continue;
    const std::size_t equals = item.find('=');
    std::vector<std::string> values;
    if (equals != std::string::npos) {
      std::stringstream list(item.substr(equals + 1));
      for (std::string value; std::getline(list, value, ',');) values.push_back(value);
    }
    parsed[item.substr(0, equals)] = values;
  }
  return parsed;
}

sem_t gAlarmed;
void postOnAlarm(int) { sem_post(&gAlarmed); }

pid_t parentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 1));
  char state = 0;
  long parent = 0;
  rest >> state >> parent;
  return static_cast<pid_t>(parent);
}

// Watches `dir`'s folders for a file of a decoder's own; then logs and ends `whom`.
void endWhenCopyIn(const std::string& dir, const std::string& log, pid_t whom) {
  std::thread([dir, log, whom] {
    const auto deadline = Clock::now() + kMinute;
    while (Clock::now() < deadline) {
      std::error_code error;
      for (const auto& folder : fs::directory_iterator(dir, error))
        for (const auto& file : fs::directory_iterator(folder.path(), error)) {
          struct stat st {};
          ::stat(folder.path().c_str(), &st);
          std::ofstream(log) << (st.st_mode & 0777) << " " << file.path().string() << "\n";
          ::kill(whom, SIGKILL);
          return;
        }
      std::this_thread::yield();
    }
  }).detach();
}

class Lies : public picturereader::Acts {
 public:
  void taken(const std::string& text, int socket) override {
    acts_ = parse(text);
    if (has("first")) {
      if (fs::exists(value("first"))) {
        acts_.clear();
        return;
      }
      std::ofstream(value("first")) << "first";
    }
    if (has("pid")) std::ofstream(value("pid")) << ::getpid();
    if (has("taken-pid")) {
      const std::string who = value("taken-pid");
      picturewire::Taken taken{};
      taken.tag = 'T';
      taken.pid = who == "parent" ? ::getppid() : who == "program" ? parentOf(::getppid()) : std::stoi(who);
      ::send(socket, &taken, sizeof taken, MSG_NOSIGNAL);
    }
  }

  void beforeDecode() override {
    if (has("touch")) std::ofstream(value("touch")) << "ran";
    if (has("limits")) writeLimits(value("limits"));
    if (has("status")) {
      std::ifstream status("/proc/self/status");
      std::string kept;
      for (std::string line; std::getline(status, line);)
        if (line.rfind("NoNewPrivs:", 0) == 0 || line.rfind("CapEff:", 0) == 0 || line.rfind("CapPrm:", 0) == 0)
          kept += line + "\n";
      std::ofstream(value("status") + ".part") << kept;
      std::error_code error;
      fs::rename(value("status") + ".part", value("status"), error);
    }
    if (has("count")) std::ofstream(value("count"), std::ios::app) << "decoded\n";
    if (has("wait-for")) {
      const auto deadline = Clock::now() + kMinute;
      while (!fs::exists(value("wait-for")))
        if (Clock::now() >= deadline)
          ::_exit(3);
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (has("sleep")) std::this_thread::sleep_for(std::chrono::duration<double>(std::stod(value("sleep"))));
    if (has("own-lock")) {
      static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
      pthread_mutex_lock(&lock);
      pthread_mutex_lock(&lock);
    }
    if (has("alarm-wait")) {
      sem_init(&gAlarmed, 0, 0);
      std::signal(SIGALRM, postOnAlarm);
      ::alarm(static_cast<unsigned>(std::stoul(value("alarm-wait"))));
      while (sem_wait(&gAlarmed) != 0) {
      }
    }
    if (has("lift-limits"))
      for (const int resource : {RLIMIT_AS, RLIMIT_CPU}) {
        rlimit r{};
        ::getrlimit(resource, &r);
        r.rlim_cur = r.rlim_max;
        ::setrlimit(resource, &r);
      }
    if (has("grow")) {
      const std::size_t bytes = std::stoull(value("grow"));
      void* grown = std::malloc(bytes);
      if (!grown) std::abort();  // as a decoder whose allocation failed might
      std::memset(grown, 1, bytes);
    }
    if (has("kill-when-copy")) endWhenCopyIn(value("kill-when-copy"), value("kill-when-copy", 1), ::getpid());
    if (has("kill-program-when-copy"))
      endWhenCopyIn(value("kill-program-when-copy"), value("kill-program-when-copy", 1), parentOf(::getppid()));
    if (has("linger-on-pipe") && ::fork() == 0) lingerOnPipe(value("linger-on-pipe"), value("linger-on-pipe", 1));
  }

  void answer(const std::string&, int socket, picturewire::Answer& answer) override {
    if (has("record")) {
      std::vector<char> record(std::stoul(value("record")), 'A');
      ::send(socket, record.data(), record.size(), MSG_NOSIGNAL);
      ::pause();
    }
    if (has("forged-end")) {
      picturewire::Ended ended{};
      ended.tag = 'E';
      ended.status = 121 << 8;  // exit code 121: the memory limit's
      ::send(socket, &ended, sizeof ended, MSG_NOSIGNAL);
      for (;;) ::pause();
    }
    if (has("answer")) {
      answer.decoded = picturewire::Decoded::Picture;
      answer.rows = std::stoi(value("answer", 0));
      answer.cols = std::stoi(value("answer", 1));
      answer.type = std::stoi(value("answer", 2));
      answer.step = std::stoull(value("answer", 3));
    }
    if (has("rows")) answer.decoded = picturewire::Decoded::Rows;
    if (has("end-after-answer")) {
      ::send(socket, &answer, sizeof answer, MSG_NOSIGNAL);
      ::kill(::getpid(), SIGKILL);
    }
    if (has("answer-then-nothing")) {
      ::send(socket, &answer, sizeof answer, MSG_NOSIGNAL);
      for (;;) ::pause();
    }
  }

  void finished(const std::string&, picturewire::Finished& word) override {
    if (has("rows")) word.whole = static_cast<std::uint8_t>(std::stoi(value("rows")));
  }

  void handedOver(const std::string&, std::uint64_t) override {
    if (has("stop-during-copy")) ::raise(SIGSTOP);
    if (has("end-during-copy")) ::kill(::getpid(), SIGKILL);
  }

 private:
  bool has(const std::string& name) const { return acts_.count(name) > 0; }
  std::string value(const std::string& name, std::size_t at = 0) const {
    const auto found = acts_.find(name);
    return found != acts_.end() && at < found->second.size() ? found->second[at] : std::string();
  }

  // What is left of its limits: processor seconds, and megabytes of address space beyond
  // what it maps now.
  static void writeLimits(const std::string& path) {
    rusage used{};
    ::getrusage(RUSAGE_SELF, &used);
    const long long seconds = used.ru_utime.tv_sec + used.ru_stime.tv_sec;
    long long mapped = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmSize:", 0) == 0) mapped = std::stoll(line.substr(7)) * 1024;
    rlimit cpu{}, space{};
    ::getrlimit(RLIMIT_CPU, &cpu);
    ::getrlimit(RLIMIT_AS, &space);
    auto left = [](rlim_t limit, long long used, long long unit) {
      return limit == RLIM_INFINITY ? -1LL : (static_cast<long long>(limit) - used) / unit;
    };
    std::ofstream(path + ".part") << left(cpu.rlim_cur, seconds, 1) << " " << left(cpu.rlim_max, seconds, 1) << " "
                                  << left(space.rlim_cur, mapped, 1 << 20) << " " << left(space.rlim_max, mapped, 1 << 20);
    std::error_code error;
    fs::rename(path + ".part", path, error);
  }

  // A process of its own that holds the pixels' pipe and writes into it once `flag` exists.
  [[noreturn]] static void lingerOnPipe(const std::string& flag, const std::string& log) {
    const auto deadline = Clock::now() + kMinute;
    int pipe = -1;
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", error))
      if (fs::read_symlink(fd.path(), error).string().rfind("pipe:", 0) == 0)
        pipe = std::stoi(fd.path().filename().string());
    while (!fs::exists(flag) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ::fcntl(pipe, F_SETFL, O_NONBLOCK);
    const std::vector<char> junk(4096, 'j');
    const bool written = pipe >= 0 && ::write(pipe, junk.data(), junk.size()) > 0;
    std::ofstream(log + ".part") << (written ? "written" : "refused");
    fs::rename(log + ".part", log, error);
    ::_exit(0);
  }

  std::map<std::string, std::vector<std::string>> acts_;
};

}  // namespace

int main() {
  // A reader that takes no request at all: it holds its socket and reads nothing until it is
  // ended.
  if (std::getenv("KELMAR_LYING_READER_DEAF")) {
    for (;;) ::pause();
  }
  static Lies lies;
  return picturereader::runPictureReader(&lies);
}
