// Scene-graph import: the walks over Coin's VRML97 nodes and over X3D's XML elements,
// and the shared turning of shapes into objects.
#include "formats/scene_graph.h"

#include "core/console.h"
#include "core/messages.h"
#include "core/quoted_bytes.h"
#include "formats/isolated_run.h"
#include "formats/nesting_depth.h"
#include "formats/path_utils.h"
#include "formats/placed_copies.h"
#include "formats/read_failure.h"
#include "formats/text_scan.h"
#include "formats/xml_document.h"
#include "formats/xml_walk.h"
#include "platform/deferred_load.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/VRMLnodes/SoVRMLAppearance.h>
#include <Inventor/VRMLnodes/SoVRMLCoordinate.h>
#include <Inventor/VRMLnodes/SoVRMLGeometry.h>
#include <Inventor/VRMLnodes/SoVRMLIndexedFaceSet.h>
#include <Inventor/VRMLnodes/SoVRMLMaterial.h>
#include <Inventor/VRMLnodes/SoVRMLShape.h>
#include <Inventor/errors/SoReadError.h>
#include <Inventor/nodes/SoGroup.h>
#include <Inventor/nodes/SoSeparator.h>
#include <tinyxml.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <new>
#include <set>
#include <utility>

namespace {
constexpr long long kMaxPoints = INT_MAX / 4;
}

ReadResult sceneShapesToObjects(std::vector<SceneShape>&& shapes, std::vector<StagedObject>& objects) {
  objects.clear();
  if (shapes.empty()) return readFailure(kSceneUnreadableText, "The scene holds no Shape.");
  int number = 0;
  for (SceneShape& shape : shapes) {
    ++number;
    const std::string which = "Shape " + std::to_string(number);
    if (!shape.hasGeometry) return readFailure(kSceneUnreadableText, which + " has no geometry.");
    if (!shape.isFaceSet)
      return readFailure(kSceneUnreadableText, which + " is not an IndexedFaceSet (only face sets are read).");
    if (!shape.hasCoordinate) return readFailure(kSceneUnreadableText, which + " has no Coordinate node.");
    if (shape.points.size() < 2) return readFailure(kSceneUnreadableText, which + " has fewer than 2 points.");
    const long long n = static_cast<long long>(shape.points.size());
    StagedObject object;
    std::vector<int> face;
    auto closeFace = [&]() {
      for (std::size_t k = 2; k < face.size(); ++k) object.triangles.insert(object.triangles.end(), {face[0], face[k - 1], face[k]});
      face.clear();
    };
    for (long long index : shape.coordIndex) {
      if (index < 0) {  // -1 closes a face
        closeFace();
        continue;
      }
      if (index >= n)
        return readFailure(kSceneUnreadableText, which + " refers to point " + std::to_string(index) + " of its " +
                                                     std::to_string(n) + " points.");
      face.push_back(static_cast<int>(index));
    }
    closeFace();  // a list without its final -1
    if (object.triangles.empty()) return readFailure(kSceneUnreadableText, which + " has no face of three points.");
    object.vertices = std::move(shape.points);
    object.color = shape.color;
    objects.push_back(std::move(object));
  }
  const std::string problem = checkStagedObjects(objects);
  if (!problem.empty()) {
    objects.clear();
    return readFailure(kSceneTooLittleText, problem);
  }
  return ReadResult::success();
}

// ---- VRML97 through Coin --------------------------------------------------------------

