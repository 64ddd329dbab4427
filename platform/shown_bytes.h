// Bytes made fit to show in a box or a message: printable ASCII and whole UTF-8
// characters as they are, every other byte written out as \xNN. The bytes may come from a
// file or from a library's text; a NUL would end the text and control bytes would garble
// it. Reads no global.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

enum class ShownBytes {
  // A quoted word of a file: a backslash doubled (so "\x0E" in the file differs from a
  // byte 0x0E), line breaks and tabs written out.
  Quoted,
  // The text of a box (showMessage shows every text so, whichever library wrote its
  // reason): line breaks and tabs kept, backslashes left as they are, so a text whose
  // quoted words were written out before shows unchanged.
  BoxText
};

// At most `limit` bytes of the input are shown; "..." follows when there were more.
std::string shownBytes(std::string_view bytes, ShownBytes style, std::size_t limit = std::string_view::npos);

// A name or a link's text that another program or user chose, quoted for a reason: written
// as ShownBytes::Quoted, and when it has more than `limit` bytes, only its first two thirds
// and its last third of that, joined by " ... " (the end of a path tells it apart as much as
// its start); no UTF-8 character is cut.
std::string shownExcerpt(std::string_view bytes, std::size_t limit);

// A count as a person reads it, its digits in groups of three: 12,345,678.
std::string withThousands(std::uint64_t n);

// How much of a path a box quotes (shownPath).
constexpr std::size_t kShownPathBytes = 240;

// A path or a file's name as every box quotes it, reads and saves alike: shownExcerpt of
// kShownPathBytes (control bytes, line breaks and bytes of no UTF-8 character written out,
// a long one cut keeping both ends); "an empty path" for none.
std::string shownPath(std::string_view path);

// A number of bytes as every box writes it, rounded to the nearest unit shown: "800 bytes"
// below 1 KB, "293 KB" below 1 MB, "3.4 MB" below 10 MB, then whole megabytes with their
// thousands grouped ("1,028 MB", "20,255 MB"). 1 KB is 1,024 bytes.
std::string shownSize(std::uint64_t bytes);

}  // namespace platform
