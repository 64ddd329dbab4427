// COLLADA reading (TinyXML) and writing (printed line by line).
#include "formats/collada.h"
#include "formats/export_text.h"

#include "core/console.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/model_changes.h"
#include "core/object_list.h"
#include "formats/multi_object.h"
#include "formats/xml_document.h"
#include "formats/point_files.h"
#include "formats/read_failure.h"
#include "formats/staged_mesh.h"
#include "formats/text_scan.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <new>
#include <utility>

namespace {

// The words of an element's text parsed as numbers; false at the first word that is
// not one. At most limit values are kept (the rest is not parsed).
template <class T, class Parse>
bool parseWords(const char* text, std::size_t limit, std::vector<T>& out, Parse parse) {
  out.clear();
  if (!text) return true;
  const char* p = text;
  while (*p && out.size() < limit) {
    while (*p && isSpaceChar(*p)) ++p;
    const char* start = p;
    while (*p && !isSpaceChar(*p)) ++p;
    if (p == start) break;
    T value{};
    if (!parse(std::string_view(start, static_cast<std::size_t>(p - start)), value)) return false;
    out.push_back(value);
  }
  return true;
}

bool parseIndex(std::string_view word, long long& value) { return parseIntWord(word, value); }
bool parseFloat(std::string_view word, float& value) { return parseFloatWord(word, value); }

long long attributeNumber(const TiXmlElement* e, const char* name, long long fallback) {
  const char* text = e ? e->Attribute(name) : nullptr;
  long long value = 0;
  if (!text || !parseIntWord(text, value)) return fallback;
  return value;
}

std::string withoutHash(const char* ref) {
  if (!ref) return std::string();
  return ref[0] == '#' ? std::string(ref + 1) : std::string(ref);
}

// The loaded document's geometries, in document order; empty when it does not load.
struct ColladaDocument {
  TiXmlDocument document;
  std::vector<const TiXmlElement*> geometries;
  std::string loadError;

