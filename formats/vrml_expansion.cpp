// Measuring the copies a VRML 2.0 parse makes of its PROTO bodies.
#include "formats/vrml_expansion.h"

#include "core/alloc_errors.h"
#include "formats/path_utils.h"
#include "formats/placed_copies.h"
#include "formats/read_failure.h"
#include "formats/text_scan.h"
#include "formats/unpacked_text.h"
#include "platform/file_reads.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

using namespace std::string_view_literals;

struct Cost {
  std::uint64_t nodes = 0, values = 0;
  Cost& operator+=(const Cost& other) {
    nodes = saturatingAdd(nodes, other.nodes);
    values = saturatingAdd(values, other.values);
    return *this;
  }
};

// The text's tokens as VRML 2.0 writes them: braces and brackets, quoted strings (a
// backslash escapes the next byte), and words; blanks and commas part them, and a '#'
// begins a comment to the end of its line. A text in memory is read where it lies; a
// file a piece at a time, through a buffer that holds a piece and the token it cuts (a
// token longer than kMaxHeldToken keeps its first bytes only: such a word or string can
// be no file's name, and a name that long compares by its first bytes). A token's text
// lasts until the next call of next() or peek() (peekAfter keeps it).
class VrmlTokens {
 public:
  enum Kind { End, Open, Close, OpenList, CloseList, Word, Text };
  struct Token {
    Kind kind = End;
    std::string_view text;
    std::uint64_t offset = 0;  // where it begins in the text
  };
  static constexpr std::size_t kMaxHeldToken = std::size_t(64) << 10;

  explicit VrmlTokens(const TextInput& in) : fd_(in.descriptor), size_(in.length) {
    if (fd_ < 0) {
      p_ = end_ = origin_ = in.text;
      if (p_) end_ += in.length;
    }
  }

  Token next() {
    if (!skipBlanks()) return {};
    start_ = p_;
    clipping_ = false;
    const std::uint64_t at = offsetOf(p_);
    switch (*p_) {
      case '{': ++p_; return {Open, held(), at};
      case '}': ++p_; return {Close, held(), at};
      case '[': ++p_; return {OpenList, held(), at};
      case ']': ++p_; return {CloseList, held(), at};
      case '"': {
        ++p_;
        bool escaped = false;
        for (;;) {
          while (p_ < end_) {
            const char c = *p_++;
            if (escaped) {
              escaped = false;
            } else if (c == '\\') {
              escaped = true;
            } else if (c == '"') {
              return {Text, held(), at};
            }
          }
          if (!more()) return {Text, held(), at};
        }
      }
      default:
        for (;;) {
          while (p_ < end_ && !isBlank(*p_) && !isPunctuation(*p_)) ++p_;
          if (p_ < end_ || !more()) return {Word, held(), at};
        }
    }
  }
  Kind peek() {
    if (!skipBlanks()) return End;
    switch (*p_) {
      case '{': return Open;
      case '}': return Close;
      case '[': return OpenList;
      case ']': return CloseList;
      case '"': return Text;
      default: return Word;
    }
  }
  // peek() that keeps the text of `t`, the token next() gave last, and points it at
  // where its bytes are kept.
  Kind peekAfter(Token& t) {
    if (!clipping_ && fd_ >= 0) {
      keep_ = t.text.data();
      keepLength_ = t.text.size();
    }
    const Kind kind = peek();
    if (keep_) t.text = {keep_, keepLength_};
    keep_ = nullptr;
    return kind;
  }
  // False when a read of the file failed (the text then ended there).
  bool readFailed() const { return failed_; }