namespace {

void collectReadError(const SoError* error, void* data) {
  std::string& text = *static_cast<std::string*>(data);
  if (text.empty() && error) text = error->getDebugString().getString();
}

// The node as T when it is one, by Coin's own type of the node: a C++ cast would need the
// library's type information at the program's start, and Coin is loaded on its first use.
template <class T>
T* nodeAs(SoBase* node) {
  return node && node->isOfType(T::getClassTypeId()) ? static_cast<T*>(node) : nullptr;
}

SceneShape shapeOfVrml(SoVRMLShape* shape) {
  SceneShape out;
  if (auto* appearance = nodeAs<SoVRMLAppearance>(shape->appearance.getValue()))
    if (auto* material = nodeAs<SoVRMLMaterial>(appearance->material.getValue())) {
      const SbColor c = material->diffuseColor.getValue();
      out.color = ColorRGBA(c[0], c[1], c[2], 1.0f);
    }
  SoNode* geometry = shape->geometry.getValue();
  out.hasGeometry = geometry != nullptr;
  auto* faceSet = nodeAs<SoVRMLIndexedFaceSet>(geometry);
  if (!faceSet) return out;
  out.isFaceSet = true;
  const int indexCount = faceSet->coordIndex.getNum();
  const int32_t* indices = faceSet->coordIndex.getValues(0);
  out.coordIndex.assign(indices, indices + indexCount);
  auto* coordinate = nodeAs<SoVRMLCoordinate>(faceSet->coord.getValue());
  if (!coordinate) return out;
  out.hasCoordinate = true;
  const int pointCount = coordinate->point.getNum();
  const SbVec3f* points = coordinate->point.getValues(0);
  out.points.reserve(static_cast<std::size_t>(pointCount));
  for (int i = 0; i < pointCount; ++i) out.points.emplace_back(points[i][0], points[i][1], points[i][2]);
  return out;
}

}  // namespace

