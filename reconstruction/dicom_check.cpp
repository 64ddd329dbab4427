// Walks the elements of a DICOM file (explicit or implicit value representation, little or
// big endian, sequences of defined and undefined length), compares the pixel data's length
// with the image its header describes and looks for empty elements the reader relies on.
#include "reconstruction/dicom_check.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

constexpr std::size_t kPreamble = 128;
constexpr std::uint32_t kUndefined = 0xffffffffu;
constexpr int kMaxNesting = 16;

// The elements VTK's reader takes values from without looking at their length: one that is
// empty (or shorter than its number) sends the reader to memory that is not there.
struct NeededElement {
  std::uint32_t tag;
  const char* name;
  std::uint32_t leastLength;
};
constexpr NeededElement kNeededElements[] = {
    {0x00020010, "Transfer Syntax UID", 1}, {0x00180050, "Slice Thickness", 1},
    {0x0020000E, "Series Instance UID", 1}, {0x00280004, "Photometric Interpretation", 1},
    {0x00280010, "Rows", 2},                {0x00280011, "Columns", 2},
    {0x00280100, "Bits Allocated", 2},      {0x00280103, "Pixel Representation", 2},
    {0x00281052, "Rescale Intercept", 1},   {0x00281053, "Rescale Slope", 1},
};

class ElementWalk {
 public:
  explicit ElementWalk(std::string_view bytes) : data_(bytes) {}

  std::string problem() {
    std::size_t at = kPreamble + 4;
    // The file meta group is always explicit little endian; it names the transfer syntax.
    while (at + 4 <= data_.size() && u16(at, false) == 0x0002) {
      Element e;
      if (!element(at, false, e)) return why_;
      if (e.tag == 0x00020010) {
        std::string syntax(data_.substr(e.value, e.length));
        while (!syntax.empty() && (syntax.back() == '\0' || syntax.back() == ' ')) syntax.pop_back();
        bigEndian_ = syntax == "1.2.840.10008.1.2.2";
        if (syntax.rfind("1.2.840.10008.1.2.4", 0) == 0 || syntax == "1.2.840.10008.1.2.5")
          compressed_ = true;
      }
      at = e.next;
    }
    // VTK's parser does not follow the retired big-endian syntax element by element (it reads
    // such files in the other byte order), so what it would read cannot be checked.
    if (bigEndian_) return "uses the retired big-endian transfer syntax, which is not read here";
    if (!walk(at, data_.size(), 0, true)) return why_;
    return {};
  }

 private:
  struct Element {
    std::uint32_t tag = 0;
    std::string vr;
    std::uint32_t length = 0;
    std::size_t value = 0;  // where the value starts
    std::size_t next = 0;   // where the next element starts (defined lengths)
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
    const bool item = (e.tag >> 16) == 0xfffe;  // items and delimiters have no VR
    // The element is read as VTK's parser reads it, whatever the transfer syntax says: a
    // value representation it knows decides the length's size (UT among the short ones);
    // any other two bytes are the start of a four-byte length.
    static const char* const kLong[] = {"OB", "OW", "UN", "SQ"};
    static const char* const kShort[] = {"AW", "AE", "AS", "CS", "UI", "DA", "DS", "DT", "IS", "LO", "LT", "PN",
                                         "ST", "TM", "UT", "SH", "FL", "SL", "AT", "UL", "US", "SS", "FD"};
    const std::string_view vr = data_.substr(at + 4, 2);
    bool isLong = false, isShort = false;
    if (!item) {
      for (const char* l : kLong) isLong = isLong || vr == l;
      for (const char* l : kShort) isShort = isShort || vr == l;
    }
    if (isLong) {
      if (data_.size() - at < 12) return fail("ends inside an element header");
      e.vr.assign(vr);
      e.length = u32(at + 8, big);
      e.value = at + 12;
    } else if (isShort) {
      e.vr.assign(vr);
      e.length = u16(at + 6, big);
      e.value = at + 8;
    } else {
      e.vr = item ? "" : "??";
      e.length = u32(at + 4, big);
      e.value = at + 8;
    }
    if (e.length != kUndefined && e.length > data_.size() - e.value)
      return fail(e.tag == 0x7fe00010 ? "is cut short inside its pixel data" : "is cut short inside an element");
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

  // The elements of [at, end); items and sequences of undefined length end at their
  // delimiters. Only the top level describes the image.
  bool walk(std::size_t at, std::size_t end, int depth, bool top, std::size_t* stoppedAt = nullptr) {
    if (depth > kMaxNesting) return fail("nests its sequences too deeply");
    while (at < end) {
      Element e;
      if (!element(at, bigEndian_, e)) return false;
      if (e.tag == 0xfffee00d || e.tag == 0xfffee0dd) {  // end of an item or a sequence
        if (stoppedAt) *stoppedAt = e.value;
        return true;
      }
      // The reader goes on past the pixel data, and so does the walk.
      if (top && e.tag == 0x7fe00010 && !pixelData(e)) return false;
      if (top) {
        if (e.tag == 0x00280010) rows_ = number(e);
        else if (e.tag == 0x00280011) columns_ = number(e);
        else if (e.tag == 0x00280100) bitsAllocated_ = number(e);
        else if (e.tag == 0x00280002) samples_ = number(e);
      }
      if (e.length == kUndefined) {
        // A sequence, or an item, of undefined length: walk to its delimiter.
        std::size_t after = 0;
        if (!walk(e.value, end, depth + 1, false, &after)) return false;
        if (after == 0) return fail("ends inside a sequence");
        at = after;
      } else if ((e.tag >> 16) == 0xfffe || e.vr == "SQ") {
        if (!walk(e.value, e.next, depth + 1, false)) return false;
        at = e.next;
      } else {
        at = e.next;
      }
    }
    return true;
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

bool hasDicomMark(std::string_view bytes) {
  return bytes.size() >= kPreamble + 4 && bytes.substr(kPreamble, 4) == "DICM";
}

}  // namespace

namespace {
// The check with the problem said of `who` ("The file", "The file x.dcm").
DicomFileCheck checkAs(std::string_view bytes, const std::string& who) {
  DicomFileCheck check;
  check.isDicom = hasDicomMark(bytes);
  if (!check.isDicom) return check;
  const std::string why = ElementWalk(bytes).problem();
  if (!why.empty()) check.problem = who + " " + why + ".";
  return check;
}
}  // namespace

DicomFileCheck checkDicomBytes(std::string_view bytes) { return checkAs(bytes, "The file"); }

DicomFileCheck checkDicomFile(const std::string& path) {
  DicomFileCheck check;
  std::ifstream in(path, std::ios::binary);
  std::string head(kPreamble + 4, '\0');
  if (!in || !in.read(&head[0], static_cast<std::streamsize>(head.size())) || !hasDicomMark(head)) return check;
  std::string bytes = head;
  bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return checkAs(bytes, "The file " + std::filesystem::path(path).filename().string());
}