 private:
  static bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == '\f' || c == '\v';
  }
  static bool isPunctuation(char c) { return c == '{' || c == '}' || c == '[' || c == ']' || c == '"' || c == '#'; }
  // Moves to the next token's first byte; false at the end of the text.
  bool skipBlanks() {
    start_ = nullptr;
    for (;;) {
      while (p_ < end_) {
        if (inComment_) {
          const void* lineEnd = std::memchr(p_, '\n', static_cast<std::size_t>(end_ - p_));
          if (!lineEnd) {
            p_ = end_;
            break;
          }
          p_ = static_cast<const char*>(lineEnd);
          inComment_ = false;
        } else if (isBlank(*p_)) {
          ++p_;
        } else if (*p_ == '#') {
          inComment_ = true;
          ++p_;
        } else {
          return true;
        }
      }
      if (!more()) return false;
    }
  }
  std::uint64_t offsetOf(const char* p) const { return base_ + static_cast<std::uint64_t>(p - origin_); }
  std::string_view held() const {
    if (clipping_) return clipped_;
    return {start_, static_cast<std::size_t>(p_ - start_)};
  }
  // Reads the file's next piece once the buffer is read (p_ at its end), keeping the token
  // begun at start_ (or the one peekAfter keeps); false at the end of the text.
  bool more() {
    if (fd_ < 0 || read_ >= size_ || textPieceReadsStopped()) return false;
    std::size_t kept = 0;
    const char* keep = nullptr;
    if (start_ && !clipping_) {
      keep = start_;
      kept = static_cast<std::size_t>(end_ - start_);
      if (kept > kMaxHeldToken) {
        clipped_.assign(start_, kMaxHeldToken);
        clipping_ = true;
        kept = 0;
      }
    } else if (keep_) {
      keep = keep_;
      kept = keepLength_;
    }
    const std::size_t piece = textPieceBytes();
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece, size_ - read_));
    if (buffer_.size() < kept + want) {
      // Room for a piece and the longest token held (a small file's size only).
      std::vector<char> grown(std::max<std::size_t>(
          kept + want, static_cast<std::size_t>(std::min<std::uint64_t>(kMaxHeldToken + piece, size_))));
      if (kept > 0) std::memcpy(grown.data(), keep, kept);
      buffer_.swap(grown);
    } else if (kept > 0) {
      std::memmove(buffer_.data(), keep, kept);
    }
    const std::size_t got =
        platform::readDescriptorAt(fd_, static_cast<long long>(read_), buffer_.data() + kept, want);
    base_ = read_ - kept;
    origin_ = buffer_.data();
    if (start_ && !clipping_) start_ = buffer_.data();
    if (keep_) keep_ = buffer_.data();
    p_ = buffer_.data() + kept;
    end_ = p_ + got;
    read_ += got;
    if (got == 0) {
      failed_ = true;
      read_ = size_;
      return false;
    }
    return true;
  }

  const char* p_ = nullptr;
  const char* end_ = nullptr;
  const char* origin_ = nullptr;  // the byte at offset base_
  std::uint64_t base_ = 0;
  const char* start_ = nullptr;  // the token being read
  const char* keep_ = nullptr;   // the token peekAfter keeps
  std::size_t keepLength_ = 0;
  bool inComment_ = false;
  // A file's reading.
  int fd_;
  std::uint64_t size_;
  std::uint64_t read_ = 0;
  std::vector<char> buffer_;
  bool clipping_ = false;  // the token is longer than kMaxHeldToken: its first bytes are in clipped_
  std::string clipped_;
  bool failed_ = false;
};

// A string token's text without its quotes, its escapes undone.
std::string unquoted(std::string_view token) {
  std::string out;
  for (std::size_t i = 1; i < token.size(); ++i) {
    if (token[i] == '\\' && i + 1 < token.size()) {
      out += token[++i];
    } else if (token[i] != '"' || i + 1 < token.size()) {
      out += token[i];
    }
  }
  return out;
}

}  // namespace

VrmlExpansion measureVrmlExpansion(const char* text, std::size_t length, const InlineMeasure& inlines) {
  return measureVrmlExpansion(TextInput{text, length, -1}, inlines);
}