namespace {
// The points of a face set's coordinate node and the triangles its coordIndex makes; those
// of a face set or coordinate node not met before (in `met`) are added to `stored`.
PlacedCounts vrmlShapeCounts(SoVRMLShape* shape, std::set<SoNode*>& met, PlacedCounts& stored) {
  PlacedCounts counts;
  auto* faceSet = nodeAs<SoVRMLIndexedFaceSet>(shape->geometry.getValue());
  if (!faceSet) return counts;
  const int indexCount = faceSet->coordIndex.getNum();
  const int32_t* indices = faceSet->coordIndex.getValues(0);
  FaceListTriangles faces;
  for (int i = 0; i < indexCount; ++i) faces.index(indices[i]);
  counts.triangles = faces.total();
  if (met.insert(faceSet).second) stored.triangles += counts.triangles;
  if (auto* coordinate = nodeAs<SoVRMLCoordinate>(faceSet->coord.getValue())) {
    counts.points = static_cast<std::uint64_t>(std::max(0, coordinate->point.getNum()));
    if (met.insert(coordinate).second) stored.points += counts.points;
  }
  return counts;
}

// Measures the scene under root before any shape is copied: the points and triangles of
// every placement (a node used twice counts twice) and those the file stores (each face
// set and coordinate node once). Each node is measured once. A reason when a group holds
// itself or a group that holds it (a USE of a node inside its own DEF): its copies would
// never end.
std::string measureVrmlScene(SoNode* root, PlacedCounts& placed, PlacedCounts& stored) {
  std::map<SoNode*, PlacedCounts> measured;
  std::map<SoNode*, bool> onPath;
  std::set<SoNode*> met;
  struct Frame {
    SoGroup* group;
    int next;
    PlacedCounts sum;
  };
  std::vector<Frame> open;
  std::string problem;
  // The node's counts when known (a shape, a leaf, a group measured before); else it is opened.
  auto reach = [&](SoNode* node) -> const PlacedCounts* {
    const auto found = measured.find(node);
    if (found != measured.end()) return &found->second;
    if (onPath[node]) {
      const SbName name = node->getName();
      problem = nodeUsesItselfReason(
          (name.getLength() > 0 ? "\"" + quotedBytes(name.getString()) + "\" " : std::string()) + "(a " +
              node->getTypeId().getName().getString() + " node)",
          "a USE");
      return nullptr;
    }
    if (auto* shape = nodeAs<SoVRMLShape>(node)) return &(measured[node] = vrmlShapeCounts(shape, met, stored));
    auto* group = nodeAs<SoGroup>(node);
    if (!group) return &(measured[node] = PlacedCounts{});
    onPath[node] = true;
    open.push_back({group, 0, {}});
    return nullptr;
  };
  if (const PlacedCounts* counts = reach(root)) placed = *counts;
  while (!open.empty() && problem.empty()) {
    Frame& top = open.back();
    if (top.next >= top.group->getNumChildren()) {
      const Frame done = top;
      open.pop_back();
      onPath[done.group] = false;
      measured[done.group] = done.sum;
      if (open.empty()) placed = done.sum;
      else open.back().sum += done.sum;
      continue;
    }
    SoNode* child = top.group->getChild(top.next++);
    if (!child) continue;
    if (const PlacedCounts* counts = reach(child)) open.back().sum += *counts;
  }
  return problem;
}

// The parse and walk as the child process runs them. The scene is measured first against
// `room`, the memory the program may still take; *conclusive is set when the scene is
// refused for a cycle or for its copies.
ReadResult parseVrmlShapes(const char* path, std::vector<SceneShape>& shapes, std::uint64_t room, bool& conclusive) {
  conclusive = false;
  shapes.clear();
  SoDB::init();
  std::string parseError;
  SoReadError::setHandlerCallback(collectReadError, &parseError);
  SoInput input;
  if (!path || !input.openFile(path, TRUE)) {
    SoReadError::setHandlerCallback(nullptr, nullptr);
    return readFailure(kSceneUnreadableText, "The file cannot be opened.");
  }
  SoSeparator* root = SoDB::readAll(&input);
  SoReadError::setHandlerCallback(nullptr, nullptr);
  if (!root) return readFailure(kSceneUnreadableText, parseError.empty() ? "The scene cannot be parsed." : parseError);
  root->ref();
  {
    PlacedCounts placed, stored;
    const std::string cycle = measureVrmlScene(root, placed, stored);
    ReadResult refused = cycle.empty() ? placedCopiesRefusal(placed, stored, kSceneUnreadableText, room)
                                       : readFailure(kSceneUnreadableText, cycle);
    if (!refused) {
      root->unref();
      conclusive = true;
      return refused;
    }
  }
  // Depth first in document order, without recursion (deep files stay safe); a node
  // used twice (DEF/USE) is met at each place it is used.
  std::vector<SoNode*> pending{root};
  long long visited = 0;
  bool tooLarge = false;
  while (!pending.empty()) {
    SoNode* node = pending.back();
    pending.pop_back();
    if (++visited > 50'000'000) {
      tooLarge = true;
      break;
    }
    if (auto* shape = nodeAs<SoVRMLShape>(node)) {
      shapes.push_back(shapeOfVrml(shape));
      continue;
    }
    if (auto* group = nodeAs<SoGroup>(node))
      for (int i = group->getNumChildren() - 1; i >= 0; --i) pending.push_back(group->getChild(i));
  }
  root->unref();
  if (tooLarge) {
    shapes.clear();
    return readFailure(kSceneUnreadableText, "The scene uses its nodes more often than the program can walk.");
  }
  return ReadResult::success();
}
}  // namespace

