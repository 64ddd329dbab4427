// Reading image files: the file is opened by platform::openForReading (a pipe or a device
// is refused at once), the format OpenCV would decode it as is judged by its content, the
// memory its decoding holds is read from its header (scanning/image_headers.h) and asked
// before the decoder runs (the quick first refusal); only then is it decoded, from the
// bytes of the file that was opened, by the picture reader (scanning/picture_reader.h),
// within the import's limits: a decoder that takes far more than the header says costs the
// decode, not the program. The pixels come back through a pipe into the program's own
// memory, checked against the header first; while the picture is decoded, the window
// answers. A file whose cost cannot be read is not decoded. Reads no global.
#pragma once

#include "scanning/image_headers.h"

#include <opencv2/core.hpp>

#include <string>

// The image of the file at path, decoded with OpenCV's imread flags; empty when it is
// refused or cannot be decoded. *refusal (when given) then holds the message: a path that
// is no file (read_failure's form: the box's first line, then the reason), an image whose
// decoding does not fit in memory ("Your computer RAM memory is not enough ..." then "The
// image is 32768 x 32768 pixels of 3 channels; decoded it takes 3072 MB, ..."), an image
// whose size cannot be read ("x.jp2 is a JPEG 2000 image whose size could not be read;
// ..."), a decoder that passed the child's memory limit (the box's first line, then "The
// image is 64 x 64 pixels of 3 channel(s); decoding x.tif took more than the memory limit
// of ..."), a child that crashed or ran out of time ("x.tif could not be decoded."
// and the reason), an answer that is not the picture the header and the flags make (its
// size, or its type: a colour read gets 8-bit samples in 3 channels, a grey read 1 channel,
// an unchanged read the header's; "x.png could not be decoded: the image reader handed
// back no picture (" and the reason), or empty when no decoder reads the file or the
// decoder could not read the bytes.
cv::Mat readImageFile(const std::string& path, int imreadFlags, std::string* refusal = nullptr);

// Whether a picture readImageFile gave (or none) is of the type the caller's work takes;
// when not, *refusal (when given) holds the words that name the file and both types, for
// the caller's box.
bool pictureOfType(const cv::Mat& picture, int type, const std::string& path, std::string* refusal);

// The format OpenCV's decoders would take the file at path for, judged by its content as
// readImageFile judges it; None for a file no decoder takes, or a path that holds no file.
ImageFormat imageFileFormat(const std::string& path);

// True when a refusal of readImageFile says that no file is at the path (a folder counts
// too): a window with words of its own for a missing picture says those instead; every
// other refusal is the reason to show.
bool refusalIsMissingFile(const std::string& refusal);