VrmlExpansion measureVrmlExpansion(const TextInput& text, const InlineMeasure& inlines, bool* readFailed) {
  VrmlExpansion out;
  enum class Frame { Top, Node, List, ProtoInterface, ExternInterface, ProtoBody, Passed };
  struct Open {
    Frame kind;
    Cost sum;
    Cost own;                // a node: what its type makes (a PROTO's copy, or itself)
    std::string proto;       // a PROTO's name while it is defined
    bool inlined = false;    // an Inline node, or a list inside one: its strings are URLs
  };
  std::vector<std::string> urls;  // of the Inline open
  // Names are held as strings of their own: a file's text is gone once its piece is read.
  std::unordered_map<std::string, Cost> protos;
  std::vector<Open> open{{Frame::Top, {}, {}, {}}};
  std::string word;  // a node's type, as the PROTOs' names are held
  VrmlTokens tokens(text);
  // Closes the innermost bracket or brace; what it held goes to the frame around it.
  const auto close = [&] {
    if (open.size() < 2) return;  // a closing mark too many: passed over
    Open done = std::move(open.back());
    open.pop_back();
    Cost whole = done.own;
    whole += done.sum;
    switch (done.kind) {
      case Frame::Node:
        if (done.inlined && inlines) {
          const VrmlExpansion file = inlines(urls);
          whole += Cost{file.madeNodes, file.madeValues};
          out.writtenNodes = saturatingAdd(out.writtenNodes, file.writtenNodes);
          out.writtenValues = saturatingAdd(out.writtenValues, file.writtenValues);
        }
        open.back().sum += whole;
        break;
      case Frame::List: open.back().sum += whole; break;
      case Frame::ProtoInterface:
        // The body follows: an instance copies the interface's defaults and the body.
        if (tokens.peek() == VrmlTokens::Open) {
          tokens.next();
          open.push_back({Frame::ProtoBody, {}, done.sum, std::move(done.proto)});
        }
        break;
      case Frame::ExternInterface:
        protos[done.proto] = Cost{1, 0};
        // Its URL, a string or a list of them.
        if (tokens.peek() == VrmlTokens::Text) {
          tokens.next();
        } else if (tokens.peek() == VrmlTokens::OpenList) {
          tokens.next();
          open.push_back({Frame::Passed, {}, {}, {}});
        }
        break;
      case Frame::ProtoBody: protos[done.proto] = whole; break;
      default: break;
    }
  };
  for (VrmlTokens::Token t = tokens.next(); t.kind != VrmlTokens::End; t = tokens.next()) {
    switch (t.kind) {
      case VrmlTokens::Open:
      case VrmlTokens::OpenList: open.push_back({Frame::List, {}, {}, {}, open.back().inlined}); break;
      case VrmlTokens::Close:
      case VrmlTokens::CloseList: close(); break;
      case VrmlTokens::Text:
        out.writtenValues = saturatingAdd(out.writtenValues, 1);
        open.back().sum += Cost{0, 1};
        if (open.back().inlined) urls.push_back(unquoted(t.text));
        break;
      case VrmlTokens::Word:
        if (t.text == "PROTO"sv || t.text == "EXTERNPROTO"sv) {
          const Frame kind = t.text == "PROTO"sv ? Frame::ProtoInterface : Frame::ExternInterface;
          const VrmlTokens::Token name = tokens.next();
          if (name.kind != VrmlTokens::Word) continue;
          std::string protoName(name.text);
          if (tokens.peek() != VrmlTokens::OpenList) continue;
          tokens.next();
          open.push_back({kind, {}, {}, std::move(protoName)});
        } else if (t.text == "USE"sv || t.text == "DEF"sv) {
          tokens.next();  // the name: a USE makes nothing, a DEF names the node after it
        } else if (t.text == "ROUTE"sv) {
          for (int i = 0; i < 3; ++i) tokens.next();  // from TO to
        } else if (tokens.peekAfter(t) == VrmlTokens::Open) {
          word.assign(t.text);
          tokens.next();
          out.writtenNodes = saturatingAdd(out.writtenNodes, 1);
          const auto proto = protos.find(word);
          const bool isInline = word == "Inline" && proto == protos.end();
          if (isInline) urls.clear();
          open.push_back({Frame::Node, {}, proto != protos.end() ? proto->second : Cost{1, 0}, {}, isInline});
        } else {
          out.writtenValues = saturatingAdd(out.writtenValues, 1);
          open.back().sum += Cost{0, 1};
        }
        break;
      default: break;
    }
  }
  while (open.size() > 1) close();  // a text cut short: what it opened counts
  out.madeNodes = open.front().sum.nodes;
  out.madeValues = open.front().sum.values;
  if (readFailed) *readFailed = tokens.readFailed();
  return out;
}

std::string firstCoordIndexBeyondIntRange(const char* text, std::size_t length) {
  return firstCoordIndexBeyondIntRange(TextInput{text, length, -1});
}

std::string firstCoordIndexBeyondIntRange(const TextInput& text) {
  VrmlTokens tokens(text);
  for (VrmlTokens::Token t = tokens.next(); t.kind != VrmlTokens::End; t = tokens.next()) {
    if (t.kind != VrmlTokens::Word || t.text != "coordIndex") continue;
    const bool list = tokens.peek() == VrmlTokens::OpenList;
    if (list) tokens.next();
    while (tokens.peek() == VrmlTokens::Word) {
      const std::string_view word = tokens.next().text;
      const char* start = word.data() + (!word.empty() && word[0] == '+');
      long long value = 0;
      const auto read = std::from_chars(start, word.data() + word.size(), value);
      if (read.ptr == start) break;  // not a number: the list is over
      if (read.ec == std::errc::result_out_of_range || value < INT_MIN || value > INT_MAX) return std::string(word);
      if (!list) break;
    }
  }
  return std::string();
}

