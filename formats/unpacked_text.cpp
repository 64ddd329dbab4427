// Compressed VRML and Inventor text, unpacked once per open on a thread of its own.
#include "formats/unpacked_text.h"

#include "core/alloc_errors.h"
#include "core/file_refusals.h"
#include "core/progress.h"
#include "core/window_state.h"
#include "core/isolated_run.h"
#include "formats/read_failure.h"
#include "platform/memory_limits.h"
#include "platform/platform.h"
#include "platform/shown_bytes.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <sys/mman.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

Packing packingOf(const char* bytes, std::size_t length) {
  if (!bytes) return Packing::None;
  if (length >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F && static_cast<unsigned char>(bytes[1]) == 0x8B)
    return Packing::Gzip;
  if (length >= 4 && std::memcmp(bytes, "BZh", 3) == 0 && bytes[3] >= '1' && bytes[3] <= '9') return Packing::Bzip2;
  return Packing::None;
}

UnpackedText::~UnpackedText() {
  if (data_) ::munmap(data_, capacity_);
}

namespace {

const char* packingName(Packing packing) { return packing == Packing::Gzip ? "gzip" : "bzip2"; }

// The compressed bytes of the opened file, read a piece at a time (never past the size it
// had when opened).
class PackedInput {
 public:
  explicit PackedInput(const platform::ReadableFile& file) : fd_(file.descriptor()), size_(file.size()) {}

  // Tops the buffer up to at least n bytes where the file still has them; the bytes held.
  std::size_t fill(std::size_t n) {
    if (end_ - at_ >= n) return end_ - at_;
    std::memmove(buffer_.data(), buffer_.data() + at_, end_ - at_);
    end_ -= at_;
    at_ = 0;
    while (end_ < buffer_.size() && offset_ < size_) {
      const std::size_t want = static_cast<std::size_t>(
          std::min<long long>(static_cast<long long>(buffer_.size() - end_), size_ - offset_));
      const std::size_t got = platform::readDescriptorAt(fd_, offset_, buffer_.data() + end_, want);
      if (got == 0) {
        offset_ = size_;  // a failed read ends the input: the stream is then cut short
        break;
      }
      offset_ += static_cast<long long>(got);
      end_ += got;
    }
    return end_ - at_;
  }
  char* next() { return buffer_.data() + at_; }
  std::size_t held() const { return end_ - at_; }
  void take(std::size_t n) { at_ += n; }
  bool exhausted() const { return at_ == end_ && offset_ >= size_; }
  // The compressed bytes read so far (for the progress bar), and all of them.
  long long taken() const { return offset_ - static_cast<long long>(end_ - at_); }
  long long size() const { return size_; }

 private:
  int fd_;
  long long size_;
  long long offset_ = 0;
  std::vector<char> buffer_ = std::vector<char>(1 << 20);
  std::size_t at_ = 0, end_ = 0;
};

// One step of a decoder: what it took and gave, and whether the text has ended (the last
// stream ended and no other follows; bytes after it are passed over, as zlib's reading of
// a file passes them over).
struct Step {
  std::size_t taken = 0, given = 0;
  bool ended = false;
  bool damaged = false;
};

class GzipDecoder {
 public:
  GzipDecoder() { ready_ = inflateInit2(&zs_, 16 + MAX_WBITS) == Z_OK; }
  ~GzipDecoder() {
    if (ready_) inflateEnd(&zs_);
  }
  bool ready() const { return ready_; }
  Step step(PackedInput& in, char* out, std::size_t room) {
    Step s;
    zs_.next_in = reinterpret_cast<unsigned char*>(in.next());
    zs_.avail_in = static_cast<unsigned>(in.held());
    zs_.next_out = reinterpret_cast<unsigned char*>(out);
    zs_.avail_out = static_cast<unsigned>(room);
    const int status = inflate(&zs_, Z_NO_FLUSH);
    s.taken = in.held() - zs_.avail_in;
    s.given = room - zs_.avail_out;
    in.take(s.taken);
    if (status == Z_STREAM_END) {
      // Another member may follow.
      in.fill(2);
      s.ended = packingOf(in.next(), in.held()) != Packing::Gzip || inflateReset(&zs_) != Z_OK;
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
      s.damaged = true;
    }
    return s;
  }

