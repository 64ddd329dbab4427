// Measuring the copies a VRML 2.0 parse makes of its PROTO bodies.
#include "formats/vrml_expansion.h"

#include "core/alloc_errors.h"
#include "core/quoted_bytes.h"
#include "formats/nesting_depth.h"
#include "formats/path_utils.h"
#include "formats/placed_copies.h"
#include "formats/read_failure.h"
#include "formats/text_scan.h"
#include "formats/unpacked_text.h"
#include "platform/file_reads.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string_view>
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

// Line ends as the parser counts them: "\r\n", "\r" or "\n" end a line. `afterCr` says
// whether the byte before `begin` was a carriage return, and is left saying it of `end`.
std::uint64_t lineEndsIn(const char* begin, const char* end, bool& afterCr) {
  if (begin == end) return 0;
  std::uint64_t ends = 0;
  if (!std::memchr(begin, '\r', static_cast<std::size_t>(end - begin))) {
    ends = static_cast<std::uint64_t>(std::count(begin, end, '\n'));
  } else {
    bool cr = afterCr;
    for (const char* p = begin; p < end; ++p) {
      if (*p == '\r' || (*p == '\n' && !cr)) ++ends;
      cr = *p == '\r';
    }
  }
  afterCr = end[-1] == '\r';
  return ends;
}

// The text's tokens as the parser reads VRML 2.0: braces and brackets, quoted strings (a
// backslash escapes the next byte), and words; blanks and commas part them, and a '#'
// begins a comment that a line end ('\n' or '\r') closes. A text in memory is read where
// it lies; a file a piece at a time, through a buffer that holds a piece and the token it
// cuts, whole: a word longer than kMaxWordBytes (no name or number is) ends the reading
// (tooLong()), a string that long keeps its first bytes only (it can be no file's name,
// and nothing else of a string is compared). A token's text lasts until the next call of
// next() or peek() (peekAfter keeps it).
class VrmlTokens {
 public:
  enum Kind { End, Open, Close, OpenList, CloseList, Word, Text };
  struct Token {
    Kind kind = End;
    std::string_view text;
    std::uint64_t offset = 0;  // where it begins in the text
  };
  static constexpr std::size_t kMaxWordBytes = std::size_t(1) << 20;

  explicit VrmlTokens(const TextInput& in) : fd_(in.descriptor), size_(in.length) {
    if (fd_ < 0) {
      p_ = end_ = origin_ = in.text;
      if (p_) end_ += in.length;
      read_ = size_;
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
          if (!more(true)) return {Text, held(), at};
        }
      }
      default:
        for (;;) {
          while (p_ < end_ && !isBlank(*p_) && !isPunctuation(*p_)) ++p_;
          if (p_ < end_) return {Word, held(), at};
          if (!more(false)) return tooLong_ ? Token() : Token{Word, held(), at};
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
  // True when a read of the file failed (the text then ended there).
  bool readFailed() const { return failed_; }
  // True when the text ended at a word longer than kMaxWordBytes (at tooLongAt()).
  bool tooLong() const { return tooLong_; }
  std::uint64_t tooLongAt() const { return tooLongAt_; }
  // Told of the bytes read so far after each piece of a file.
  void tellProgress(std::function<void(std::uint64_t)> progress) { progress_ = std::move(progress); }
  // The line (from 1) of the token next() gave last, at `offset`.
  std::uint64_t lineOf(std::uint64_t offset) const {
    bool cr = afterCr_;
    const char* at = origin_ + (offset - base_);
    return linesBefore_ + lineEndsIn(origin_, std::max(origin_, std::min(at, end_)), cr) + 1;
  }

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
          // To the first line end, '\n' or '\r'.
          const std::size_t left = static_cast<std::size_t>(end_ - p_);
          const void* feed = std::memchr(p_, '\n', left);
          const std::size_t upTo = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - p_) : left;
          const void* cr = std::memchr(p_, '\r', upTo);
          p_ = static_cast<const char*>(cr ? cr : feed ? feed : end_);
          if (p_ == end_) break;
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
      if (!more(false)) return false;
    }
  }
  std::uint64_t offsetOf(const char* p) const { return base_ + static_cast<std::uint64_t>(p - origin_); }
  std::string_view held() const {
    if (clipping_) return clipped_;
    return {start_, static_cast<std::size_t>(p_ - start_)};
  }
  // Reads the file's next piece once the buffer is read (p_ at its end), keeping the token
  // begun at start_ (or the one peekAfter keeps) whole; false at the end of the text, or
  // at a word too long (`inString`: the token is a string, clipped instead).
  bool more(bool inString) {
    if (fd_ < 0 || read_ >= size_ || textPieceReadsStopped()) return false;
    std::size_t kept = 0;
    const char* keep = nullptr;
    if (start_ && !clipping_) {
      keep = start_;
      kept = static_cast<std::size_t>(end_ - start_);
      if (kept > kMaxWordBytes) {
        if (!inString) {
          tooLong_ = true;
          tooLongAt_ = offsetOf(start_);
          return false;
        }
        clipped_.assign(start_, kMaxWordBytes);
        clipping_ = true;
        kept = 0;
      }
    } else if (keep_) {
      keep = keep_;
      kept = keepLength_;
    }
    // The lines of the bytes let go of.
    const char* dropped = kept > 0 ? keep : end_;
    linesBefore_ += lineEndsIn(origin_, dropped, afterCr_);
    const std::size_t piece = textPieceBytes();
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece, size_ - read_));
    if (buffer_.size() < kept + want) {
      // Room for a piece and the token held (a small file's size only).
      std::vector<char> grown(std::max<std::size_t>(
          kept + want, static_cast<std::size_t>(std::min<std::uint64_t>(kept + piece, size_))));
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
    if (progress_) progress_(read_);
    return true;
  }

  const char* p_ = nullptr;
  const char* end_ = nullptr;
  const char* origin_ = nullptr;  // the byte at offset base_
  std::uint64_t base_ = 0;
  std::uint64_t linesBefore_ = 0;  // the line ends before origin_
  bool afterCr_ = false;           // the byte before origin_ is a '\r'
  const char* start_ = nullptr;    // the token being read
  const char* keep_ = nullptr;     // the token peekAfter keeps
  std::size_t keepLength_ = 0;
  bool inComment_ = false;
  // A file's reading.
  int fd_;
  std::uint64_t size_;
  std::uint64_t read_ = 0;
  std::vector<char> buffer_;
  bool clipping_ = false;  // the string is longer than kMaxWordBytes: its first bytes are in clipped_
  std::string clipped_;
  bool failed_ = false;
  bool tooLong_ = false;
  std::uint64_t tooLongAt_ = 0;
  std::function<void(std::uint64_t)> progress_;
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

