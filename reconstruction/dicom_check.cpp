// Walks the elements of a DICOM file the way VTK's parser walks them (explicit or implicit
// value representation, sequences of defined and undefined length), compares the pixel
// data's length with the image its header describes and looks for empty elements the reader
// takes a value from.
#include "reconstruction/dicom_check.h"

#include "platform/file_reads.h"
#include "platform/shown_bytes.h"
#include "platform/memory_limits.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

namespace {

constexpr std::size_t kPreamble = 128;
constexpr std::uint32_t kUndefined = 0xffffffffu;

// The elements VTK's reader takes values from without looking at their length: one that is
// empty (or shorter than its number) sends the reader to memory that is not there.
struct NeededElement {
  std::uint32_t tag;
  const char* name;
  std::uint32_t leastLength;
};
constexpr NeededElement kNeededElements[] = {
    {0x00020010, "Transfer Syntax UID", 1},
    {0x00180050, "Slice Thickness", 1},
    {0x0020000E, "Series Instance UID", 1},
    {0x00280004, "Photometric Interpretation", 1},
    {0x00280010, "Rows", 2},
    {0x00280011, "Columns", 2},
    {0x00280100, "Bits Allocated", 2},
    {0x00280103, "Pixel Representation", 2},
    {0x00281052, "Rescale Intercept", 1},
    {0x00281053, "Rescale Slope", 1},
    {0x00201041, "Slice Location", 1},
};

class ElementWalk {
 public:
  explicit ElementWalk(std::string_view bytes) : data_(bytes) {}

  // The elements from `at` to the end of the file, one after the other, as VTK's parser
  // reads them: it never steps into a sequence or an item of defined length (it passes over
  // the whole value), and an element of undefined length has no value of its own, so the
  // elements of such a sequence are read in turn as if they stood at the top. Every element
  // it meets counts, wherever it stands; a second Transfer Syntax element changes how the
  // rest is read, as the first one does.
  std::string problem(std::size_t at) {
    int open = 0;  // sequences and items of undefined length not yet closed
    while (at < data_.size()) {
      Element e;
      if (!element(at, bigEndian_, e)) return why_;
      if (e.tag == 0x00020010) {
        std::string syntax(data_.substr(e.value, e.length));
        while (!syntax.empty() && (syntax.back() == '\0' || syntax.back() == ' ')) syntax.pop_back();
        bigEndian_ = syntax == "1.2.840.10008.1.2.2";
        compressed_ = syntax.rfind("1.2.840.10008.1.2.4", 0) == 0 || syntax == "1.2.840.10008.1.2.5";
        // VTK's parser does not follow the retired big-endian syntax element by element (it
        // reads such files in the other byte order), so what it would read cannot be checked.
        if (bigEndian_) return "uses the retired big-endian transfer syntax, which is not read here";
      }
      if (e.tag == 0x7fe00010 && !pixelData(e)) return why_;
      if (e.tag == 0x00280010)
        rows_ = number(e);
      else if (e.tag == 0x00280011)
        columns_ = number(e);
      else if (e.tag == 0x00280100) {
        // VTK's reader fills the image whole only for values of 8 and 16 bits; for any other
        // width it leaves part or all of the image as the memory happened to be.
        bitsAllocated_ = number(e);
        if (bitsAllocated_ != 8 && bitsAllocated_ != 16)
          return "has a Bits Allocated element (0028,0100) of " + std::to_string(bitsAllocated_) +
                 ", and only images of 8 or 16 bits a value are read whole";
      } else if (e.tag == 0x00280002)
        samples_ = number(e);
      if (e.tag == 0xfffee00d || e.tag == 0xfffee0dd)
        open = std::max(0, open - 1);
      else if (e.length == kUndefined)
        ++open;
      at = e.next;
    }
    if (open > 0) return "ends inside a sequence";
    return {};
  }

 private:
  struct Element {
    std::uint32_t tag = 0;
    std::uint32_t length = 0;
    std::size_t value = 0;  // where the value starts
    std::size_t next = 0;   // where the parser reads the next element
  };

  std::uint16_t u16(std::size_t at, bool big) const {
    const auto b0 = static_cast<unsigned char>(data_[at]), b1 = static_cast<unsigned char>(data_[at + 1]);
    return static_cast<std::uint16_t>(big ? (b0 << 8 | b1) : (b1 << 8 | b0));
  }
  std::uint32_t u32(std::size_t at, bool big) const {
    const std::uint32_t lo = u16(at, big), hi = u16(at + 2, big);
    return big ? (lo << 16 | hi) : (hi << 16 | lo);
  }

  bool fail(std::string why) {
    why_ = std::move(why);
    return false;
  }