 private:
  z_stream zs_{};
  bool ready_ = false;
};

class Bzip2Decoder {
 public:
  Bzip2Decoder() { ready_ = BZ2_bzDecompressInit(&bz_, 0, 0) == BZ_OK; }
  ~Bzip2Decoder() {
    if (ready_) BZ2_bzDecompressEnd(&bz_);
  }
  bool ready() const { return ready_; }
  Step step(PackedInput& in, char* out, std::size_t room) {
    Step s;
    bz_.next_in = in.next();
    bz_.avail_in = static_cast<unsigned>(in.held());
    bz_.next_out = out;
    bz_.avail_out = static_cast<unsigned>(room);
    const int status = BZ2_bzDecompress(&bz_);
    s.taken = in.held() - bz_.avail_in;
    s.given = room - bz_.avail_out;
    in.take(s.taken);
    if (status == BZ_STREAM_END) {
      // Another stream may follow; each starts afresh.
      in.fill(4);
      s.ended = packingOf(in.next(), in.held()) != Packing::Bzip2;
      if (!s.ended) {
        BZ2_bzDecompressEnd(&bz_);
        bz_ = bz_stream{};
        ready_ = BZ2_bzDecompressInit(&bz_, 0, 0) == BZ_OK;
        s.damaged = !ready_;
      }
    } else if (status != BZ_OK) {
      s.damaged = true;
    }
    return s;
  }

 private:
  bz_stream bz_{};
  bool ready_ = false;
};

enum class Outcome { Unpacked, PastBound, NoRoom, Damaged, Cancelled };

// One unpacking: the worker fills the text, the caller's thread reads `taken` for the bar.
struct Job {
  const platform::ReadableFile& file;
  Packing packing;
  std::uint64_t bound;  // the most text taken; one byte more refuses the file
  std::atomic<long long> taken{0};
  std::atomic<bool> cancel{false};
  std::shared_ptr<UnpackedText> text = std::make_shared<UnpackedText>();
  Outcome outcome = Outcome::Unpacked;
};

std::atomic<long> gUnpackings{0};
std::atomic<std::uint64_t> gLastUnpackedBytes{0};
std::function<void()>& workerHook() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

// Grows the text's mapping (its pages moved, not copied) after asking the memory.
class TextUnpacking {
 public:
  // Toward `wanted` bytes: at once when the memory left holds that, else by smaller steps
  // (a text that nearly fits is not refused for the room a doubling would have asked).
  static bool grow(UnpackedText& t, std::size_t wanted) {
    constexpr std::size_t kUnit = std::size_t(2) << 20;  // a large page
    const auto rounded = [](std::size_t bytes) { return (bytes + kUnit - 1) / kUnit * kUnit; };
    wanted = rounded(wanted);
    for (const std::size_t step : {wanted, std::size_t(256) << 20, std::size_t(32) << 20}) {
      const std::size_t capacity = std::min(wanted, t.capacity_ + rounded(step));
      if (capacity <= t.capacity_ || !platform::roomForRequest(capacity - t.capacity_)) continue;
      void* p = t.data_ ? ::mremap(t.data_, t.capacity_, capacity, MREMAP_MAYMOVE)
                        : ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) continue;
      // The text is written once, front to back: on 4 KB pages their faults would cost
      // more processor time than the unpacking itself.
      if (platform::largePagesForBigBlocks()) ::madvise(p, capacity, MADV_HUGEPAGE);
      t.data_ = static_cast<char*>(p);
      t.capacity_ = capacity;
      return true;
    }
    return false;
  }

