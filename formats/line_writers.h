// Line-oriented text writers of File > Export: P Mesh, LiveGraphics3D, DirectX text,
// RenderWare ASCII and DXF. Each reads gVertexCount, gTriangleCount, gVertices and
// gTriangles, writes positions and triangles only, and returns false (no file made)
// without triangles, or when the file cannot be created or any write fails.
#pragma once

#include <string>

// "#PMesh", then "v x y z" per vertex and "p 3 a b c" (1-based) per triangle.
bool writePMeshFile(const std::string& path);
// A complete Graphics3D expression: one Polygon per triangle, option Boxed -> False.
bool writeMathematicaFile(const std::string& path);
// A DirectX text file holding one Mesh block (positions and faces, 0-based).
bool writeDirectXFile(const std::string& path);
// A RenderWare ASCII model; the object name is the file name of the path.
bool writeRwxFile(const std::string& path);
// A DXF ENTITIES section of one 3DFACE per triangle (the fourth corner repeats the third).
bool writeDxfFile(const std::string& path);