ReadResult readVrmlSceneShapes(const char* path, std::vector<SceneShape>& shapes, bool* conclusive) {
  shapes.clear();
  if (conclusive) *conclusive = false;
  // The parser would read a number beyond the float range as something else; the file is
  // refused with its line, as the other readers refuse it. It reads each node within its
  // parent's reading: a file nested deeper than any model would end it on its stack (a
  // gzip-compressed file is measured unpacked, as the parser unpacks it).
  {
    ByteBuffer bytes;
    if (path && readFileBytes(path, bytes)) {
      const std::string tooDeep = vrmlFileNestingProblem(bytes.data(), bytes.size() - 1);
      if (!tooDeep.empty()) return readFailure(kSceneUnreadableText, tooDeep);
      const std::string tooLarge = firstNumberBeyondFloatRange(bytes.data(), bytes.data() + bytes.size() - 1);
      if (!tooLarge.empty()) return readFailure(kSceneUnreadableText, tooLarge);
    }
  }
  // Coin parses in a child process: a parser crash on a damaged file refuses the file.
  platform::loadDeferredLibraryOf(&SoDB::init);  // the child finds Coin loaded
  const std::uint64_t room = placedMemoryRoom();
  const IsolatedOutcome outcome = runIsolated([path, room](IsolatedChannel& channel) {
    std::vector<SceneShape> found;
    ReadResult read;
    bool refusedForGood = false;
    try {
      read = parseVrmlShapes(path, found, room, refusedForGood);
    } catch (const std::exception& e) {
      read = readFailure(kSceneUnreadableText, e.what());
      found.clear();
    }
    ByteWriter out;
    out.value<char>(read.ok ? 1 : refusedForGood ? 2 : 0);
    out.text(read.message);
    out.value<std::uint64_t>(found.size());
    for (const SceneShape& shape : found) {
      out.value<char>(static_cast<char>(shape.hasGeometry | shape.isFaceSet << 1 | shape.hasCoordinate << 2));
      out.array(shape.coordIndex);
      out.array(shape.points);
      out.value(shape.color);
    }
    channel.result(out.bytes);
  });
  if (!outcome.ok) {
    if (conclusive) *conclusive = outcome.pastLimit;
    return readFailure(kSceneUnreadableText, outcome.failure);
  }
  ByteReader in(outcome.bytes);
  const char status = in.value<char>();
  const bool ok = status == 1;
  const std::string message = in.text();
  const std::uint64_t count = in.value<std::uint64_t>();
  for (std::uint64_t i = 0; in.ok() && i < count; ++i) {
    SceneShape shape;
    const char flags = in.value<char>();
    shape.hasGeometry = flags & 1;
    shape.isFaceSet = flags & 2;
    shape.hasCoordinate = flags & 4;
    shape.coordIndex = in.array<long long>();
    shape.points = in.array<Vector3f>();
    shape.color = in.value<ColorRGBA>();
    shapes.push_back(std::move(shape));
  }
  if (!in.ok()) {
    shapes.clear();
    return readFailure(kSceneUnreadableText, "The scene parser's result was incomplete.");
  }
  if (!ok) {
    shapes.clear();
    if (conclusive) *conclusive = status == 2;
    return ReadResult::failure(message);
  }
  return ReadResult::success();
}

// ---- X3D (XML) ----------------------------------------------------------------------

namespace {

class X3dWalk {
 public:
  std::vector<SceneShape>& shapes;
  std::map<const TiXmlElement*, const TiXmlElement*> named;  // each USE element and the element it names
  long long visited = 0;
  std::string problem;
  bool cycle = false;  // the problem is a node that uses itself

  explicit X3dWalk(std::vector<SceneShape>& out) : shapes(out) {}

  // Binds every USE, in document order, to the DEF of that name met last before it (the
  // children of a USE element stand for nothing and are passed over). A USE that names no
  // such DEF, or names its own element or one that holds it, is the problem: the copies
  // of such a node would never end.
  void bind(const TiXmlElement* root) {
    std::map<std::string, const TiXmlElement*> defined;
    std::map<const TiXmlElement*, bool> onPath;
    // The element's DEF is remembered, its USE bound; the element is walked unless a USE.
    const auto enter = [&](const TiXmlElement* e) -> const TiXmlElement* {
      if (const char* def = e->Attribute("DEF")) defined[def] = e;
      const char* use = e->Attribute("USE");
      if (!use) {
        onPath[e] = true;
        return e;
      }
      const auto found = defined.find(use);
      if (found == defined.end()) {
        problem = "USE \"" + quotedBytes(use) + "\" names no node defined before it.";
      } else if (found->second == e || onPath[found->second]) {
        cycle = true;
        problem = nodeUsesItselfReason("\"" + quotedBytes(use) + "\" (the <" + found->second->ValueStr() +
                                           "> on line " + std::to_string(found->second->Row()) + ")",
                                       "the USE on line " + std::to_string(e->Row()));
      } else {
        named[e] = found->second;
      }
      return nullptr;
    };
    if (!enter(root)) return;
    walkElementPath(
        root, enter, [&](const TiXmlElement* e) { onPath[e] = false; }, [&] { return !problem.empty(); });
  }