namespace {

// A string field's value as a list of URLs: the strings and the file that writes them, or
// the name of the enclosing PROTO's field it IS.
struct UrlValue {
  std::vector<std::string> urls;
  std::string writer;
  std::string is;
};

// What a PROTO's instance makes: its copy of the interface's defaults and the body, and,
// for each field of the interface that Inlines of the body take their url from (through
// IS, also through the instances of other PROTOs in the body), how many such Inlines one
// instance copies (saturating): each instance places the file its own value (or the
// field's default) names that many times. What a PROTO holds grows with its interface,
// never with the copies it stands for.
struct ProtoDef {
  Cost fixed;
  int depth = 1;  // the PROTOs an instance copies one inside another, itself included
  std::map<std::string, std::uint64_t, std::less<>> isInlines;
  std::map<std::string, UrlValue, std::less<>> defaults;
};
using SharedProto = std::shared_ptr<const ProtoDef>;

// The measure of a text: what its parse makes, the PROTOs it defines (for an EXTERNPROTO
// that names it), and what the checks before the parse found in it: `refusal`, a reason
// with its line that refuses the file (braces nested too deep, a number beyond the float
// range, a word longer than any name or number), the reading then ended there; `wideIndex`,
// the first coordIndex number beyond the int range, as written.
struct MeasuredText {
  VrmlExpansion e;
  std::map<std::string, SharedProto, std::less<>> protos;
  std::string firstProto;
  std::string refusal;
  std::string wideIndex;
  std::string tooDeep;  // PROTOs that instance each other deeper than the parse copies them
};

// What an EXTERNPROTO stands for: the PROTO of its file, when one was found (shared with
// every declaration that names it), and what the parse makes of its file (read once:
// counted the first time it is named).
struct ExternFound {
  SharedProto proto;
  VrmlExpansion file;
};

struct MeasureHooks {
  std::function<VrmlExpansion(const std::string& writer, const std::vector<std::string>& urls)> inlines;
  std::function<ExternFound(const std::string& writer, const std::vector<std::string>& urls,
                            const std::string& standIn)>
      externs;
  // True once the reading is to end (a file it names refused the scene).
  std::function<bool()> stopped;
  // Told of the bytes read so far of the text.
  std::function<void(std::uint64_t)> progress;
};

// An empty PROTO of the interface an EXTERNPROTO declares (its words: "field SFVec3f t
// eventIn SFTime go"), each field given a default of its type, that the parse reads in
// place of a PROTO it does not read: the instances then read as before and make nothing.
std::string standInProto(const std::string& name, const std::vector<std::string>& words) {
  static const std::map<std::string_view, const char*> kDefaults = {
      {"SFBool", "FALSE"},        {"SFColor", "0 0 0"},    {"SFFloat", "0"},    {"SFImage", "0 0 0"},
      {"SFInt32", "0"},           {"SFNode", "NULL"},      {"SFRotation", "0 0 1 0"},
      {"SFString", "\"\""},       {"SFTime", "0"},         {"SFVec2f", "0 0"},  {"SFVec3f", "0 0 0"}};
  std::string text = "#VRML V2.0 utf8\nPROTO " + name + " [";
  for (std::size_t i = 0; i + 2 < words.size(); i += 3) {
    const std::string &kind = words[i], &type = words[i + 1], &field = words[i + 2];
    const bool event = kind == "eventIn" || kind == "eventOut";
    if (!event && kind != "field" && kind != "exposedField") return std::string();
    text += "\n  " + kind + " " + type + " " + field;
    if (event) continue;
    const auto value = kDefaults.find(type);
    if (value != kDefaults.end())
      text += std::string(" ") + value->second;
    else if (type.compare(0, 2, "MF") == 0)
      text += " [ ]";
    else
      return std::string();
  }
  return text + " ]\n{ Group { } }\n";
}

// A coordIndex number beyond the int range (the parser reads it as another index, wrapped
// round, never as one past the points); false for a word that is no whole number.
bool wideIndex(std::string_view word, bool& number) {
  const char* start = word.data() + (!word.empty() && word[0] == '+');
  long long value = 0;
  const auto read = std::from_chars(start, word.data() + word.size(), value);
  number = read.ptr != start;
  return number && (read.ec == std::errc::result_out_of_range || value < INT_MIN || value > INT_MAX);
}

// The one reading of a text, written by the file `writer`, by the parser's rules: what its
// parse makes, the PROTOs it defines, and what the checks before the parse find in it (the
// braces' depth, numbers beyond the float range, coordIndex numbers beyond the int range),
// all from the same tokens.
MeasuredText measureText(const TextInput& text, const std::string& writer, const MeasureHooks& hooks,
                         bool* readFailed = nullptr, int maxDepth = kMaxBraceDepth) {
  MeasuredText result;
  VrmlExpansion& out = result.e;
  enum class Frame { Top, Node, List, ProtoInterface, ExternInterface, ProtoBody };
  struct Open {
    Frame kind;
    Cost sum;
    Cost own;                          // a node: what its type makes (a PROTO's copy, or itself)
    Cost files;                        // of sum: what Inline files place
    int depth = 0;                     // the deepest PROTO instance held (a PROTO's own instance too)
    std::string proto;                 // a PROTO's name while it is defined
    bool inlined = false;              // an Inline node
    SharedProto instance;              // an instance of a PROTO whose Inlines take their url from it
    std::string field;                 // a node or interface: the last name written; a list: its field
    std::vector<std::string> words;    // an EXTERNPROTO's interface
    std::map<std::string, UrlValue, std::less<>> given;  // an Inline's url, an instance's string fields
  };
  std::vector<ProtoDef> defining;  // the PROTOs whose interface or body is open
  std::string word;                // a node's type, as the PROTOs' names are held
  std::vector<Open> open(1);
  open[0].kind = Frame::Top;
  VrmlTokens tokens(text);
  int depth = 0;  // of the braces
  enum class Index { None, Field, List } index = Index::None;  // where a coordIndex's numbers stand
  // What `times` Inlines of `value` add where they stand: their file's copies (the file's
  // own text counted as written the first time it is met), or, for a value that IS a field
  // of the PROTO being defined, nothing yet: each instance of that PROTO adds its own.
  const auto inlineOf = [&](const UrlValue& value, std::uint64_t times) {
    if (!value.is.empty()) {
      if (!defining.empty()) {
        std::uint64_t& count = defining.back().isInlines[value.is];
        count = saturatingAdd(count, times);
      }
      return Cost{};
    }
    if (!hooks.inlines || value.urls.empty()) return Cost{};
    const VrmlExpansion file = hooks.inlines(value.writer, value.urls);
    out.writtenNodes = saturatingAdd(out.writtenNodes, file.writtenNodes);
    out.writtenValues = saturatingAdd(out.writtenValues, file.writtenValues);
    return Cost{saturatingMultiply(file.madeNodes, times), saturatingMultiply(file.madeValues, times)};
  };
  // The frame whose field a string or an IS stands in (a node's, or a PROTO interface's),
  // and that field; null when the string stands elsewhere.
  const auto fieldOwner = [&](std::string& field) -> Open* {
    Open& top = open.back();
    if (top.kind == Frame::Node || top.kind == Frame::ProtoInterface) {
      field = top.field;
      return &top;
    }
    if (top.kind == Frame::List && open.size() >= 2) {
      Open& around = open[open.size() - 2];
      if (around.kind == Frame::Node || around.kind == Frame::ProtoInterface) {
        field = top.field;
        return &around;
      }
    }
    return nullptr;
  };
  // Closes the innermost bracket or brace; what it held goes to the frame around it.
  const auto close = [&] {
    if (open.size() < 2) return;  // a closing mark too many: passed over
    Open done = std::move(open.back());
    open.pop_back();
    Cost whole = done.own;
    whole += done.sum;
    Cost files = done.files;
    const auto place = [&](const UrlValue& value, std::uint64_t times) {
      const Cost file = inlineOf(value, times);
      whole += file;
      files += file;
    };
    switch (done.kind) {
      case Frame::Node:
        if (done.inlined) {
          const auto url = done.given.find("url");
          if (url != done.given.end()) place(url->second, 1);
        }
        if (done.instance) {
          for (const auto& [field, times] : done.instance->isInlines) {
            const auto value = done.given.find(field);
            if (value != done.given.end()) {
              place(value->second, times);
            } else {
              const auto fallback = done.instance->defaults.find(field);
              if (fallback != done.instance->defaults.end()) place(fallback->second, times);
            }
          }
        }
        open.back().sum += whole;
        open.back().files += files;
        open.back().depth = std::max(open.back().depth, done.depth);
        break;
      case Frame::List:
        open.back().sum += whole;
        open.back().files += files;
        open.back().depth = std::max(open.back().depth, done.depth);
        break;
      case Frame::ProtoInterface:
        // The body follows: an instance copies the interface's defaults and the body.
        if (tokens.peek() == VrmlTokens::Open) {
          tokens.next();
          ++depth;
          Open body;
          body.kind = Frame::ProtoBody;
          body.own = done.sum;
          body.depth = done.depth;
          body.proto = std::move(done.proto);
          open.push_back(std::move(body));
        } else if (!defining.empty()) {
          defining.pop_back();
        }
        break;
      case Frame::ExternInterface: {
        // Its URLs, a string or a list of them.
        std::vector<std::string> urls;
        if (tokens.peek() == VrmlTokens::Text) {
          urls.push_back(unquoted(tokens.next().text));
        } else if (tokens.peek() == VrmlTokens::OpenList) {
          tokens.next();
          for (VrmlTokens::Token t = tokens.next(); t.kind != VrmlTokens::End && t.kind != VrmlTokens::CloseList;
               t = tokens.next()) {
            if (t.kind != VrmlTokens::Text) continue;
            out.writtenValues = saturatingAdd(out.writtenValues, 1);
            urls.push_back(unquoted(t.text));
          }
        }
        SharedProto proto;
        if (hooks.externs) {
          ExternFound found = hooks.externs(writer, urls, standInProto(done.proto, done.words));
          proto = std::move(found.proto);
          out.writtenNodes = saturatingAdd(out.writtenNodes, found.file.writtenNodes);
          out.writtenValues = saturatingAdd(out.writtenValues, found.file.writtenValues);
          open.back().sum += Cost{found.file.madeNodes, found.file.madeValues};
        }
        if (!proto) {
          static const SharedProto kOneNode = [] {
            auto node = std::make_shared<ProtoDef>();
            node->fixed = Cost{1, 0};
            return node;
          }();
          proto = kOneNode;
        }
        result.protos[done.proto] = std::move(proto);
        break;
      }
      case Frame::ProtoBody: {
        auto proto = std::make_shared<ProtoDef>();
        if (!defining.empty()) {
          *proto = std::move(defining.back());
          defining.pop_back();
        }
        proto->fixed = whole;
        proto->depth = done.depth + 1;
        if (proto->depth > kMaxProtoDepth && result.tooDeep.empty())
          result.tooDeep = "The scene's PROTOs are instanced one inside another " + std::to_string(proto->depth) +
                           " deep (the PROTO \"" + quotedBytes(done.proto) +
                           "\"); the parse copies PROTOs at most " + std::to_string(kMaxProtoDepth) + " deep.";
        // The parser makes the body once where it reads the definition (the instances in it
        // copies of their PROTOs, a PROTO defined in it once), as well as in each instance;
        // the Inlines of a definition place no file.
        open.front().sum += Cost{whole.nodes - std::min(whole.nodes, files.nodes),
                                 whole.values - std::min(whole.values, files.values)};
        if (result.firstProto.empty()) result.firstProto = done.proto;
        result.protos[done.proto] = std::move(proto);
        break;
      }
      default: break;
    }
  };
  if (hooks.progress) tokens.tellProgress(hooks.progress);
  for (VrmlTokens::Token t = tokens.next(); t.kind != VrmlTokens::End; t = tokens.next()) {
    if (hooks.stopped && hooks.stopped()) break;
    if (t.kind != VrmlTokens::Word) {
      if (index == Index::Field && t.kind == VrmlTokens::OpenList) {
        index = Index::List;
      } else {
        index = Index::None;
      }
    }
    switch (t.kind) {
      case VrmlTokens::Open:
      case VrmlTokens::OpenList: {
        if (t.kind == VrmlTokens::Open && ++depth > maxDepth) {
          result.refusal = tooDeepReason("nodes", maxDepth, static_cast<long long>(tokens.lineOf(t.offset)));
          break;
        }
        Open list;
        list.kind = Frame::List;
        if (open.back().kind == Frame::Node || open.back().kind == Frame::ProtoInterface) list.field = open.back().field;
        open.push_back(std::move(list));
        break;
      }
      case VrmlTokens::Close:
      case VrmlTokens::CloseList:
        if (t.kind == VrmlTokens::Close && depth > 0) --depth;
        close();
        break;
      case VrmlTokens::Text: {
        out.writtenValues = saturatingAdd(out.writtenValues, 1);
        open.back().sum += Cost{0, 1};
        std::string field;
        Open* owner = fieldOwner(field);
        if (!owner) break;
        UrlValue* value = nullptr;
        if (owner->kind == Frame::ProtoInterface) {
          if (!defining.empty()) value = &defining.back().defaults[field];
        } else if (owner->instance || (owner->inlined && field == "url")) {
          value = &owner->given[field];
        }
        if (value) {
          value->urls.push_back(unquoted(t.text));
          value->writer = writer;
        }
        break;
      }
      case VrmlTokens::Word:
        if (isNumberLikeWord(t.text)) {
          if (isBeyondFloatRange(t.text)) {
            const std::string number(t.text);
            result.refusal = beyondFloatRangeReason(static_cast<long long>(tokens.lineOf(t.offset)), number.data(),
                                                    number.data() + number.size());
            break;
          }
          if (index != Index::None) {
            bool number = false;
            if (wideIndex(t.text, number) && result.wideIndex.empty()) result.wideIndex.assign(t.text);
            if (!number || index == Index::Field) index = Index::None;
          }
        } else {
          index = t.text == "coordIndex"sv ? Index::Field : Index::None;
        }
        if (t.text == "PROTO"sv || t.text == "EXTERNPROTO"sv) {
          const Frame kind = t.text == "PROTO"sv ? Frame::ProtoInterface : Frame::ExternInterface;
          const VrmlTokens::Token name = tokens.next();
          if (name.kind != VrmlTokens::Word) continue;
          Open interface;
          interface.kind = kind;
          interface.proto.assign(name.text.data(), name.text.size());
          if (tokens.peek() != VrmlTokens::OpenList) continue;
          tokens.next();
          if (kind == Frame::ProtoInterface) defining.emplace_back();
          open.push_back(std::move(interface));
        } else if (t.text == "USE"sv || t.text == "DEF"sv) {
          tokens.next();  // the name: a USE makes nothing, a DEF names the node after it
        } else if (t.text == "ROUTE"sv) {
          for (int i = 0; i < 3; ++i) tokens.next();  // from TO to
        } else if (tokens.peekAfter(t) == VrmlTokens::Open) {
          word.assign(t.text);
          tokens.next();
          if (++depth > maxDepth) {
            result.refusal = tooDeepReason("nodes", maxDepth, static_cast<long long>(tokens.lineOf(t.offset)));
            break;
          }
          out.writtenNodes = saturatingAdd(out.writtenNodes, 1);
          const auto proto = result.protos.find(word);
          Open node;
          node.kind = Frame::Node;
          node.own = proto != result.protos.end() ? proto->second->fixed : Cost{1, 0};
          node.depth = proto != result.protos.end() ? proto->second->depth : 0;
          node.inlined = word == "Inline" && proto == result.protos.end();
          if (proto != result.protos.end() && !proto->second->isInlines.empty()) node.instance = proto->second;
          open.push_back(std::move(node));
        } else {
          out.writtenValues = saturatingAdd(out.writtenValues, 1);
          open.back().sum += Cost{0, 1};
          Open& top = open.back();
          // The word's text is kept across the peek above (peekAfter), not across another.
          if (t.text == "IS"sv) {
            if (tokens.peek() == VrmlTokens::Word) {
              // The field takes the value of the enclosing PROTO's field of that name.
              const std::string target(tokens.next().text);
              out.writtenValues = saturatingAdd(out.writtenValues, 1);
              top.sum += Cost{0, 1};
              if (top.kind == Frame::Node && (top.instance || (top.inlined && top.field == "url")))
                top.given[top.field] = UrlValue{{}, writer, target};
            }
          } else if (top.kind == Frame::ExternInterface) {
            top.words.emplace_back(t.text);
          } else if ((top.kind == Frame::Node || top.kind == Frame::ProtoInterface) &&
                     std::isalpha(static_cast<unsigned char>(t.text[0]))) {
            top.field.assign(t.text.data(), t.text.size());  // a name (a number is a value)
          }
        }
        break;
      default: break;
    }
    if (!result.refusal.empty() || !result.tooDeep.empty()) break;
  }
  if (tokens.tooLong() && result.refusal.empty())
    result.refusal = "Line " + std::to_string(tokens.lineOf(tokens.tooLongAt())) + " holds a word of more than " +
                     platform::shownSize(VrmlTokens::kMaxWordBytes) + ": no name or number is that long.";
  while (open.size() > 1) close();  // a text cut short: what it opened counts
  out.madeNodes = open.front().sum.nodes;
  out.madeValues = open.front().sum.values;
  if (readFailed) *readFailed = tokens.readFailed();
  return result;
}

}  // namespace