  // Reads one element header at `at`; a defined length must lie inside the file.
  bool element(std::size_t at, bool big, Element& e) {
    if (data_.size() - at < 8) return fail("ends inside an element header");
    e.tag = static_cast<std::uint32_t>(u16(at, big)) << 16 | u16(at + 2, big);
    // The element is read as VTK's parser reads it, whatever the transfer syntax says and
    // whatever the tag (items and delimiters too): a value representation it knows decides
    // the length's size (UT among the short ones); any other two bytes are the start of a
    // four-byte length.
    static const char* const kLong[] = {"OB", "OW", "UN", "SQ"};
    static const char* const kShort[] = {"AW", "AE", "AS", "CS", "UI", "DA", "DS", "DT", "IS", "LO", "LT", "PN",
                                         "ST", "TM", "UT", "SH", "FL", "SL", "AT", "UL", "US", "SS", "FD"};
    const std::string_view vr = data_.substr(at + 4, 2);
    bool isLong = false, isShort = false;
    for (const char* l : kLong) isLong = isLong || vr == l;
    for (const char* l : kShort) isShort = isShort || vr == l;
    if (isLong) {
      if (data_.size() - at < 12) return fail("ends inside an element header");
      e.length = u32(at + 8, big);
      e.value = at + 12;
    } else if (isShort) {
      e.length = u16(at + 6, big);
      e.value = at + 8;
    } else {
      e.length = u32(at + 4, big);
      e.value = at + 8;
    }
    if (e.length != kUndefined && e.length > data_.size() - e.value)
      return fail(e.tag == 0x7fe00010 ? "is cut short inside its pixel data" : "is cut short inside an element");
    // An element of undefined length hands the parser's callback no value at all.
    for (const NeededElement& needed : kNeededElements)
      if (e.tag == needed.tag && (e.length == kUndefined || e.length < needed.leastLength))
        return fail("has an empty " + std::string(needed.name) + " element");
    e.next = e.length == kUndefined ? e.value : e.value + e.length;
    return true;
  }

  std::uint32_t number(const Element& e) const {
    if (e.length == 2) return u16(e.value, bigEndian_);
    if (e.length == 4) return u32(e.value, bigEndian_);
    return 0;
  }

  bool pixelData(const Element& e) {
    if (e.length == kUndefined || compressed_) return fail("holds compressed pixel data, which is not read here");
    const std::uint64_t bytesPerValue = (bitsAllocated_ + 7) / 8;
    const std::uint64_t image = static_cast<std::uint64_t>(rows_) * columns_ * bytesPerValue * (samples_ ? samples_ : 1);
    if (e.length < image)
      return fail("holds " + std::to_string(e.length) + " bytes of pixel data for an image of " + std::to_string(rows_) +
                  " x " + std::to_string(columns_) + " pixels of " + std::to_string(bytesPerValue * (samples_ ? samples_ : 1)) +
                  " bytes (" + std::to_string(image) + " bytes)");
    return true;
  }

  std::string_view data_;
  bool bigEndian_ = false, compressed_ = false;
  std::uint32_t rows_ = 0, columns_ = 0, bitsAllocated_ = 16, samples_ = 1;
  std::string why_;
};

// Where VTK's parser starts reading the elements of a file it takes for DICOM, or npos for
// a file it passes over: after a "DICM" mark at the start or at byte 128, or from the start
// when a file of at least 132 bytes without the mark begins with group 0002 or 0008 (it
// reads such a file "without caution").
std::size_t firstElement(std::string_view bytes) {
  if (bytes.substr(0, 4) == "DICM") return 4;
  if (bytes.size() < kPreamble + 4) return std::string_view::npos;
  if (bytes.substr(kPreamble, 4) == "DICM") return kPreamble + 4;
  const unsigned group = static_cast<unsigned char>(bytes[0]) | static_cast<unsigned char>(bytes[1]) << 8;
  return group == 0x0002 || group == 0x0008 ? 0 : std::string_view::npos;
}

// The check with the problem said of `who` ("The file", "The file x.dcm").
DicomFileCheck checkAs(std::string_view bytes, const std::string& who) {
  DicomFileCheck check;
  const std::size_t start = firstElement(bytes);
  check.isDicom = start != std::string_view::npos;
  if (!check.isDicom) return check;
  const std::string why = ElementWalk(bytes).problem(start);
  if (!why.empty()) check.problem = who + " " + why + ".";
  return check;
}

}  // namespace

DicomFileCheck checkDicomBytes(std::string_view bytes) { return checkAs(bytes, "The file"); }

DicomFileCheck checkDicomFile(const std::string& path) {
  DicomFileCheck check;
  const platform::ReadableFile file = platform::openForReading(path);
  if (!file) return check;  // no file: checkDicomSeries refuses a folder that holds such a thing
  const auto size = static_cast<std::size_t>(file.size());
  std::string bytes(std::min<std::size_t>(size, kPreamble + 4), '\0');
  bytes.resize(platform::readDescriptorAt(file.descriptor(), 0, bytes.data(), bytes.size()));
  if (firstElement(bytes) == std::string_view::npos) return check;
  if (!platform::roomForRequest(size)) {
    check.isDicom = true;
    check.problem = "The file " + platform::shownPath(std::filesystem::path(path).filename().string()) +
                    " is larger than the memory left holds.";
    return check;
  }
  bytes.resize(size);
  bytes.resize(bytes.size() < kPreamble + 4 ? bytes.size()
                                            : kPreamble + 4 + platform::readDescriptorAt(file.descriptor(), kPreamble + 4,
                                                                                         bytes.data() + kPreamble + 4,
                                                                                         size - kPreamble - 4));
  return checkAs(bytes, "The file " + platform::shownPath(std::filesystem::path(path).filename().string()));
}