  // The element a USE names, or the element itself.
  const TiXmlElement* resolve(const TiXmlElement* e) {
    if (!e || !e->Attribute("USE")) return e;
    const auto found = named.find(e);
    return found == named.end() ? nullptr : found->second;
  }

  // The points of a Coordinate's list and the triangles its coordIndex makes, counted
  // from the words without reading the numbers; those of a face set or Coordinate not met
  // before (in `met`) are added to `stored`.
  PlacedCounts shapeCounts(const TiXmlElement* e, std::set<const TiXmlElement*>& met, PlacedCounts& stored) {
    PlacedCounts counts;
    const TiXmlElement* geometry = nullptr;
    for (const TiXmlElement* c = e->FirstChildElement(); c && !geometry; c = c->NextSiblingElement()) {
      const TiXmlElement* r = resolve(c);
      if (r && isGeometryName(r->ValueStr())) geometry = r;
    }
    if (!geometry || geometry->ValueStr() != "IndexedFaceSet") return counts;
    FaceListTriangles faces;
    eachWord(geometry->Attribute("coordIndex"), [&](const char* word) { faces.index(word[0] == '-' ? -1 : 0); });
    counts.triangles = faces.total();
    if (met.insert(geometry).second) stored.triangles += counts.triangles;
    if (const TiXmlElement* coordinate = child(geometry, "Coordinate")) {
      std::uint64_t words = 0;
      eachWord(coordinate->Attribute("point"), [&](const char*) { ++words; });
      counts.points = words / 3;
      if (met.insert(coordinate).second) stored.points += counts.points;
    }
    return counts;
  }

  template <class Each>
  static void eachWord(const char* text, Each each) {
    if (!text) return;
    const auto blank = [](char c) { return c == ',' || isSpaceChar(c); };
    for (const char* p = text; *p;) {
      while (*p && blank(*p)) ++p;
      if (!*p) break;
      each(p);
      while (*p && !blank(*p)) ++p;
    }
  }

  // The points and triangles the walk would make from root, every USE counted where it
  // stands, and those the file stores (each face set and Coordinate once); each element
  // is measured once.
  void measure(const TiXmlElement* root, PlacedCounts& placed, PlacedCounts& stored) {
    std::map<const TiXmlElement*, PlacedCounts> measured;
    std::set<const TiXmlElement*> met;
    struct Frame {
      const TiXmlElement* element;
      const TiXmlElement* next;
      PlacedCounts sum;
    };
    std::vector<Frame> open;
    // The element's counts when known (a Shape is measured at once); else it is opened.
    auto reach = [&](const TiXmlElement* e) -> const PlacedCounts* {
      const auto found = measured.find(e);
      if (found != measured.end()) return &found->second;
      if (e->ValueStr() == "Shape") return &(measured[e] = shapeCounts(e, met, stored));
      open.push_back({e, e->FirstChildElement(), {}});
      return nullptr;
    };
    if (const PlacedCounts* counts = reach(root)) placed = *counts;
    while (!open.empty()) {
      const TiXmlElement* c = open.back().next;
      if (!c) {
        const Frame done = open.back();
        open.pop_back();
        measured[done.element] = done.sum;
        if (open.empty()) placed = done.sum;
        else open.back().sum += done.sum;
        continue;
      }
      open.back().next = c->NextSiblingElement();
      const TiXmlElement* r = resolve(c);
      if (!r) continue;
      if (const PlacedCounts* counts = reach(r)) open.back().sum += *counts;
    }
  }

  // The first child element of a given name (after USE resolution).
  const TiXmlElement* child(const TiXmlElement* parent, const char* name) {
    for (const TiXmlElement* c = parent->FirstChildElement(); c; c = c->NextSiblingElement()) {
      const TiXmlElement* r = resolve(c);
      if (r && r->ValueStr() == name) return r;
    }
    return nullptr;
  }

  // The line of the file that holds byte `at` of the element's attribute `name` (whose
  // value is `value`).
  static long long attributeLine(const TiXmlElement* e, const char* name, const char* value, std::size_t at) {
    long long row = e->Row();
    for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next())
      if (std::strcmp(a->Name(), name) == 0) row = a->Row();
    return row + std::count(value, value + at, '\n');
  }

