// Path helpers shared by the readers, writers and the image and batch commands: the
// extension test of the open and append tables, and the split of a path into folder and
// file name (at the last "/" or "\").
#pragma once

#include <string>

// True when the path ends with the extension, letter case ignored; no dot is required
// ("bunnyply" ends with "ply"). False for a path shorter than the extension.
bool hasExtension(const std::string& path, const std::string& extension);
// The text after the last separator; the whole path when it holds none.
std::string fileNameOfPath(const std::string& path);
// The text up to and including the last separator; empty when it holds none.
std::string directoryOfPath(const std::string& path);