namespace {
// The line (from 1) of the text's byte at `offset`.
long long lineAt(const TextInput& text, std::uint64_t offset) {
  long long lines = 1;
  std::uint64_t at = 0;
  forEachTextPiece(text, [&](std::string_view piece) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), offset - at));
    lines += std::count(piece.data(), piece.data() + n, '\n');
    at += n;
    return at < offset;
  });
  return lines;
}
}  // namespace

std::string firstNumberBeyondFloatRange(const TextInput& text) {
  if (!text.isFile())
    return text.text ? firstNumberBeyondFloatRange(text.text, text.text + text.length) : std::string();
  VrmlTokens tokens(text);
  for (VrmlTokens::Token t = tokens.next(); t.kind != VrmlTokens::End; t = tokens.next()) {
    if (t.kind != VrmlTokens::Word) continue;
    const char first = t.text[0];
    const bool numberLike =
        std::isdigit(static_cast<unsigned char>(first)) || first == '-' || first == '+' || first == '.';
    if (numberLike && isBeyondFloatRange(t.text)) {
      const std::string word(t.text);
      return beyondFloatRangeReason(lineAt(text, t.offset), word.data(), word.data() + word.size());
    }
  }
  return std::string();
}

std::string inlineNamerPath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path whole = std::filesystem::weakly_canonical(path, error);
  return error ? path : whole.string();
}

std::string inlineFilePath(const std::string& namer, const std::string& url) {
  std::string name = url.substr(0, url.find('#'));
  if (name.compare(0, 7, "file://") == 0) name.erase(0, 7);
  if (name.empty() || name.find("://") != std::string::npos) return std::string();
  const std::string folder = directoryOfPath(namer);
  return inlineNamerPath(name[0] == '/' || folder.empty() ? name : folder + name);
}

bool isVrml2Text(const TextInput& text) {
  if (!text.isFile()) return isVrml2Text(text.text, text.length);
  char head[16];
  return isVrml2Text(head, platform::readDescriptorAt(text.descriptor, 0, head, std::min(sizeof head, text.length)));
}

bool isVrml2Text(const char* text, std::size_t length) {
  static constexpr std::string_view kHeader = "#vrml v2.0";
  if (!text || length < kHeader.size()) return false;
  for (std::size_t i = 0; i < kHeader.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != kHeader[i]) return false;
  return length == kHeader.size() || std::isspace(static_cast<unsigned char>(text[kHeader.size()]));
}

const InlineFile* InlinePlan::find(const std::string& namer, const std::vector<std::string>& urls,
                                   std::string* path) const {
  const auto at = chosen.find({namer, urls});
  if (at == chosen.end() || at->second.empty()) return nullptr;
  const auto file = files.find(at->second);
  if (file == files.end()) return nullptr;
  if (path) *path = at->second;
  return &file->second;
}

namespace {

// The files Inline nodes name, measured once each and chosen as the parse reads them
// (inlineFilePath, the first URL whose file can be read), a compressed one as the text it
// unpacks to, the unpacked texts held at once counted together against the child's limit.
class InlineFiles {
 public:
  std::string problem;

  InlineFiles(InlinePlan& plan, std::uint64_t heldText) : plan_(plan), held_(heldText) {}

  VrmlExpansion measure(const std::string& path, const TextInput& text, bool* readFailed = nullptr) {
    open_.push_back(path);
    const VrmlExpansion e = measureVrmlExpansion(
        text, [this, &path](const std::vector<std::string>& urls) { return inlined(path, urls); }, readFailed);
    open_.pop_back();
    return e;
  }

 private:
  VrmlExpansion inlined(const std::string& namer, const std::vector<std::string>& urls) {
    if (!problem.empty()) return {};
    const auto [choice, added] = plan_.chosen.emplace(std::make_pair(namer, urls), std::string());
    if (!added) return again(choice->second);
    for (const std::string& url : urls) {
      const std::string path = inlineFilePath(namer, url);
      if (path.empty()) continue;
      for (const std::string& holder : open_)
        if (holder == path) {
          problem = "The scene's Inline of '" + url + "' names a file that holds it, so its copies would never end.";
          return {};
        }
      if (measured_.count(path)) {
        choice->second = path;
        return again(path);
      }
      // The parser reads a gzip- or bzip2-compressed file as its text: it is measured so.
      TextSource text;
      std::string refusal;
      if (!openTextSource(path.c_str(), text, &refusal, held_)) {
        if (refusal.empty()) continue;  // a file that cannot be opened: the next URL
        // A memory refusal keeps its caption (the scene's reader keeps such a box whole).
        problem = (firstLineOf(refusal) == kAllocErrorText ? std::string(kAllocErrorText) + "\n" : std::string()) +
                  "The scene's Inline of '" + url + "' names a file that is not read:\n" + reasonOf(refusal);
        return {};
      }
      choice->second = path;
      if (open_.size() >= static_cast<std::size_t>(kMaxInlineDepth)) {
        problem = "The scene's Inline files are nested more than " + std::to_string(kMaxInlineDepth) + " deep.";
        return {};
      }
      const VrmlExpansion e = measureChosen(path, url, std::move(text));
      measured_[path] = e;
      return e;
    }
    return {};
  }