  static bool isGeometryName(const std::string& name) {
    return name != "Appearance" && name.compare(0, 8, "Metadata") != 0 && name != "IS";
  }

  // The words of an attribute (blanks or commas between them) as numbers; false at the
  // first word that is not one (given in *refused, and where it begins in *refusedAt).
  template <class T, class Parse>
  static bool readWords(const char* text, std::vector<T>& out, Parse parse, std::string* refused = nullptr,
                        std::size_t* refusedAt = nullptr) {
    out.clear();
    if (!text) return true;
    std::string words(text);
    for (char& c : words)
      if (c == ',') c = ' ';
    const char* p = words.c_str();
    while (*p) {
      while (*p && isSpaceChar(*p)) ++p;
      const char* start = p;
      while (*p && !isSpaceChar(*p)) ++p;
      if (p == start) break;
      T v{};
      if (!parse(std::string_view(start, static_cast<std::size_t>(p - start)), v)) {
        if (refused) refused->assign(start, static_cast<std::size_t>(p - start));
        if (refusedAt) *refusedAt = static_cast<std::size_t>(start - words.c_str());
        return false;
      }
      out.push_back(v);
      if (out.size() > static_cast<std::size_t>(3 * kMaxPoints)) return false;
    }
    return true;
  }
  static bool readNumbers(const char* text, std::vector<float>& out, std::string* refused = nullptr,
                          std::size_t* refusedAt = nullptr) {
    return readWords(
        text, out, [](std::string_view w, float& v) { return parseFloatWord(w, v); }, refused, refusedAt);
  }
  static bool readIndices(const char* text, std::vector<long long>& out) {
    return readWords(text, out, [](std::string_view w, long long& v) { return parseIntWord(w, v); });
  }

  void shape(const TiXmlElement* e) {
    SceneShape out;
    if (const TiXmlElement* appearance = child(e, "Appearance"))
      if (const TiXmlElement* material = child(appearance, "Material")) {
        std::vector<float> c;
        if (!readNumbers(material->Attribute("diffuseColor"), c) || (!c.empty() && c.size() < 3)) {
          if (problem.empty()) problem = "A Material's diffuseColor is not three numbers.";
        }
        out.color = c.size() >= 3 ? ColorRGBA(c[0], c[1], c[2], 1.0f) : ColorRGBA(0.8f, 0.8f, 0.8f, 1.0f);
      }
    const TiXmlElement* geometry = nullptr;
    for (const TiXmlElement* c = e->FirstChildElement(); c && !geometry; c = c->NextSiblingElement()) {
      const TiXmlElement* r = resolve(c);
      if (r && isGeometryName(r->ValueStr())) geometry = r;
    }
    out.hasGeometry = geometry != nullptr;
    if (geometry && geometry->ValueStr() == "IndexedFaceSet") {
      out.isFaceSet = true;
      if (!readIndices(geometry->Attribute("coordIndex"), out.coordIndex)) {
        if (problem.empty()) problem = "A coordIndex holds a word that is not a whole number.";
      }
      std::vector<float> values;
      if (const TiXmlElement* coordinate = child(geometry, "Coordinate")) {
        out.hasCoordinate = true;
        std::string refused;
        std::size_t refusedAt = 0;
        const char* list = coordinate->Attribute("point");
        if (!readNumbers(list, values, &refused, &refusedAt) || values.size() % 3 != 0) {
          if (problem.empty())
            problem = isBeyondFloatRange(refused)
                          ? "Line " + std::to_string(attributeLine(coordinate, "point", list, refusedAt)) + ": " +
                                floatWordProblem(refused) + "."
                          : std::string("A Coordinate's point list is not a list of triples.");
        }
        for (std::size_t i = 0; i + 2 < values.size(); i += 3) {
          const Vector3f p(values[i], values[i + 1], values[i + 2]);
          if (!isFiniteVertex(p) && problem.empty()) {
            const char* word = list ? firstNonFiniteNumberWord(list, list + std::strlen(list)) : nullptr;
            problem = word ? nonFiniteLineReason(
                                 attributeLine(coordinate, "point", list, static_cast<std::size_t>(word - list)))
                           : std::string("A point is not a finite number.");
          }
          out.points.push_back(p);
        }
      }
    }
    shapes.push_back(std::move(out));
  }

