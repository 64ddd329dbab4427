// Path helpers shared by the readers, writers and the image and batch commands: the
// extension test of the open and append tables, and the split of a path into folder and
// file name (at the last "/" or "\").
#pragma once

#include <string>

// True when the file name ends with the extension as a whole, letter case ignored: after a
// dot ("a.PLY" has "ply", "a.mesh.xml" has "mesh.xml", "a.ply.pcloud" has "pcloud"), so
// "a.rwx" has no "x", "a.u3d" no "3d" and "bunnyply" no "ply". An extension given with
// its dot (".ply") is matched as given.
bool hasExtension(const std::string& path, const std::string& extension);
// The text after the last separator; the whole path when it holds none.
std::string fileNameOfPath(const std::string& path);
// The text up to and including the last separator; empty when it holds none.
std::string directoryOfPath(const std::string& path);