  explicit ColladaDocument(const char* path) {
    if (!loadXmlDocument(document, path, &loadError)) return;
    const TiXmlElement* root = document.RootElement();
    const TiXmlElement* library = root ? root->FirstChildElement("library_geometries") : nullptr;
    for (const TiXmlElement* g = library ? library->FirstChildElement("geometry") : nullptr; g;
         g = g->NextSiblingElement("geometry"))
      geometries.push_back(g);
  }
};

// The last mesh of a geometry (the one whose triangles count).
const TiXmlElement* meshOf(const TiXmlElement* geometry) {
  const TiXmlElement* last = nullptr;
  for (const TiXmlElement* m = geometry->FirstChildElement("mesh"); m; m = m->NextSiblingElement("mesh")) last = m;
  return last;
}

const TiXmlElement* sourceById(const TiXmlElement* mesh, const std::string& id) {
  for (const TiXmlElement* s = mesh->FirstChildElement("source"); s; s = s->NextSiblingElement("source"))
    if (s->Attribute("id") && id == s->Attribute("id")) return s;
  return nullptr;
}

// The points of the mesh's POSITION input (vertices element). Empty with no reason when
// the mesh names none; a reason when its data is damaged.
std::string readPositions(const TiXmlElement* mesh, std::vector<Vector3f>& points) {
  points.clear();
  const TiXmlElement* vertices = mesh->FirstChildElement("vertices");
  const TiXmlElement* source = nullptr;
  for (const TiXmlElement* in = vertices ? vertices->FirstChildElement("input") : nullptr; in;
       in = in->NextSiblingElement("input"))
    if (in->Attribute("semantic") && std::strcmp(in->Attribute("semantic"), "POSITION") == 0)
      source = sourceById(mesh, withoutHash(in->Attribute("source")));
  if (!source) return std::string();
  const TiXmlElement* array = source->FirstChildElement("float_array");
  if (!array) array = source->FirstChildElement("int_array");
  if (!array) return "A position source holds no number array.";
  const long long count = attributeNumber(array, "count", -1);
  if (count < 0 || count > (1LL << 31)) return "A position array has no valid count.";
  const TiXmlElement* technique = source->FirstChildElement("technique_common");
  const TiXmlElement* accessor = technique ? technique->FirstChildElement("accessor") : nullptr;
  long long stride = attributeNumber(accessor, "stride", 3);
  if (stride < 3 || stride > 64) return "A position accessor has a stride below 3.";
  std::vector<float> values;
  std::string_view refused;
  const auto parseOrKeep = [&refused](std::string_view word, float& value) {
    if (parseFloat(word, value)) return true;
    refused = word;
    return false;
  };
  const char* text = array->GetText();
  if (!parseWords(text, static_cast<std::size_t>(count), values, parseOrKeep)) {
    if (!isBeyondFloatRange(refused)) return "In a position array, " + floatWordProblem(refused) + ".";
    // The XML parser keeps no line ends inside a text: the line named is where it begins.
    return "In the position array that begins on line " + std::to_string(array->FirstChild()->Row()) + ", " +
           floatWordProblem(refused) + ".";
  }
  if (static_cast<long long>(values.size()) < count) return "A position array holds fewer numbers than its count.";
  long long n = count / stride;
  if (accessor) n = std::min(n, attributeNumber(accessor, "count", n));
  points.reserve(static_cast<std::size_t>(std::max(0LL, n)));
  for (long long i = 0; i < n; ++i) {
    const float* v = values.data() + i * stride;
    const Vector3f p(v[0], v[1], v[2]);
    if (!isFiniteVertex(p))
      return "In the position array that begins on line " + std::to_string(array->FirstChild()->Row()) + ", point " +
             std::to_string(i + 1) + " holds a coordinate that is not a finite number (nan or inf).";
    points.push_back(p);
  }
  return std::string();
}

// Appends the triangles of one triangles element (indices checked against pointCount).
std::string readTriangleGroup(const TiXmlElement* group, int pointCount, std::vector<int>& triangles) {
  const long long count = attributeNumber(group, "count", -1);
  if (count < 0 || count > (1LL << 29)) return "A triangles element has no valid count.";
  long long vertexOffset = -1, maxOffset = 0;
  for (const TiXmlElement* in = group->FirstChildElement("input"); in; in = in->NextSiblingElement("input")) {
    const long long offset = attributeNumber(in, "offset", 0);
    if (offset < 0 || offset > 64) return "A triangles input has an invalid offset.";
    maxOffset = std::max(maxOffset, offset);
    if (in->Attribute("semantic") && std::strcmp(in->Attribute("semantic"), "VERTEX") == 0) vertexOffset = offset;
  }
  if (vertexOffset < 0) return "A triangles element has no VERTEX input.";
  const long long stride = maxOffset + 1;
  if (count == 0) return std::string();
  const TiXmlElement* p = group->FirstChildElement("p");
  if (!p) return "A triangles element has no index list.";
  const std::size_t needed = static_cast<std::size_t>(3 * count * stride);
  std::vector<long long> values;
  if (!parseWords(p->GetText(), needed, values, parseIndex)) return "An index list holds a word that is not a whole number.";
  if (values.size() < needed)
    return "A triangles element of " + std::to_string(count) + " triangles holds only " + std::to_string(values.size()) +
           " of its " + std::to_string(needed) + " index values.";
  for (long long corner = 0; corner < 3 * count; ++corner) {
    const long long index = values[static_cast<std::size_t>(corner * stride + vertexOffset)];
    if (index < 0 || index >= pointCount)
      return "A triangle refers to point " + std::to_string(index) + " of a geometry of " + std::to_string(pointCount) +
             " points.";
    triangles.push_back(static_cast<int>(index));
  }
  return std::string();
}

}  // namespace