VrmlExpansion measureVrmlExpansion(const char* text, std::size_t length, const InlineMeasure& inlines) {
  return measureVrmlExpansion(TextInput{text, length, -1}, inlines);
}

VrmlExpansion measureVrmlExpansion(const TextInput& text, const InlineMeasure& inlines, bool* readFailed) {
  MeasureHooks hooks;
  if (inlines) hooks.inlines = [&inlines](const std::string&, const std::vector<std::string>& urls) {
    return inlines(urls);
  };
  return measureText(text, std::string(), hooks, readFailed).e;
}

VrmlTextChecks checkVrmlText(const TextInput& text, int maxDepth) {
  const MeasuredText m = measureText(text, std::string(), MeasureHooks(), nullptr, maxDepth);
  return {m.refusal, m.wideIndex};
}

std::string inlineNamerPath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path whole = std::filesystem::weakly_canonical(path, error);
  return error ? path : whole.string();
}

namespace {
// The path of a "file:" URL after its scheme: "///a", "//localhost/a" and "/a" name /a,
// "a" the relative a; empty for another host.
std::string fileUrlPath(std::string url) {
  if (url.compare(0, 2, "//") != 0) return url;
  const std::size_t slash = url.find('/', 2);
  std::string host = url.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!host.empty() && host != "localhost") return std::string();
  return slash == std::string::npos ? std::string() : url.substr(slash);
}