  template <class Decoder>
  static void run(Job& job) {
    Decoder decoder;
    if (!decoder.ready()) {
      job.outcome = Outcome::NoRoom;
      return;
    }
    PackedInput in(job.file);
    UnpackedText& t = *job.text;
    // The text may reach bound + 1 bytes (the byte that shows it is past the bound), and a
    // NUL follows it.
    const std::uint64_t most = job.bound + 1;
    constexpr std::size_t kStepBytes = std::size_t(8) << 20;  // between looks at `cancel`
    for (;;) {
      if (job.cancel) {
        job.outcome = Outcome::Cancelled;
        break;
      }
      if (t.size_ >= most) {
        job.outcome = Outcome::PastBound;
        break;
      }
      if (t.size_ + 1 >= t.capacity_) {
        const std::uint64_t wanted = std::min<std::uint64_t>(
            std::max<std::uint64_t>(std::uint64_t(2) * t.capacity_, std::uint64_t(1) << 20), most + 1);
        if (!grow(t, static_cast<std::size_t>(wanted))) {
          job.outcome = Outcome::NoRoom;
          break;
        }
      }
      const std::size_t room =
          static_cast<std::size_t>(std::min<std::uint64_t>({t.capacity_ - 1 - t.size_, most - t.size_, kStepBytes}));
      in.fill(1);
      const Step s = decoder.step(in, t.data_ + t.size_, room);
      t.size_ += s.given;
      job.taken = in.taken();
      if (s.damaged) {
        job.outcome = Outcome::Damaged;
        break;
      }
      if (s.ended) break;
      // No step forward with room to give: the input ran out inside a stream.
      if (s.taken == 0 && s.given == 0 && in.exhausted()) {
        job.outcome = Outcome::Damaged;
        break;
      }
      if (s.taken == 0 && s.given == 0 && in.held() > 0) {
        job.outcome = Outcome::Damaged;
        break;
      }
    }
    if (t.data_) t.data_[std::min(t.size_, t.capacity_ - 1)] = '\0';
    gLastUnpackedBytes = t.size_;
  }
};

namespace {

std::string sizeWords(Packing packing) {
  return std::string("The file is ") + packingName(packing) + "-compressed and unpacks to more than ";
}

// Unpacks the opened file on a worker thread; the calling thread shows the progress and,
// with the program's window, handles the toolkit's events until the worker is done.
ReadResult unpackOnAThread(const platform::ReadableFile& file, Packing packing, std::uint64_t heldText,
                           std::shared_ptr<const UnpackedText>& text) {
  // The child parses the text from the pages it shares with the program, as it parses a
  // plain file from the file: what its parser makes of the text is bounded by the child's
  // limit, and so is the text, a plain file's twin. Past it, unpacking only costs the
  // user the wait.
  // Texts held together (an Inline's file and the files that name it) share that limit.
  const std::uint64_t limit = isolationLimits().memoryBytes;
  const std::uint64_t left = limit == 0 ? UINT64_MAX : limit > heldText ? limit - heldText : 0;
  const std::uint64_t bound = std::min<std::uint64_t>(left, std::uint64_t(SIZE_MAX / 2));
  Job job{file, packing, bound};
  ++gUnpackings;
  const double packed = static_cast<double>(std::max<long long>(file.size(), 1));
  // Should the wait end by an exception (the program's exit from a handler of the window's
  // events), the worker stops with it.
  runWhileWindowAnswers(
      [&] {
        try {
          if (workerHook()) workerHook()();
          if (packing == Packing::Gzip)
            TextUnpacking::run<GzipDecoder>(job);
          else
            TextUnpacking::run<Bzip2Decoder>(job);
        } catch (const std::exception&) {
          job.outcome = Outcome::NoRoom;  // the input's buffer could not be made
        }
      },
      [&] { return static_cast<double>(job.taken.load()) / packed; }, [&] { job.cancel = true; });
  const std::uint64_t size = job.text->size();
  switch (job.outcome) {
    case Outcome::Unpacked: break;
    case Outcome::PastBound:
      return readFailure(kUnreadableFileText,
                         sizeWords(packing) + platform::shownSize(bound) + ", more than the import library may hold" +
                             (limit > 0 && heldText > 0 ? " beside the " + platform::shownSize(heldText) +
                                                              " of text the files that name it unpack to"
                                                        : std::string()) +
                             " (" + kImportMemoryVariable + " sets its limit).");
    case Outcome::NoRoom:
      return readFailure(kAllocErrorText, sizeWords(packing) + platform::shownSize(size) +
                                              ", more than the memory left holds; the model shown is kept.");
    case Outcome::Damaged:
    case Outcome::Cancelled:
      return readFailure(kUnreadableFileText, std::string("The file's ") + packingName(packing) +
                                                  " data is damaged or cut short (after " + std::to_string(size) +
                                                  " bytes of text).");
  }
  if (packingOf(job.text->data(), size) != Packing::None)
    return readFailure(kUnreadableFileText, std::string("The file's ") + packingName(packing) +
                                                "-compressed text is compressed once more, which is not read.");
  text = std::move(job.text);
  return ReadResult::success();
}

// The file an unpacking was for: what was opened, as fstat gave it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long changedSeconds = 0, changedNanoseconds = 0;
  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size && changedSeconds == o.changedSeconds &&
           changedNanoseconds == o.changedNanoseconds;
  }
};