ReadResult readColladaObjects(const char* path, std::vector<StagedObject>& objects) {
  objects.clear();
  try {
    ColladaDocument doc(path);
    if (doc.geometries.empty())
      return readFailure(kColladaNoObjectText,
                         doc.loadError.empty() ? "The document holds no geometry." : "The XML cannot be read: " + doc.loadError);
    ProgressTicker ticker(static_cast<long long>(doc.geometries.size()));
    long long index = 0;
    for (const TiXmlElement* geometry : doc.geometries) {
      ticker.tick(index++);
      const TiXmlElement* mesh = meshOf(geometry);
      if (!mesh || !mesh->FirstChildElement("triangles"))
        return readFailure(kColladaNoObjectText, "A geometry holds no triangles element (only triangles are read).");
      StagedObject object;
      std::string problem = readPositions(mesh, object.vertices);
      if (!problem.empty()) return readFailure(kColladaNoObjectText, problem);
      for (const TiXmlElement* group = mesh->FirstChildElement("triangles"); group;
           group = group->NextSiblingElement("triangles")) {
        problem = readTriangleGroup(group, object.vertexCount(), object.triangles);
        if (!problem.empty()) return readFailure(kColladaNoObjectText, problem);
      }
      objects.push_back(std::move(object));
    }
    const std::string problem = checkStagedObjects(objects);
    if (!problem.empty()) {
      objects.clear();
      return readFailure(kColladaNoObjectText, problem);
    }
    return ReadResult::success();
  } catch (const std::exception& e) {
    objects.clear();
    return readFailure(kColladaNoObjectText, e.what());
  }
}

ReadResult readColladaPoints(const char* path, std::vector<Vector3f>& points, int* geometryCount) {
  points.clear();
  try {
    ColladaDocument doc(path);
    if (geometryCount) *geometryCount = static_cast<int>(doc.geometries.size());
    if (doc.geometries.empty())
      return readFailure(kColladaNoObjectText,
                         doc.loadError.empty() ? "The document holds no geometry." : "The XML cannot be read: " + doc.loadError);
    std::vector<Vector3f> some;
    for (const TiXmlElement* geometry : doc.geometries) {
      const TiXmlElement* mesh = meshOf(geometry);
      if (!mesh) continue;
      const std::string problem = readPositions(mesh, some);
      if (!problem.empty()) return readFailure(kColladaNoPointsText, problem);
      points.insert(points.end(), some.begin(), some.end());
      if (points.size() > static_cast<std::size_t>(1 << 30))
        return readFailure(kColladaNoPointsText, "The file holds more points than the program can keep.");
    }
    if (points.empty()) return readFailure(kColladaNoPointsText, "The geometries hold no positions.");
    return ReadResult::success();
  } catch (const std::exception& e) {
    points.clear();
    return readFailure(kColladaNoPointsText, e.what());
  }
}

ReadResult loadColladaFile(const char* path) {
  beginProgress();
  std::vector<StagedObject> objects;
  ReadResult read = readColladaObjects(path, objects);
  if (read) read = installStagedObjects(std::move(objects), ObjectUvs::Release);
  endProgress();
  return read;
}

ReadResult loadColladaPoints(const char* path) {
  std::vector<Vector3f> points;
  int geometries = 0;
  ReadResult read = readColladaPoints(path, points, &geometries);
  if (!read) {
    endProgress();
    return read;
  }
  consoleLine("Number of Total Objects = %d", geometries);
  centerPointsAtCentroid(static_cast<int>(points.size()), points.data(), points.data());
  StagedMesh staged;
  staged.vertices = std::move(points);
  if (const InstallResult installed = installStagedPoints(std::move(staged), true); !installed) {
    endProgress();
    return installRefusal(installed, kColladaNoPointsText, "The points cannot be kept.");
  }
  // A point set: no triangles, no per-object arrays; the count of geometries stays.
  releaseObjectArrays(true);
  gObjectCount = geometries;
  finishPointSetLoad();
  endProgress();
  return ReadResult::success();
}

// ---- Export ------------------------------------------------------------------------

std::string colladaDateTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