  void walk(const TiXmlElement* root) {
    // Depth first in document order without recursion; a USE of a group walks the
    // group's children again at the place of the USE.
    std::vector<const TiXmlElement*> pending{root};
    while (!pending.empty() && problem.empty()) {
      const TiXmlElement* e = resolve(pending.back());
      pending.pop_back();
      if (!e) continue;
      if (++visited > 50'000'000) {
        problem = "The scene uses its nodes more often than the program can walk.";
        break;
      }
      if (e->ValueStr() == "Shape") {
        shape(e);
        continue;
      }
      std::vector<const TiXmlElement*> children;
      for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) children.push_back(c);
      pending.insert(pending.end(), children.rbegin(), children.rend());
    }
  }
};

}  // namespace

ReadResult readX3dSceneShapes(const char* path, std::vector<SceneShape>& shapes, bool* conclusive) {
  shapes.clear();
  if (conclusive) *conclusive = false;
  TiXmlDocument document;
  std::string xmlError;
  if (!loadXmlDocument(document, path, &xmlError))
    return readFailure(kSceneUnreadableText, "The XML cannot be read: " + xmlError);
  const TiXmlElement* root = document.RootElement();
  if (!root || root->ValueStr() != "X3D") return readFailure(kSceneUnreadableText, "The document is not an X3D scene.");
  X3dWalk walk(shapes);
  walk.bind(root);
  if (!walk.problem.empty()) {
    if (conclusive) *conclusive = walk.cycle;
    return readFailure(kSceneUnreadableText, walk.problem);
  }
  PlacedCounts placed, stored;
  walk.measure(root, placed, stored);
  if (ReadResult copies = placedCopiesRefusal(placed, stored, kSceneUnreadableText); !copies) {
    if (conclusive) *conclusive = true;
    return copies;
  }
  walk.walk(root);
  if (!walk.problem.empty()) {
    shapes.clear();
    return readFailure(kSceneUnreadableText, walk.problem);
  }
  return ReadResult::success();
}

// ---- Both ---------------------------------------------------------------------------

ReadResult readSceneGraphObjects(const char* path, std::vector<StagedObject>& objects, bool* conclusive) {
  objects.clear();
  if (conclusive) *conclusive = false;
  try {
    std::vector<SceneShape> shapes;
    const bool x3d = path && hasExtension(path, "x3d");
    ReadResult read =
        x3d ? readX3dSceneShapes(path, shapes, conclusive) : readVrmlSceneShapes(path, shapes, conclusive);
    if (!read) return read;
    consoleLine("Number of Total Objects = %d", static_cast<int>(shapes.size()));
    return sceneShapesToObjects(std::move(shapes), objects);
  } catch (const std::bad_alloc&) {
    objects.clear();
    return readFailure(kAllocErrorText, "There is not enough memory to hold the scene.");
  } catch (const std::exception& e) {
    objects.clear();
    return readFailure(kSceneUnreadableText, e.what());
  }
}

ReadResult loadSceneGraphFile(const char* path, bool* conclusive) {
  beginProgress();
  std::vector<StagedObject> objects;
  ReadResult read = readSceneGraphObjects(path, objects, conclusive);
  if (read) read = installStagedObjects(std::move(objects), ObjectUvs::Release);
  endProgress();
  return read;
}

ReadResult readSceneGraphObjectList(const char* path, bool* conclusive) {
  std::vector<StagedObject> objects;
  ReadResult read = readSceneGraphObjects(path, objects, conclusive);
  if (!read) return read;
  if (!stageObjectList(std::move(objects))) return ReadResult::failure(kAllocErrorText);
  return read;
}