  // Measures the file chosen for an Inline of `url` from its opened text: a plain file
  // read in pieces, nothing of it held beyond them (the parse reads the same file as a
  // stream); a compressed one as its unpacked text, held with the texts that name it while
  // they are measured, and kept for the parse. A file of another kind is not parsed: it
  // makes nothing.
  VrmlExpansion measureChosen(const std::string& path, const std::string& url, TextSource text) {
    InlineFile& file = plan_.files[path];
    const TextInput input = text.input();
    file.vrml2 = isVrml2Text(input);
    file.device = text.device();
    file.inode = text.inode();
    if (!file.vrml2) return {};
    const std::uint64_t unpacked = text.isUnpacked() ? text.length() : 0;
    held_ += unpacked;
    bool readFailed = false;
    const VrmlExpansion e = measure(path, input, &readFailed);
    if (readFailed && problem.empty())
      problem = "The scene's Inline of '" + url + "' names a file that is not read:\n" + platform::shownPath(path) +
                " cannot be read to its end.";
    if (unpacked > 0) file.unpacked = std::move(text);
    return e;
  }

  // A file measured before: its copies made again, its text counted once.
  VrmlExpansion again(const std::string& path) const {
    const auto known = measured_.find(path);
    if (known == measured_.end()) return {};
    VrmlExpansion e = known->second;
    e.writtenNodes = e.writtenValues = 0;
    return e;
  }

  InlinePlan& plan_;
  std::uint64_t held_;             // bytes of unpacked text held: the opened file's, and the Inlines' files'
  std::vector<std::string> open_;  // the files being measured, the outermost first
  std::map<std::string, VrmlExpansion> measured_;
};

}  // namespace

std::string vrmlExpansionProblem(const std::string& path, const char* text, std::size_t length, std::uint64_t limit,
                                 std::uint64_t heldText, InlinePlan* plan) {
  return vrmlExpansionProblem(path, TextInput{text, length, -1}, limit, heldText, plan);
}

std::string vrmlExpansionProblem(const std::string& path, const TextInput& text, std::uint64_t limit,
                                 std::uint64_t heldText, InlinePlan* plan) {
  InlinePlan own;
  InlinePlan& chosen = plan ? *plan : own;
  chosen = InlinePlan();
  chosen.top = inlineNamerPath(path);
  InlineFiles files(chosen, heldText);
  const VrmlExpansion e = files.measure(chosen.top, text);
  if (!files.problem.empty()) return files.problem;
  const std::uint64_t written = saturatingAdd(e.writtenNodes, e.writtenValues);
  const std::uint64_t made = saturatingAdd(e.madeNodes, e.madeValues);
  const std::string counts = "The scene's PROTO instances and Inline files make " + withThousands(e.madeNodes) +
                             " nodes and " + withThousands(e.madeValues) + " field values";
  if (made > written && made - written > kMaxCopiedElements)
    return counts + " of the " + withThousands(e.writtenNodes) + " nodes and " + withThousands(e.writtenValues) +
           " values the files write; copies may add at most " + withThousands(kMaxCopiedElements) +
           " nodes and values.";
  const std::uint64_t copiedNodes = e.madeNodes > e.writtenNodes ? e.madeNodes - e.writtenNodes : 0;
  const std::uint64_t copiedValues = e.madeValues > e.writtenValues ? e.madeValues - e.writtenValues : 0;
  const std::uint64_t bytes = saturatingAdd(saturatingMultiply(copiedNodes, kCopiedNodeBytes),
                                            saturatingMultiply(copiedValues, kCopiedValueBytes));
  if (limit > 0 && bytes > limit)
    return counts + "; their copies take about " + platform::shownSize(bytes) +
           " in the parse, more than its memory limit of " + platform::shownSize(limit) + ".";
  return std::string();
}