// A URL's path with its %xx escapes undone.
std::string unescapedUrl(const std::string& url) {
  const auto hex = [](char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return std::isdigit(u) ? c - '0' : std::isxdigit(u) ? std::tolower(u) - 'a' + 10 : -1;
  };
  std::string path;
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size() && hex(url[i + 1]) >= 0 && hex(url[i + 2]) >= 0) {
      path += static_cast<char>(hex(url[i + 1]) * 16 + hex(url[i + 2]));
      i += 2;
    } else {
      path += url[i];
    }
  }
  return path;
}
}  // namespace

std::string inlineFilePath(const std::string& namer, const std::string& url) {
  std::string name = url.substr(0, url.find('#'));
  // A scheme: letters, digits, '+', '-' and '.' before a ':', the first a letter.
  std::size_t colon = 0;
  while (colon < name.size() && (std::isalnum(static_cast<unsigned char>(name[colon])) || name[colon] == '+' ||
                                 name[colon] == '-' || name[colon] == '.'))
    ++colon;
  if (colon > 1 && colon < name.size() && name[colon] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
    std::string scheme = name.substr(0, colon);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "file") return std::string();
    name = fileUrlPath(name.substr(colon + 1));
  }
  name = unescapedUrl(name);
  if (name.empty() || name.find('\0') != std::string::npos) return std::string();
  const std::string folder = directoryOfPath(namer);
  if (name[0] == '/' || folder.empty()) return inlineNamerPath(name);
  // A namer's path is resolved already: a plain name beside it needs only its own link
  // followed (a scene of many Inline files does not resolve its folder again for each).
  if (name.find('/') == std::string::npos && name != "." && name != "..") {
    std::error_code error;
    const std::string beside = folder + name;
    if (!std::filesystem::is_symlink(beside, error) && !error) return beside;
  }
  return inlineNamerPath(folder + name);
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

