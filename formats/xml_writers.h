// XML writers of File > Export: X3D, XGL, OGRE mesh XML and AMF 1.1, printed line by
// line. They read gVertexCount, gTriangleCount, gVertices, gTriangles and (OGRE)
// gVertexNormals; free text placed in the XML (time stamps, the AMF model name) is
// escaped. Each returns false (no file made) without triangles, or when the file cannot
// be created or any write fails.
#pragma once

#include <string>

bool writeX3dFile(const std::string& path);
bool writeXglFile(const std::string& path);
// Indices are marked 32-bit when the model has more than 65,535 vertices.
bool writeOgreMeshXmlFile(const std::string& path);
// The model is named after the file, without its extension (".../part.amf" gives part).
bool writeAmfFile(const std::string& path);

// The AMF model name of a path: its file name up to the last dot.
std::string amfModelName(const std::string& path);
