#include "formats/line_writers.h"

#include "core/mesh_model.h"
#include "formats/export_text.h"
#include "formats/path_utils.h"
#include "formats/text_scan.h"

namespace {

void writeXyz(TextWriter& w, const Vector3f& v, char separator) {
  w.fixed6(v.x).ch(separator).fixed6(v.y).ch(separator).fixed6(v.z);
}

const Vector3f& corner(int triangle, int k) { return gVertices[gTriangles[3 * triangle + k]]; }

}  // namespace

bool writePMeshFile(const std::string& path) {
  if (!modelHasTrianglesToWrite()) return false;
  TextWriter w(path.c_str());
  if (!w.isOpen()) return false;
  w.text("#PMesh\n#Created by KELMAR v1.8.0\n");
  for (int i = 0; i < gVertexCount; ++i) {
    w.text("v ");
    writeXyz(w, gVertices[i], ' ');
    w.ch('\n');
  }
  for (int t = 0; t < gTriangleCount; ++t) {
    w.text("p 3");
    for (int k = 0; k < 3; ++k) w.ch(' ').integer(static_cast<long long>(gTriangles[3 * t + k]) + 1);
    w.ch('\n');
  }
  return w.finish();
}

bool writeMathematicaFile(const std::string& path) {
  if (!modelHasTrianglesToWrite()) return false;
  TextWriter w(path.c_str());
  if (!w.isOpen()) return false;
  w.text("Graphics3D[\n\t{\n");
  for (int t = 0; t < gTriangleCount; ++t) {
    w.text("Polygon[{{");
    writeXyz(w, corner(t, 0), ',');
    w.text("},{");
    writeXyz(w, corner(t, 1), ',');
    w.text("},{");
    writeXyz(w, corner(t, 2), ',');
    w.text("}}],\n");
  }
  // Coordinates are separated by commas (a blank would multiply them). Every polygon
  // line ends with a comma; an empty list of primitives takes the place after the last
  // one, so the primitive list, the option and the head all close.
  w.text("\t{}\n\t},\n\tBoxed -> False\n]\n");
  return w.finish();
}

bool writeDirectXFile(const std::string& path) {
  if (!modelHasTrianglesToWrite()) return false;
  TextWriter w(path.c_str());
  if (!w.isOpen()) return false;
  w.text("xof 0303txt 0064\n#// DirectX file: ").text(path).ch('\n');
  w.text("#// Created by KELMAR v1.8.0\n#// URL: ").text(kProductUrl).text(" \n");
  w.text("#// Date/time of export: ").text(exportTimeStamp()).text("\n#//\n\n");
  // DirectX files are left-handed: their Z points away from the viewer and their faces
  // turn clockwise. The model's right-handed points are written as (x, y, -z) and every
  // face with its last two corners swapped, so a reader that turns the file back (Assimp
  // does) sees the model as it is, facing the same way.
  w.text("Mesh a_KELMAR0 {\n\t").integer(gVertexCount).text(";\n");
  for (int i = 0; i < gVertexCount; ++i) {
    const Vector3f& p = gVertices[i];
    w.ch('\t');
    writeXyz(w, Vector3f(p.x, p.y, p.z == 0.0f ? 0.0f : -p.z), ';');
    w.text(i + 1 < gVertexCount ? ";,\n" : ";;\n");
  }
  w.text("\n\t").integer(gTriangleCount).text(";\n");
  for (int t = 0; t < gTriangleCount; ++t) {
    w.text("\t3;").integer(gTriangles[3 * t]).ch(',').integer(gTriangles[3 * t + 2]).ch(',');
    w.integer(gTriangles[3 * t + 1]).text(t + 1 < gTriangleCount ? ";,\n" : ";;\n");
  }
  w.text("}\n");
  return w.finish();
}

bool writeRwxFile(const std::string& path) {
  if (!modelHasTrianglesToWrite()) return false;
  TextWriter w(path.c_str());
  if (!w.isOpen()) return false;
  w.text("# Renderware ASCII RWX file: ").text(path).ch('\n');
  w.text("# Created by KELMAR v1.8.0\n# URL: ").text(kProductUrl).text(" \n");
  w.text("# Date/time of export: ").text(exportTimeStamp()).text("\n\n");
  w.text("ModelBegin\n\tClumpBegin\n\tTransformBegin\n");
  w.text("\t# Object name: ").text(fileNameOfPath(path)).ch('\n');
  w.text("\t# ").integer(gVertexCount).text(" num vertices\n\tTag 1\n");
  for (int i = 0; i < gVertexCount; ++i) {
    w.text("\tVertex\t");
    writeXyz(w, gVertices[i], ' ');
    w.text(" # ").integer(static_cast<long long>(i) + 1).ch('\n');
  }
  w.text("\n\t# ").integer(gTriangleCount).text(" faces\n");
  for (int t = 0; t < gTriangleCount; ++t) {
    w.text("\tTriangle\t");
    for (int k = 0; k < 3; ++k) w.integer(static_cast<long long>(gTriangles[3 * t + k]) + 1).ch(' ');
    w.text("# ").integer(static_cast<long long>(t) + 1).ch('\n');
  }
  w.text("\tTransformEnd\n\tClumpEnd\n\nModelEnd\n");
  return w.finish();
}

bool writeDxfFile(const std::string& path) {
  if (!modelHasTrianglesToWrite()) return false;
  TextWriter w(path.c_str());
  if (!w.isOpen()) return false;
  w.text("0\nSECTION\n2\nENTITIES\n");
  // A drawing's Z points up; the model's up is its Y. The file holds (x, -z, y), which a
  // reader that stands the drawing up again (Assimp does) turns back into the model's axes.
  static const char* const kCodes[4][3] = {
      {"10\n", "20\n", "30\n"}, {"11\n", "21\n", "31\n"}, {"12\n", "22\n", "32\n"}, {"13\n", "23\n", "33\n"}};
  for (int t = 0; t < gTriangleCount; ++t) {
    w.text("0\n3DFACE\n8\n0\n");
    for (int k = 0; k < 4; ++k) {
      const Vector3f& p = corner(t, k < 3 ? k : 2);
      w.text(kCodes[k][0]).fixed6(p.x).ch('\n');
      w.text(kCodes[k][1]).fixed6(p.z == 0.0f ? 0.0f : -p.z).ch('\n');
      w.text(kCodes[k][2]).fixed6(p.y).ch('\n');
    }
  }
  w.text("0\nENDSEC\n0\nEOF\n");
  return w.finish();
}
