// Bytes of a file quoted in a message (a keyword, a name, a chunk tag, a word that is not
// a number): the message is shown and printed as a C string, so a NUL byte would end it
// and control bytes would garble it. Reads no global.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The bytes as they can be shown: printable ASCII and whole UTF-8 characters as they are,
// a backslash doubled, every other byte as \xNN ("\x00" for a NUL). At most `limit` bytes
// of the input are shown; "..." follows when there were more.
std::string quotedBytes(std::string_view bytes, std::size_t limit = 40);
