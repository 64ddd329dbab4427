// Tool-path text file: writer, header count, reader and the two window commands.
#include "cnc/tool_path_file.h"

#include "cnc/cnc_state.h"
#include "core/console.h"
#include "formats/text_scan.h"
#include "platform/platform.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <sstream>

namespace {

// Writes and reads tool paths as text: six header lines, the second giving the record count, then
// one line of fifteen numbers per record. Reading checks the whole file into a local vector, and
// importToolPath copies it to the global path only after that succeeds. Exporting checks that a
// path exists, completes the file name, writes and reports the outcome. The window callbacks only
// choose a file and pass its name on.
constexpr int kHeaderLines = 6;
constexpr int kFieldsPerRecord = 15;
constexpr const char* kCountPrefix = "# Total points";

// Reader and writer treat a record as fifteen floats in a row starting at tool1X, so the order of
// the fields in ToolPathPoint is the column order of the file.
float* fieldsOf(ToolPathPoint& p) { return &p.tool1X; }
const float* fieldsOf(const ToolPathPoint& p) { return &p.tool1X; }

const char* skipBlanks(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
  return p;
}

// Fifteen numbers and nothing else; false on anything the line does not hold.
bool parseRecord(const char* p, const char* end, ToolPathPoint& out) {
  float* f = fieldsOf(out);
  for (int i = 0; i < kFieldsPerRecord; ++i) {
    p = skipBlanks(p, end);
    // from_chars does not accept a leading plus sign, so it is stepped over.
    if (p < end && *p == '+') ++p;
    const std::from_chars_result r = std::from_chars(p, end, f[i]);
    if (r.ec != std::errc() || r.ptr == p) return false;
    p = r.ptr;
  }
  // Anything left but blanks, such as a sixteenth number, refuses the line.
  return skipBlanks(p, end) == end;
}

// The integer after "# Total points" on a header line; false when there is none.
bool parseCountLine(const std::string& line, int& count) {
  // A line shorter than the prefix compares unequal, so it needs no length check of its own.
  if (line.compare(0, std::char_traits<char>::length(kCountPrefix), kCountPrefix) != 0) return false;
  const char* p = line.c_str() + std::char_traits<char>::length(kCountPrefix);
  const char* end = line.c_str() + line.size();
  p = skipBlanks(p, end);
  const std::from_chars_result r = std::from_chars(p, end, count);
  return r.ec == std::errc() && r.ptr != p;
}

void stripCarriageReturn(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace

bool writeToolPathFile(const std::string& path, const ToolPathPoint* records, int count) {
  // A null pointer is accepted only with a count of 0, which writes just the header.
  if (count < 0 || (count > 0 && !records)) return false;
  TextWriter w(path.c_str());
  if (!w.isOpen()) return false;
  w.text("# G-Code\n# Total points ")
      .integer(count)
      .text("\n# Created by KELMAR\n# Author: KELMAR user\n# .........\n# End_header\n");
  for (int i = 0; i < count; ++i) {
    const float* v = fieldsOf(records[i]);
    // Values 0 and 1 are followed by one blank, value 2 by two, and value 14 by the line end.
    for (int k = 0; k < 15; ++k) {
      w.fixed6(v[k]);
      // Three numbers a group, groups two blanks apart.
      w.text(k == 14 ? "\n" : (k % 3 == 2 ? "  " : " "));
    }
  }
  return w.finish();
}

// Looks at the second line alone and returns 0 for a missing file, a missing count or one not
// above 0. It does not compare the count with the records; readToolPathFile does.
int countToolPathRecords(const std::string& path) {
  ByteBuffer bytes;
  if (!readFileBytes(path.c_str(), bytes)) {
    std::fprintf(stderr, "File not found.\n");
    return 0;
  }
  std::istringstream in(std::string(bytes.data(), bytes.size() - 1));
  std::string line;
  std::getline(in, line);
  if (!std::getline(in, line)) return 0;
  stripCarriageReturn(line);
  int count = 0;
  return parseCountLine(line, count) && count > 0 ? count : 0;
}

ReadResult readToolPathFile(const std::string& path, std::vector<ToolPathPoint>& out) {
  ByteBuffer bytes;
  std::string refusal;
  if (!readFileBytes(path.c_str(), bytes, &refusal))
    return ReadResult::failure(refusal.empty() ? "The file " + path + " cannot be opened." : refusal);
  std::istringstream in(std::string(bytes.data(), bytes.size() - 1));
  std::string line;
  int announced = -1;
  for (int i = 0; i < kHeaderLines; ++i) {
    if (!std::getline(in, line) || line.empty() || line[0] != '#')
      return ReadResult::failure("This is not a tool-path file: it lacks the six \"#\" header lines.");
    // Stripped before the comparison, so a file with Windows line ends still matches "# G-Code".
    stripCarriageReturn(line);
    if (i == 0 && line != "# G-Code")
      return ReadResult::failure("This is not a tool-path file: its first line is not \"# G-Code\".");
    if (i == 1 && (!parseCountLine(line, announced) || announced < 0))
      return ReadResult::failure("The tool-path file does not say how many records it holds (line 2).");
  }
  std::vector<ToolPathPoint> records;
  // The announced count only sizes the first reservation, never beyond what the file holds.
  records.reserve(static_cast<size_t>(std::min(announced, 1 << 16)));
  // Starts after the header, so that messages name the line as a text editor counts it.
  long lineNumber = kHeaderLines;
  while (std::getline(in, line)) {
    ++lineNumber;
    stripCarriageReturn(line);
    // Blank lines are skipped but still counted in lineNumber.
    if (skipBlanks(line.data(), line.data() + line.size()) == line.data() + line.size()) continue;
    ToolPathPoint p;
    if (!parseRecord(line.data(), line.data() + line.size(), p))
      return ReadResult::failure("Line " + std::to_string(lineNumber) +
                                 " of the tool-path file is not a record of fifteen numbers.");
    records.push_back(p);
    // One record too many is enough to know the count is wrong. With 3 announced, reading stops at
    // the fourth and the message says "more than 3".
    if (records.size() > static_cast<size_t>(announced)) break;
  }
  if (records.size() != static_cast<size_t>(announced)) {
    const std::string found = records.size() > static_cast<size_t>(announced)
                                  ? "more than " + std::to_string(announced)
                                  : std::to_string(records.size());
    return ReadResult::failure("The tool-path file announces " + std::to_string(announced) + " records but holds " +
                               found + ". The file was not read.");
  }
  // Reached when the header announces 0 and no records follow, which passes the comparison above.
  if (records.empty()) return ReadResult::failure("The tool-path file holds no records.");
  // out is assigned only here, so the caller's vector is unchanged after any failure.
  out = std::move(records);
  return ReadResult::success();
}

// "part" becomes "part.txt", while "part.txt" is kept as it is.
std::string toolPathExportName(const std::string& chosen) {
  const std::string ext = ".txt";
  if (chosen.size() >= ext.size() && chosen.compare(chosen.size() - ext.size(), ext.size(), ext) == 0) return chosen;
  return chosen + ext;
}

bool exportToolPath(const std::string& chosen) {
  if (gToolPathCount <= 0 || !gToolPath) {
    platform::showMessage("Error", "Why don't you create G-code first.", platform::MessageIcon::Error);
    return false;
  }
  // Limited to the capacity, so the writer does not run past the allocated records.
  const int count = std::min(gToolPathCount, gToolPathCapacity);
  const std::string path = toolPathExportName(chosen);
  // Cleared first, so that an error reported below comes from this write and not from an earlier
  // one.
  platform::clearLastWriteError();
  if (!writeToolPathFile(path, gToolPath, count)) {
    platform::showMessage(
        "Error",
        platform::withWriteError("The G-code could not be written to " + path + ".", platform::lastWriteError()),
        platform::MessageIcon::Error);
    return false;
  }
  platform::showMessage("Done", platform::withSaveNote("File has been exported at " + path),
                        platform::MessageIcon::Information);
  return true;
}

bool importToolPath(const std::string& path) {
  std::vector<ToolPathPoint> records;
  // Nothing global has been touched yet, so a refused file leaves the current tool path as it was.
  const ReadResult r = readToolPathFile(path, records);
  if (!r) {
    platform::showMessage("Error", r.message, platform::MessageIcon::Error);
    return false;
  }
  const int n = static_cast<int>(records.size());
  // Must come before the copy, which needs room for n records in gToolPath.
  if (!allocateToolPathRecords(n)) {
    platform::showMessage("Error", "There is not enough memory for the tool path of " + std::to_string(n) +
                                       " records.", platform::MessageIcon::Error);
    return false;
  }
  std::copy(records.begin(), records.end(), gToolPath);
  gToolPathCount = n;
  gToolPathImported = 1;
  consoleLine("\nFile has been opened successfully.");
  return true;
}

void exportToolPathCb(Fl_Widget*, void*) {
  // Tested here as well as in exportToolPath, so the user is not asked for a file name when there
  // is nothing to save.
  if (gToolPathCount <= 0 || !gToolPath) {
    platform::showMessage("Error", "Why don't you create G-code first.", platform::MessageIcon::Error);
    return;
  }
  platform::FileChooserRequest request;
  request.kind = platform::ChooserKind::Save;
  request.title = "Export Text File As";
  request.filter = "txt (*.txt)\t*.txt\n";
  const platform::FileChooserResult result = platform::showFileChooser(request);
  if (!result.ok || result.files.empty() || result.files.front().empty()) return;
  exportToolPath(result.files.front());
}

void importToolPathCb(Fl_Widget*, void*) {
  platform::FileChooserRequest request;
  request.kind = platform::ChooserKind::OpenSingle;
  request.title = "Open G-code File";
  request.filter = "txt (*.txt)\t*.txt\nStanford Triangle Format (*.ply)\t*.ply\nWavefront (*.obj)\t*.obj\n";
  const platform::FileChooserResult result = platform::showFileChooser(request);
  // A cancelled dialog or an empty name ends the command without a message.
  if (!result.ok || result.files.empty() || result.files.front().empty()) return;
  importToolPath(result.files.front());
}