const PlanChoice* InlinePlan::find(const std::map<Key, PlanChoice>& choices, const std::string& writer,
                                   const std::vector<std::string>& urls) {
  const auto at = choices.find({writer, urls});
  if (at != choices.end()) return &at->second;
  const PlanChoice* only = nullptr;
  for (const auto& [key, choice] : choices) {
    if (key.second != urls) continue;
    if (only && (only->path != choice.path || only->proto != choice.proto)) return nullptr;
    only = &choice;
  }
  return only;
}

namespace {

bool isMemoryRefusal(const std::string& refusal) {
  return firstLineOf(refusal) == kAllocErrorText ||
         reasonOf(refusal).find("more than the import library may hold") != std::string::npos;
}

// Why a path that openForReading refused cannot be placed.
LeftOut leftOutFor(platform::OpenedKind kind) {
  switch (kind) {
    case platform::OpenedKind::Missing: return LeftOut::Missing;
    case platform::OpenedKind::Folder: return LeftOut::Folder;
    case platform::OpenedKind::Pipe: return LeftOut::Pipe;
    case platform::OpenedKind::Socket: return LeftOut::Socket;
    case platform::OpenedKind::Device: return LeftOut::Device;
    default: return LeftOut::Unreadable;
  }
}

// The files a scene's Inlines and EXTERNPROTOs name, each judged before it is opened (a
// pipe, a device, a folder is never opened), measured once, and chosen as the parse reads
// them (inlineFilePath beside the file that writes the URL, the first URL whose file can
// be placed), a compressed one as the text it unpacks to, the unpacked texts held at once
// counted together against the child's limit. A file that cannot be placed leaves its
// node out; one that does not fit in memory, or holds the Inline that names it, refuses
// the scene (`problem`).
class InlineFiles {
 public:
  std::string problem;