bool identityOf(int fd, FileIdentity& id) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  id = {st.st_dev, st.st_ino, st.st_size, static_cast<long long>(st.st_mtim.tv_sec),
        static_cast<long long>(st.st_mtim.tv_nsec)};
  return true;
}

}  // namespace

struct OneUnpackingPerOpen::Kept {
  struct Entry {
    FileIdentity identity;
    std::shared_ptr<const UnpackedText> text;
    ReadResult refusal;
  };
  std::vector<Entry> entries;
};

namespace {
// The texts of the innermost open (the dispatch runs on the main thread only).
OneUnpackingPerOpen::Kept* gKept = nullptr;
}  // namespace

OneUnpackingPerOpen::OneUnpackingPerOpen() : kept_(std::make_unique<Kept>()), outer_(gKept) { gKept = kept_.get(); }
OneUnpackingPerOpen::~OneUnpackingPerOpen() { gKept = outer_; }

bool readTextSource(const char* path, TextSource& out, std::string* refusal, std::uint64_t heldText) {
  return openTextSource(path, out, refusal, heldText, false);
}

bool openTextSource(const char* path, TextSource& out, std::string* refusal, std::uint64_t heldText,
                    bool keepPlainOpen) {
  out = TextSource();
  if (refusal) refusal->clear();
  platform::ReadableFile file = platform::openForReading(path ? path : "");
  if (!file) {
    if (refusal) *refusal = notAFileRefusal(file);
    return false;
  }
  return openTextSource(std::move(file), out, refusal, heldText, keepPlainOpen);
}

bool openTextSource(platform::ReadableFile&& file, TextSource& out, std::string* refusal, std::uint64_t heldText,
                    bool keepPlainOpen) {
  out = TextSource();
  if (refusal) refusal->clear();
  out.descriptor_ = file.descriptor();
  out.device_ = file.device();
  out.inode_ = file.inode();
  out.changedNs_ = file.changedNs();
  char head[4];
  const std::size_t headBytes = platform::readDescriptorAt(file.descriptor(), 0, head, sizeof head);
  const Packing packing = packingOf(head, headBytes);
  if (packing == Packing::None) {
    if (!keepPlainOpen) return readOpenedFileBytes(file, out.own_, refusal);
    // Read in pieces, the file still asks the memory whole-file reads ask: the parse makes
    // as much of its text.
    if (!roomForWholeFile(file, refusal)) return false;
    out.file_ = std::move(file);
    return true;
  }

  FileIdentity identity;
  const bool identified = identityOf(file.descriptor(), identity);
  OneUnpackingPerOpen::Kept* kept = identified ? gKept : nullptr;
  if (kept) {
    for (const auto& entry : kept->entries) {
      if (!(entry.identity == identity)) continue;
      if (!entry.text) {
        if (refusal) *refusal = entry.refusal.message;
        return false;
      }
      out.unpacked_ = entry.text;
      return true;
    }
  }
  std::shared_ptr<const UnpackedText> text;
  const ReadResult unpacked = unpackOnAThread(file, packing, heldText, text);
  // A refusal for want of the room other texts hold is not the file's own answer.
  if (kept && (unpacked || heldText == 0)) kept->entries.push_back({identity, text, unpacked});
  if (!unpacked) {
    if (refusal) *refusal = unpacked.message;
    return false;
  }
  out.unpacked_ = std::move(text);
  return true;
}

namespace unpacking_testing {
long unpackings() { return gUnpackings; }
std::uint64_t lastUnpackedBytes() { return gLastUnpackedBytes; }
void setWorkerHook(std::function<void()> hook) { workerHook() = std::move(hook); }
}  // namespace unpacking_testing