namespace {

// One geometry block: vertices [v0, v0 + nV) and triangles [t0, t0 + nT) of the model,
// the indices written relative to v0. material: empty for the single-geometry variant.
void writeGeometry(TextWriter& w, int shape, int v0, int nV, int t0, int nT, const std::string& material) {
  const std::string name = xmlEscaped("shape" + std::to_string(shape));
  const std::string lib = name + "-lib";
  w.text("\t\t<geometry id=\"").text(lib).text("\" name=\"").text(name).text("\">\n");
  w.text("\t\t\t<mesh>\n");
  w.text("\t\t\t\t<source id=\"").text(lib).text("-positions\" name=\"position\">\n");
  w.text("\t\t\t\t\t<float_array id=\"").text(lib).text("-positions-array\" count=\"").integer(3LL * nV).text("\">");
  for (int i = v0; i < v0 + nV; ++i) {
    const Vector3f& p = gVertices[i];
    w.fixed6(p.x).ch(' ').fixed6(p.y).ch(' ').fixed6(p.z).ch(' ');
  }
  w.text("</float_array>\n");
  w.text("\t\t\t\t\t<technique_common>\n");
  w.text("\t\t\t\t\t\t<accessor count=\"").integer(nV).text("\" source=\"#").text(lib).text("-positions-array\" stride=\"3\">\n");
  for (const char* axis : {"X", "Y", "Z"}) w.text("\t\t\t\t\t\t\t<param name=\"").text(axis).text("\" type=\"float\"/>\n");
  w.text("\t\t\t\t\t\t</accessor>\n\t\t\t\t\t</technique_common>\n\t\t\t\t</source>\n");
  w.text("\t\t\t\t<vertices id=\"").text(lib).text("-vertices\">\n");
  w.text("\t\t\t\t\t<input semantic=\"POSITION\" source=\"#").text(lib).text("-positions\"/>\n");
  w.text("\t\t\t\t</vertices>\n");
  w.text("\t\t\t\t<triangles count=\"").integer(nT).ch('"');
  if (!material.empty()) w.text(" material=\"").text(xmlEscaped(material)).ch('"');
  w.text(">\n");
  w.text("\t\t\t\t\t<input offset=\"0\" semantic=\"VERTEX\" source=\"#").text(lib).text("-vertices\"/>\n");
  w.text("\t\t\t\t\t<p>");
  for (int t = t0; t < t0 + nT; ++t)
    for (int k = 0; k < 3; ++k) w.integer(gTriangles[3 * t + k] - v0).ch(' ');
  w.text("</p>\n\t\t\t\t</triangles>\n\t\t\t</mesh>\n\t\t</geometry>\n");
}

void writeColor(TextWriter& w, const char* property, const char* value) {
  w.text("\t\t\t\t\t\t<").text(property).text(">\n\t\t\t\t\t\t\t").text(value).text("\n\t\t\t\t\t\t</").text(property).text(">\n");
}

std::string materialName(int i) { return "Material_00" + std::to_string(i); }


}  // namespace