  InlineFiles(InlinePlan& plan, std::uint64_t heldText) : plan_(plan), held_(heldText) {}

  MeasuredText measure(const std::string& path, const TextInput& text, bool* readFailed = nullptr,
                       std::atomic<std::uint64_t>* bytesRead = nullptr) {
    open_.push_back(path);
    MeasureHooks hooks;
    hooks.inlines = [this](const std::string& writer, const std::vector<std::string>& urls) {
      return inlined(writer, urls);
    };
    hooks.externs = [this](const std::string& writer, const std::vector<std::string>& urls,
                           const std::string& standIn) { return external(writer, urls, standIn); };
    hooks.stopped = [this] { return !problem.empty(); };
    if (bytesRead) hooks.progress = [bytesRead](std::uint64_t bytes) { bytesRead->store(bytes); };
    MeasuredText m = measureText(text, path, hooks, readFailed);
    open_.pop_back();
    return m;
  }

 private:
  struct Measured {
    bool vrml2 = false;
    MeasuredText text;
  };
  using Accepts = std::function<bool(const MeasuredText&, const std::string& url)>;

  VrmlExpansion inlined(const std::string& writer, const std::vector<std::string>& urls) {
    if (!problem.empty()) return {};
    const auto [choice, added] = plan_.chosen.emplace(InlinePlan::Key{writer, urls}, PlanChoice());
    bool first = false;
    const MeasuredText* m = added ? place(writer, urls, false, {}, choice->second, first) : measuredOf(choice->second);
    if (!m) return {};
    VrmlExpansion e = m->e;
    if (!first) e.writtenNodes = e.writtenValues = 0;  // a file measured before: its copies made again
    return e;
  }

