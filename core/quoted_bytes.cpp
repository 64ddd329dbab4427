// Bytes of a file made fit to show in a message.
#include "core/quoted_bytes.h"

#include "platform/shown_bytes.h"

std::string quotedBytes(std::string_view bytes, std::size_t limit) {
  return platform::shownBytes(bytes, platform::ShownBytes::Quoted, limit);
}
