#include "formats/xml_document.h"

#include "formats/nesting_depth.h"
#include "formats/text_scan.h"

#include <tinyxml.h>

#include <string_view>

bool loadXmlDocument(TiXmlDocument& document, const char* path, std::string* error) {
  ByteBuffer bytes;
  std::string refusal;
  if (!path || !readFileBytes(path, bytes, &refusal)) {
    if (error) *error = refusal.empty() ? "The file cannot be opened." : refusal;
    return false;
  }
  const std::string_view raw(bytes.data(), bytes.size() - 1);
  size_t start = raw.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  std::string text;
  text.reserve(raw.size() - start + 16);
  for (size_t i = start; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      text += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      text += raw[i];
    }
  }
  const size_t length = text.size();
  // TinyXML reads each element by a call within its parent's: a file nested deeper than
  // any model would run it past the end of the stack.
  if (const std::string tooDeep = xmlNestingProblem(text.data(), length); !tooDeep.empty()) {
    if (error) *error = tooDeep;
    return false;
  }
  text.append(16, '\0');
  document.Parse(text.c_str(), nullptr, TIXML_ENCODING_LEGACY);
  if (document.Error() || length == 0) {
    if (error) *error = length == 0 ? "The file is empty." : (document.ErrorDesc() ? document.ErrorDesc() : "unknown error");
    return false;
  }
  return true;
}
