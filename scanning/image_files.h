// Writing an image file whole or not at all: the picture is encoded in memory in the
// format its file's extension names (as cv::imwrite chooses it) and written through a
// platform::ReplacingFile, so a failed write leaves the file that was there as it was. An
// encoder that can only write a file of its own writes it in the program's private folder
// (platform::PrivateFolder), never where another user could read the picture.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// True when the whole file was written. False for an extension no encoder knows, a picture
// the encoder refuses (a cv::Exception is caught and printed on the console) or a failed
// write (platform::lastWriteError() says why).
bool writeImageFile(const std::string& path, const cv::Mat& image, const std::vector<int>& params = {});