  ExternFound external(const std::string& writer, const std::vector<std::string>& urls, const std::string& standIn) {
    ExternFound found;
    if (!problem.empty()) return found;
    const auto [at, added] = plan_.externs.emplace(InlinePlan::Key{writer, urls}, PlanChoice());
    PlanChoice& choice = at->second;
    bool first = false;
    // Each URL names a file and, after a '#', the PROTO in it (without one, its first).
    const auto protoOf = [](const MeasuredText& m, const std::string& url) {
      const std::size_t hash = url.find('#');
      return hash == std::string::npos ? m.firstProto : url.substr(hash + 1);
    };
    std::string name;
    const MeasuredText* m =
        added ? place(writer, urls, true,
                      [&](const MeasuredText& text, const std::string& url) {
                        name = protoOf(text, url);
                        return !name.empty() && text.protos.count(name) > 0;
                      },
                      choice, first)
              : measuredOf(choice);
    if (added) {
      choice.proto = m ? name : std::string();
      if (!m) choice.standIn = standIn;
    }
    if (!m) return found;
    const auto proto = m->protos.find(choice.proto);
    if (proto == m->protos.end()) return found;
    found.proto = proto->second;
    if (first) found.file = m->e;  // the file is read once, where it is first named
    return found;
  }

  const MeasuredText* measuredOf(const PlanChoice& choice) const {
    const auto known = measured_.find(choice.path);
    return choice.path.empty() || known == measured_.end() ? nullptr : &known->second.text;
  }

  // Chooses the file of the first of `urls` (written in `writer`) that can be placed (and
  // that `accepts`), measuring each file once (`first` set when it is measured now); null,
  // with `choice.why`, when none can.
  const MeasuredText* place(const std::string& writer, const std::vector<std::string>& urls, bool external,
                            const Accepts& accepts, PlanChoice& choice, bool& first) {
    first = false;
    for (const std::string& url : urls) {
      LeftOut why = LeftOut::Missing;
      const std::string path = inlineFilePath(writer, url);
      if (!path.empty() && std::find(open_.begin(), open_.end(), path) != open_.end()) {
        if (!external) {
          problem = "The scene's Inline of '" + url + "' names a file that holds it, so its copies would never end.";
          return nullptr;
        }
        why = LeftOut::HoldsItself;
      } else if (!path.empty()) {
        auto known = measured_.find(path);
        if (known == measured_.end()) {
          known = read(path, url, external, why);
          if (!problem.empty()) return nullptr;
          first = known != measured_.end();
        }
        if (known != measured_.end()) {
          if (!known->second.vrml2) {
            why = LeftOut::NotVrml2;
          } else if (!known->second.text.wideIndex.empty()) {
            why = LeftOut::WideIndex;
          } else if (accepts && !accepts(known->second.text, url)) {
            why = LeftOut::NoSuchProto;
          } else {
            choice.path = path;
            choice.why = LeftOut::None;
            return &known->second.text;
          }
        }
        first = false;
      }
      // The note names the first reason other than a missing file.
      if (choice.why == LeftOut::None || choice.why == LeftOut::Missing) choice.why = why;
    }
    if (choice.why == LeftOut::None) choice.why = LeftOut::Missing;
    return nullptr;
  }