bool writeColladaFile(const std::string& path) {
  if (!gVertices || !gTriangles || gTriangleCount <= 0 || gVertexCount <= 0) return false;
  TextWriter w(path.c_str());
  if (!w.isOpen()) return false;
  const std::string date = colladaDateTime(std::time(nullptr));
  w.text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  w.text("<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n");
  w.text("\t<asset>\n\t\t<contributor>\n\t\t\t<author>TORVIK</author>\n\t\t\t<authoring_tool>KELMAR v1.4.0</authoring_tool>\n");
  w.text("\t\t</contributor>\n\t\t<up_axis>Y_UP</up_axis>\n");
  w.text("\t\t<created>").text(date).text("</created>\n\t\t<modified>").text(date).text("</modified>\n\t</asset>\n");
  w.text("\t<library_images/>\n");
  if (objectsDescribeModel()) {
    const int n = gObjectCount;
    w.text("\t<library_materials>\n");
    for (int i = 1; i <= n; ++i) {
      const std::string m = materialName(i);
      w.text("\t\t<material id=\"").text(m).text("\" name=\"").text(m).text("\">\n");
      w.text("\t\t\t<instance_effect url=\"#").text(m).text("-fx\"/>\n\t\t</material>\n");
    }
    w.text("\t</library_materials>\n\t<library_effects>\n");
    for (int i = 1; i <= n; ++i) {
      const std::string m = materialName(i);
      const ColorRGBA& c = gObjects[i - 1].color;
      w.text("\t\t<effect id=\"").text(m).text("-fx\" name=\"").text(m).text("-fx\">\n");
      w.text("\t\t\t<profile_COMMON>\n\t\t\t\t<technique sid=\"common\">\n\t\t\t\t\t<phong>\n");
      writeColor(w, "emission", "<color>0 0 0 1</color>");
      writeColor(w, "ambient", "<color>0.3 0.3 0.3 1</color>");
      w.text("\t\t\t\t\t\t<diffuse>\n\t\t\t\t\t\t\t<color>").fixed6(c.r).ch(' ').fixed6(c.g).ch(' ').fixed6(c.b);
      w.text(" 1</color>\n\t\t\t\t\t\t</diffuse>\n");
      writeColor(w, "specular", "<color>0.3 0.3 0.3 1</color>");
      writeColor(w, "shininess", "<float>52.4</float>");
      writeColor(w, "reflective", "<color>0 0 0 1</color>");
      writeColor(w, "reflectivity", "<float>1</float>");
      writeColor(w, "transparent", "<color>0 0 0 1</color>");
      writeColor(w, "transparency", "<float>0</float>");
      w.text("\t\t\t\t\t</phong>\n\t\t\t\t</technique>\n\t\t\t</profile_COMMON>\n\t\t</effect>\n");
    }
    w.text("\t</library_effects>\n\t<library_geometries>\n");
    int v = 0, t = 0;
    for (int k = 0; k < n; ++k) {
      writeGeometry(w, k, v, gObjects[k].vertexCount, t, gObjects[k].triangleCount, materialName(k + 1));
      v += gObjects[k].vertexCount;
      t += gObjects[k].triangleCount;
    }
    w.text("\t</library_geometries>\n\t<library_visual_scenes>\n");
    w.text("\t\t<visual_scene id=\"VisualSceneNode\" name=\"VisualScene\">\n");
    for (int i = 0; i < n; ++i) {
      const std::string shape = "shape" + std::to_string(i), m = materialName(i + 1);
      w.text("\t\t\t<node layer=\"L1\" id=\"").text(shape).text("-lib\" name=\"").text(shape).text("\">\n");
      w.text("\t\t\t\t<instance_geometry url=\"#").text(shape).text("-lib\">\n");
      w.text("\t\t\t\t\t<bind_material>\n\t\t\t\t\t\t<technique_common>\n");
      w.text("\t\t\t\t\t\t\t<instance_material symbol=\"").text(m).text("\" target=\"#").text(m).text("\"/>\n");
      w.text("\t\t\t\t\t\t</technique_common>\n\t\t\t\t\t</bind_material>\n\t\t\t\t</instance_geometry>\n\t\t\t</node>\n");
    }
    w.text("\t\t</visual_scene>\n\t</library_visual_scenes>\n");
  } else {
    w.text("\t<library_materials/>\n\t<library_effects/>\n\t<library_geometries>\n");
    writeGeometry(w, 0, 0, gVertexCount, 0, gTriangleCount, std::string());
    w.text("\t</library_geometries>\n\t<library_visual_scenes>\n");
    w.text("\t\t<visual_scene id=\"VisualSceneNode\" name=\"VisualScene\">\n\t\t\t<node id=\"node\" name=\"node\">\n");
    w.text("\t\t\t\t<instance_geometry url=\"#shape0-lib\">\n\t\t\t\t\t<bind_material>\n\t\t\t\t\t\t<technique_common/>\n");
    w.text("\t\t\t\t\t</bind_material>\n\t\t\t\t</instance_geometry>\n\t\t\t</node>\n\t\t</visual_scene>\n");
    w.text("\t</library_visual_scenes>\n");
  }
  w.text("\t<scene>\n\t\t<instance_visual_scene url=\"#VisualSceneNode\"/>\n\t</scene>\n</COLLADA>\n");
  return w.finish();
}
