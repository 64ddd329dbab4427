// The PNG decoder's own small program (kelmar-png-decoder): a decoding process of the
// picture reader (decoding_process.h) that decodes PNG files with libpng exactly as OpenCV's
// PNG decoder does, called as cv::imdecode calls it (the same transformations, in the same
// order, the same pixel type for each kind of file and each read's flags), but in a process
// that loads a handful of libraries. The pixels of the common kinds it inflates whole
// (png_whole.h), to the same bytes. A process forked from the reader maps the hundred and
// fifty libraries OpenCV's decoders bring, and its start, its first writes and its end
// cost as much as a third of a decode; this one costs a few milliseconds less a picture.
//
// The reader hands it PNG files read with flags of a plain kind (no reduced size, no GDAL);
// everything else goes to a process forked from the reader, as does every picture where
// the program could not be started. A PNG file whose orientation may matter (an EXIF chunk,
// read with flags that follow it) it leaves to those processes too (Decoded::Elsewhere): the
// program asks for the picture again, of them.
#pragma once

#include "scanning/reader/decoding_process.h"

#include <cstdint>

namespace picturereader {

// The name of the program, which stands beside the reader's.
constexpr char kPngDecoderName[] = "kelmar-png-decoder";

// The reader's request to the program, on its control socket, for a decoding process: this
// byte, with the socket the process is to take its request on (SCM_RIGHTS). The program
// answers with the process's number (std::int32_t; the negated errno where none could be
// made), once it says it is set up (kDecoderReady).
constexpr char kMakeDecoder = 'F';

// Whether the open file `file` read with `flags` goes to the PNG decoder's program: the
// PNG signature, flags of a plain kind, no limit of OpenCV's reads set in the environment.
bool mayBeForPngDecoder(int file, int flags);

// The decode of the request's file and the exchange with the program (answer, pixels), in
// the PNG decoder's process.
void servePng(const Taken& request);

}  // namespace picturereader