  // Judges, reads and measures the file at path; the end of measured_ when it cannot be
  // read (`why` says why), or it refuses the scene (`problem`).
  std::map<std::string, Measured>::iterator read(const std::string& path, const std::string& url, bool external,
                                                 LeftOut& why) {
    const std::string named = std::string("The scene's ") + (external ? "EXTERNPROTO" : "Inline") + " of '" + url +
                              "' names a file that is not read:\n";
    platform::ReadableFile judged = platform::openForReading(path);
    if (!judged) {
      why = leftOutFor(judged.kind());
      return measured_.end();
    }
    // The parser reads a gzip- or bzip2-compressed file as its text: it is measured so; a
    // plain file is read a buffer at a time, nothing of it held beyond that (the parse
    // reads the same file as a stream).
    TextSource text;
    std::string refusal;
    if (!openTextSource(std::move(judged), text, &refusal, held_)) {
      why = refusal.find("damaged or cut short") != std::string::npos ? LeftOut::Damaged
            : refusal.find("compressed once more") != std::string::npos ? LeftOut::CompressedTwice
                                                                        : LeftOut::Unreadable;
      if (isMemoryRefusal(refusal))
        // A memory refusal keeps its caption (the scene's reader keeps such a box whole).
        problem = (firstLineOf(refusal) == kAllocErrorText ? std::string(kAllocErrorText) + "\n" : std::string()) +
                  named + reasonOf(refusal);
      return measured_.end();
    }
    if (open_.size() >= static_cast<std::size_t>(kMaxInlineDepth)) {
      problem = std::string("The scene's files are nested more than ") + std::to_string(kMaxInlineDepth) +
                " deep: each names the next" + (external ? " as an EXTERNPROTO's" : " as an Inline's") + " file.";
      return measured_.end();
    }
    Measured measured;
    InlineFile& file = plan_.files[path];
    const TextInput input = text.input();
    file.vrml2 = measured.vrml2 = isVrml2Text(input);
    file.device = text.device();
    file.inode = text.inode();
    file.size = input.length;
    file.changedNs = text.changedNs();
    // A file of another kind is not parsed: it makes nothing.
    if (file.vrml2) {
      // An unpacked text is held while the files it names are measured, and until the
      // parse is over: the texts held count together.
      const std::uint64_t unpacked = text.isUnpacked() ? text.length() : 0;
      held_ += unpacked;
      bool readFailed = false;
      measured.text = measure(path, input, &readFailed);
      if (problem.empty() && !measured.text.refusal.empty())
        problem = named + platform::shownPath(path) + ": " + measured.text.refusal;
      if (problem.empty() && !measured.text.tooDeep.empty())
        problem = named + platform::shownPath(path) + ": " + measured.text.tooDeep;
      if (readFailed && problem.empty())
        problem = named + platform::shownPath(path) + " cannot be read to its end.";
      if (unpacked > 0) plan_.files[path].unpacked = std::move(text);
    }
    return measured_.emplace(path, std::move(measured)).first;
  }

  InlinePlan& plan_;
  std::uint64_t held_;             // bytes of unpacked text held: the opened file's, and the Inlines' files'
  std::vector<std::string> open_;  // the files being measured, the outermost first
  std::map<std::string, Measured> measured_;
};

}  // namespace

std::string vrmlExpansionProblem(const std::string& path, const char* text, std::size_t length, std::uint64_t limit,
                                 std::uint64_t heldText, InlinePlan* plan) {
  return vrmlExpansionProblem(path, TextInput{text, length, -1}, limit, heldText, plan);
}

std::string vrmlExpansionProblem(const std::string& path, const TextInput& text, std::uint64_t limit,
                                 std::uint64_t heldText, InlinePlan* plan, bool* forGood,
                                 std::atomic<std::uint64_t>* bytesRead) {
  if (forGood) *forGood = true;
  InlinePlan own;
  InlinePlan& chosen = plan ? *plan : own;
  try {
    chosen = InlinePlan();
    chosen.top = inlineNamerPath(path);
    InlineFiles files(chosen, heldText);
    const MeasuredText m = files.measure(chosen.top, text, nullptr, bytesRead);
    if (!files.problem.empty()) return files.problem;
    // The opened file's own checks: the readers after this one read it with the same rules,
    // and refuse it too, or leave out what they cannot place.
    if (forGood) *forGood = false;
    if (!m.refusal.empty()) return m.refusal;
    if (forGood) *forGood = true;
    if (!m.tooDeep.empty()) return m.tooDeep;
    const VrmlExpansion& e = m.e;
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
    if (!m.wideIndex.empty()) {
      if (forGood) *forGood = false;
      return "A coordIndex refers to point " + m.wideIndex + ", past any point list.";
    }
    return std::string();
  } catch (const std::bad_alloc&) {
    chosen = InlinePlan();
    if (forGood) *forGood = true;
    return std::string(kAllocErrorText) +
           "\nThe memory ran out while the scene's PROTOs and Inline files were measured, before the parse.";
  }
}
