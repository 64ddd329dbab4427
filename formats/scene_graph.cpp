// Scene-graph import: the walks over Coin's VRML97 nodes and over X3D's XML elements,
// and the shared turning of shapes into objects.
#include "formats/scene_graph.h"

#include "core/console.h"
#include "core/file_refusals.h"
#include "core/messages.h"
#include "core/progress.h"
#include "core/quoted_bytes.h"
#include "core/isolated_run.h"
#include "formats/nesting_depth.h"
#include "formats/path_utils.h"
#include "formats/placed_copies.h"
#include "formats/read_failure.h"
#include "formats/text_scan.h"
#include "formats/unpacked_text.h"
#include "formats/vrml_expansion.h"
#include "formats/xml_document.h"
#include "formats/xml_walk.h"
#include "platform/deferred_load.h"
#include "platform/file_reads.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/VRMLnodes/SoVRMLAppearance.h>
#include <Inventor/VRMLnodes/SoVRMLAudioClip.h>
#include <Inventor/VRMLnodes/SoVRMLCoordinate.h>
#include <Inventor/VRMLnodes/SoVRMLGeometry.h>
#include <Inventor/VRMLnodes/SoVRMLImageTexture.h>
#include <Inventor/VRMLnodes/SoVRMLIndexedFaceSet.h>
#include <Inventor/VRMLnodes/SoVRMLInline.h>
#include <Inventor/VRMLnodes/SoVRMLMaterial.h>
#include <Inventor/VRMLnodes/SoVRMLMovieTexture.h>
#include <Inventor/VRMLnodes/SoVRMLShape.h>
#include <Inventor/errors/SoReadError.h>
#include <Inventor/misc/SoProto.h>
#include <Inventor/misc/SoProtoInstance.h>
#include <Inventor/nodes/SoGroup.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShape.h>
#include <tinyxml.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace {
constexpr long long kMaxPoints = INT_MAX / 4;
// Coin's switch that keeps it from searching for a plug-in library for an unknown node type.
constexpr const char* kNoPluginSearchVariable = "COIN_NO_SOTYPE_DYNLOAD";
// The nodes a walk of the scene may visit, its copies counted: a scene that needs more is
// refused for good (the readers after the scene graph in a row take no copies, and would
// show another model).
constexpr std::uint64_t kMaxWalkVisits = 50'000'000;
constexpr const char* kWalkTooLongText = "The scene uses its nodes more often than the program can walk.";
}  // namespace

namespace {
// The shape's object: its points and its faces fanned into triangles; a reason naming it
// `which` when it cannot be one.
std::string shapeObject(SceneShape& shape, const std::string& which, StagedObject& object) {
  if (!shape.hasGeometry) return which + " has no geometry.";
  if (!shape.isFaceSet) return which + " is not an IndexedFaceSet (only face sets are read).";
  if (!shape.hasCoordinate) return which + " has no Coordinate node.";
  // The Coordinate's own count names the points (the shape may keep only those it uses).
  const long long n = static_cast<long long>(std::max<std::uint64_t>(shape.listPoints, shape.points.size()));
  const long long kept = static_cast<long long>(shape.points.size());
  if (n < 2) return which + " has fewer than 2 points.";
  std::vector<int> face;
  auto closeFace = [&]() {
    for (std::size_t k = 2; k < face.size(); ++k)
      object.triangles.insert(object.triangles.end(), {face[0], face[k - 1], face[k]});
    face.clear();
  };
  for (long long index : shape.coordIndex) {
    if (index < 0) {  // -1 closes a face
      closeFace();
      continue;
    }
    if (index >= n || index >= kept)
      return which + " refers to point " + std::to_string(index) + " of its " + std::to_string(n) + " points.";
    face.push_back(static_cast<int>(index));
  }
  closeFace();  // a list without its final -1
  if (object.triangles.empty()) return which + " has no face of three points.";
  object.vertices = std::move(shape.points);
  object.color = shape.color;
  return std::string();
}
}  // namespace

ReadResult sceneShapesToObjects(PlacedShapes&& scene, std::vector<StagedObject>& objects) {
  objects.clear();
  if (scene.placements.empty())
    return readFailure(kSceneUnreadableText,
                       "The scene holds no Shape." + (scene.leftOut.empty() ? "" : " " + scene.leftOut));
  // Each shape becomes an object at its first placement; its last placement takes it.
  std::vector<StagedObject> made(scene.shapes.size());
  std::vector<std::size_t> usesLeft(scene.shapes.size(), 0);
  std::vector<char> done(scene.shapes.size(), 0);
  for (const std::uint32_t shape : scene.placements) ++usesLeft[shape];
  objects.reserve(scene.placements.size());
  std::size_t number = 0;
  for (const std::uint32_t shape : scene.placements) {
    ++number;
    if (!done[shape]) {
      const std::string problem = shapeObject(scene.shapes[shape], "Shape " + std::to_string(number), made[shape]);
      if (!problem.empty()) {
        objects.clear();
        return readFailure(kSceneUnreadableText, problem);
      }
      done[shape] = 1;
      scene.shapes[shape] = SceneShape();
    }
    if (--usesLeft[shape] == 0)
      objects.push_back(std::move(made[shape]));
    else
      objects.push_back(made[shape]);
  }
  const std::string problem = checkStagedObjects(objects);
  if (!problem.empty()) {
    objects.clear();
    return readFailure(kSceneTooLittleText, problem);
  }
  return ReadResult::success(scene.leftOut);
}

void OtherKindShapes::add(const std::string& name, const std::string& kind, const std::string& wanted,
                          const std::string& where) {
  if (count++ > 0) return;
  const auto article = [](const std::string& word) {
    return !word.empty() && std::strchr("AEIOU", word[0]) ? "an " : "a ";
  };
  first = (name.empty() ? std::string() : "\"" + quotedBytes(name) + "\", ") + article(kind) + kind + " node" +
          (name.empty() ? "" : ",") + " where " + article(wanted) + wanted + " belongs" + where;
}

std::string OtherKindShapes::note() const {
  if (count == 0) return std::string();
  if (count == 1) return "1 Shape was left out: it uses " + first + ".";
  return withThousands(count) +
         " Shapes were left out: each uses a node of another kind where its geometry or its Coordinate belongs (the "
         "first uses " +
         first + ").";
}

namespace {
// Adds a note to the notes before it (a space between).
void addNote(std::string& notes, const std::string& note) {
  if (!note.empty()) notes += (notes.empty() ? "" : " ") + note;
}
}  // namespace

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

// The shape as parsed; with `keepUsed`, its points are those its indices use.
SceneShape shapeOfVrml(SoVRMLShape* shape, bool keepUsed) {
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
  const int pointCount = std::max(0, coordinate->point.getNum());
  const SbVec3f* points = coordinate->point.getValues(0);
  out.listPoints = static_cast<std::uint64_t>(pointCount);
  if (keepUsed) {
    const std::vector<std::uint32_t> places = keepUsedPoints(out.coordIndex, static_cast<std::size_t>(pointCount));
    out.points.reserve(places.size());
    for (const std::uint32_t p : places) out.points.emplace_back(points[p][0], points[p][1], points[p][2]);
    return out;
  }
  out.points.reserve(static_cast<std::size_t>(pointCount));
  for (int i = 0; i < pointCount; ++i) out.points.emplace_back(points[i][0], points[i][1], points[i][2]);
  return out;
}

}  // namespace

namespace {
// "3 Inlines were left out: the files they name <why>." (<whyOfOne> after "the file it
// names" for one); empty for none.
std::string inlinesLeftOutNote(std::uint64_t inlines, const char* whyOfOne, const char* why) {
  if (inlines == 0) return std::string();
  return withThousands(inlines) +
         (inlines == 1 ? std::string(" Inline was left out: the file it names ") + whyOfOne
                       : std::string(" Inlines were left out: the files they name ") + why) +
         ".";
}

// "3 Inlines were left out: the files they name are pipes, not files." (`what` is "Inline"
// or "EXTERNPROTO"); empty for none.
std::string leftOutNote(const char* what, std::uint64_t count, LeftOut why) {
  if (count == 0) return std::string();
  static const struct {
    LeftOut why;
    const char *one, *many;
  } kReasons[] = {
      {LeftOut::Missing, "cannot be found", "cannot be found"},
      {LeftOut::NotVrml2, "is not a VRML 2.0 file", "are not VRML 2.0 files"},
      {LeftOut::Pipe, "is a pipe, not a file", "are pipes, not files"},
      {LeftOut::Socket, "is a socket, not a file", "are sockets, not files"},
      {LeftOut::Device, "is a device, not a file", "are devices, not files"},
      {LeftOut::Folder, "is a folder, not a file", "are folders, not files"},
      {LeftOut::Unreadable, "cannot be read", "cannot be read"},
      {LeftOut::Damaged, "is compressed, and its data is damaged or cut short",
       "are compressed, and their data is damaged or cut short"},
      {LeftOut::CompressedTwice, "is compressed twice, which is not read", "are compressed twice, which is not read"},
      {LeftOut::HoldsItself, "is the file that writes it", "are the files that write them"},
      {LeftOut::NoSuchProto, "does not define the PROTO", "do not define the PROTOs"},
      {LeftOut::WideIndex, "has a coordIndex beyond the int range, past any point list",
       "have coordIndex numbers beyond the int range, past any point list"},
      {LeftOut::Changed, "changed after it was measured", "changed after they were measured"},
  };
  const char *one = "cannot be read", *many = "cannot be read";
  for (const auto& r : kReasons)
    if (r.why == why) {
      one = r.one;
      many = r.many;
    }
  return withThousands(count) +
         (count == 1 ? std::string(" ") + what + " was left out: the file it names " + one
                     : std::string(" ") + what + "s were left out: the files they name " + many) +
         ".";
}

// The triangles a parsed coordIndex makes, as sceneShapesToObjects makes them.
std::uint64_t faceListTriangles(const std::vector<long long>& coordIndex) {
  FaceListTriangles faces;
  for (const long long i : coordIndex) faces.index(i);
  return faces.total();
}

// What the walk needs of a scene's shapes, whatever the format: each Shape is counted
// once, at its first placement, from its face set's indices and its point list's length
// alone (a face set or point list that many Shapes share is counted once); its arrays are
// made only once the whole scene is measured and within the limits, each Shape's once.
// The points and triangles the file stores are counted once for each face set and
// coordinate list (`stored`). A point list that more than one Shape uses (a scan's
// groups of faces over one list of points, or one face set used again in many Shapes) is
// not copied whole into each of them: each keeps, and is counted for, the points its face
// set uses.
template <class Key>
struct ParsedShapes {
  PlacedShapes& scene;
  std::unordered_map<Key, PlacedCounts> counts;                      // each Shape counted
  std::unordered_map<Key, std::uint32_t> index;                      // each Shape parsed, its place in scene.shapes
  std::unordered_map<const void*, std::uint64_t> triangles, points;  // by face set and point list
  std::unordered_map<const void*, std::uint64_t> usedPoints;         // by face set, of a shared list
  std::unordered_map<const void*, const void*> firstUser;            // by point list, a Shape using it
  std::unordered_set<const void*> sharedLists;                       // point lists of many Shapes
  PlacedCounts stored;

  explicit ParsedShapes(PlacedShapes& out) : scene(out) {}

  // Notes that the Shape `shape`, whose face set is `geometry`, uses the point list
  // `coordinate` (either may be null). A list that two Shapes use is shared, whether
  // through one face set (a face set used again) or through two.
  void uses(const void* shape, const void* geometry, const void* coordinate) {
    if (!geometry || !coordinate) return;
    const auto [at, added] = firstUser.emplace(coordinate, shape);
    if (!added && at->second != shape) sharedLists.insert(coordinate);
  }
  bool shared(const void* coordinate) const { return coordinate && sharedLists.count(coordinate) > 0; }

  // The shape's counts. Its face set and point list (null when it has none) are named by
  // parts(geometry, coordinate); faceTriangles(geometry) and listPoints(coordinate) count
  // them, each once, and usedBy(geometry, listed) the points a face set uses of a shared
  // list of `listed` points.
  template <class Parts, class FaceTriangles, class ListPoints, class UsedBy>
  PlacedCounts counted(Key shape, Parts parts, FaceTriangles faceTriangles, ListPoints listPoints, UsedBy usedBy) {
    const auto found = counts.find(shape);
    if (found != counts.end()) return found->second;
    const void *geometry = nullptr, *coordinate = nullptr;
    parts(geometry, coordinate);
    PlacedCounts c{0, 0, 1};
    if (geometry) {
      const auto [at, added] = triangles.emplace(geometry, 0);
      if (added) stored.triangles += at->second = faceTriangles(geometry);
      c.triangles = at->second;
    }
    if (coordinate) {
      const auto [at, added] = points.emplace(coordinate, 0);
      if (added) stored.points += at->second = listPoints(coordinate);
      c.points = at->second;
      if (shared(coordinate)) {
        const auto [used, first] = usedPoints.emplace(geometry, 0);
        if (first) used->second = usedBy(geometry, at->second);
        c.points = used->second;
      }
    }
    ++stored.placements;
    return counts[shape] = c;
  }

  // The shape's place in scene.shapes, parse() making it there on its first placement.
  template <class Parse>
  std::uint32_t parsed(Key shape, Parse parse) {
    const auto found = index.find(shape);
    if (found != index.end()) return found->second;
    const auto at = static_cast<std::uint32_t>(scene.shapes.size());
    scene.shapes.push_back(parse());
    index.emplace(shape, at);
    return at;
  }
};

// Finds the point lists that more than one face set uses, each node under root visited
// once: graph.shapeParts(node, geometry, coordinate) tells a Shape's face set and point list.
template <class Graph>
void findSharedPointLists(Graph& graph, typename Graph::Node root) {
  using Node = typename Graph::Node;
  std::unordered_set<Node> seen{root};
  std::vector<Node> pending{root};
  std::vector<std::pair<Node, typename Graph::Reference>> held;
  while (!pending.empty()) {
    const Node node = pending.back();
    pending.pop_back();
    const void *geometry = nullptr, *coordinate = nullptr;
    if (graph.shapeParts(node, geometry, coordinate)) {
      graph.parsed.uses(node, geometry, coordinate);
      continue;
    }
    held.clear();
    graph.children(node, held);
    for (const auto& child : held)
      if (seen.insert(child.first).second) pending.push_back(child.first);
  }
}

// The type of a VRML node as the file writes it: the library names its VRML97 node classes
// after the file's words with "VRML" before them (a file's Group is a VRMLGroup).
std::string vrmlNodeTypeName(const SoNode* node) {
  std::string type = node->getTypeId().getName().getString();
  if ((node->getNodeType() & SoNode::VRML2) && type.compare(0, 4, "VRML") == 0 && type.size() > 4) type.erase(0, 4);
  return type;
}

// The node of another kind in a Shape's geometry, when that is not a geometry node, or in
// its face set's coord, when that is not a Coordinate (the parser takes any node in those
// fields: a `geometry USE` of a Coordinate or a Shape, a `coord USE` of a Color), with the
// part it stands for in *wanted; null when the Shape's parts are of their kinds.
SoNode* vrmlOtherKind(SoVRMLShape* shape, const char*& wanted) {
  SoNode* geometry = shape->geometry.getValue();
  if (geometry && !nodeAs<SoShape>(geometry)) {
    wanted = "geometry";
    return geometry;
  }
  if (auto* faceSet = nodeAs<SoVRMLIndexedFaceSet>(geometry)) {
    SoNode* coordinate = faceSet->coord.getValue();
    if (coordinate && !nodeAs<SoVRMLCoordinate>(coordinate)) {
      wanted = "Coordinate";
      return coordinate;
    }
  }
  return nullptr;
}

// The Shapes left out because their geometry is a geometry node other than a face set (a
// Box, a Sphere, an ElevationGrid, an IndexedLineSet, a PointSet: only face sets are read),
// each counted once, by the kind of its geometry in the order met.
struct GeometryKindShapes {
  std::vector<std::pair<std::string, std::uint64_t>> kinds;
  std::string firstName;  // the first Shape's name, when it has one
  std::uint64_t count = 0;

  void add(const SoNode* shape, const SoNode* geometry) {
    if (count++ == 0) firstName = shape->getName().getString();
    const std::string kind = vrmlNodeTypeName(geometry);
    const auto known = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == kind; });
    if (known != kinds.end())
      ++known->second;
    else
      kinds.emplace_back(kind, 1);
  }

  // "1 Shape was left out: its geometry is a Box node, not an IndexedFaceSet (only face sets
  // are read).", or for more their kinds counted; empty for none.
  std::string note() const {
    if (count == 0) return std::string();
    const auto article = [](const std::string& word) {
      return !word.empty() && std::strchr("AEIOU", word[0]) ? "an " : "a ";
    };
    if (count == 1) {
      const std::string& kind = kinds.front().first;
      return "1 Shape was left out: " +
             (firstName.empty() ? std::string("its geometry")
                                : "the geometry of \"" + quotedBytes(firstName) + "\"") +
             " is " + article(kind) + kind + " node, not an IndexedFaceSet (only face sets are read).";
    }
    std::string list;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      list += i == 0 ? "" : i + 1 == kinds.size() ? " and " : ", ";
      list += withThousands(kinds[i].second) + " " + kinds[i].first + (kinds[i].second == 1 ? " node" : " nodes");
    }
    return withThousands(count) +
           " Shapes were left out: their geometry is not an IndexedFaceSet (only face sets are read): " + list + ".";
  }
};

// The files the measure chose for a scene's Inlines and EXTERNPROTOs as the parse reads
// them (vrmlExpansionProblem's plan) and no other, each read once, as it was measured (a
// plain file the same file on the disk, a compressed one's text the one measured), and
// never by the parser's own search of its folders. Coin calls `fetch` for each Inline as
// it reads it: the file it is reading then is noted (the file that wrote the Inline's
// URLs, or whose PROTO instance copied it), and the walk reads the chosen file when it
// reaches the Inline. An EXTERNPROTO takes its PROTO from the chosen file; one that has
// none is read as an empty PROTO of its interface, and counted in `externsLeftOut`.
struct PlanReading {
  const InlinePlan& plan;
  std::string current;                                     // the file the parser reads
  std::unordered_map<const SoNode*, std::string> fetched;  // each Inline Coin met: the file it read then
  std::map<std::string, SoSeparator*> scenes;              // each file read, its scene (null: none)
  std::vector<SoSeparator*> standIns;                      // the empty PROTOs read
  std::unordered_set<const SoProto*> standInProtos;        // ... and their PROTOs
  std::set<std::string> reading;                           // the files being read
  std::set<std::string> changed;                           // the files changed since their measure
  std::map<LeftOut, std::uint64_t> externsLeftOut;

  explicit PlanReading(const InlinePlan& chosen) : plan(chosen), current(chosen.top) {}
  PlanReading(const PlanReading&) = delete;
  PlanReading& operator=(const PlanReading&) = delete;
  ~PlanReading() {
    for (auto& [path, scene] : scenes)
      if (scene) scene->unref();
    for (SoSeparator* scene : standIns) scene->unref();
  }

  static void fetch(const SbString&, void* data, SoVRMLInline* node) {
    auto& reading = *static_cast<PlanReading*>(data);
    reading.fetched[node] = reading.current;
  }

  // Reads the text, or the stream when given, as the scene of the file `path` (the Inlines
  // it writes are its own).
  SoSeparator* readScene(const std::string& path, const char* text, std::size_t length, std::FILE* stream = nullptr) {
    SoInput input;
    if (stream)
      input.setFilePointer(stream);
    else
      input.setBuffer(text, length);
    const std::string outer = current;
    current = path;
    reading.insert(path);
    SoSeparator* scene = SoDB::readAll(&input);
    reading.erase(path);
    current = outer;
    if (scene) scene->ref();
    return scene;
  }

  // The scene of a file the plan chose, read the first time it is asked for; null when the
  // file is not VRML 2.0, is no longer the one measured, or cannot be read or parsed.
  SoSeparator* sceneOf(const std::string& path) {
    const auto known = scenes.find(path);
    if (known != scenes.end()) return known->second;
    scenes[path] = nullptr;
    const auto file = plan.files.find(path);
    if (file == plan.files.end() || !file->second.vrml2 || reading.count(path)) return nullptr;
    if (file->second.unpacked.isUnpacked())
      return scenes[path] = readScene(path, file->second.unpacked.begin(), file->second.unpacked.length());
    // A plain file is handed to the parser as a stream of the file measured, opened as
    // every file is (never waiting on a pipe): the parser reads it a buffer at a time, as it
    // reads the opened file. It leaves the stream open: it is closed after the parse.
    platform::ReadableFile opened = platform::openForReading(path);
    if (!opened || opened.device() != file->second.device || opened.inode() != file->second.inode) return nullptr;
    // A file written since its measure is not what was measured: it is left out. Its
    // measured bytes alone are read, whatever is added to it meanwhile.
    if (static_cast<std::uint64_t>(opened.size()) != file->second.size ||
        opened.changedNs() != file->second.changedNs) {
      changed.insert(path);
      return nullptr;
    }
    char head[4];
    const std::size_t headBytes = platform::readDescriptorAt(opened.descriptor(), 0, head, sizeof head);
    if (packingOf(head, headBytes) != Packing::None) return nullptr;  // no longer the text measured
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(opened.releaseToStreamOf(file->second.size),
                                                                 &std::fclose);
    if (!stream) return nullptr;
    return scenes[path] = readScene(path, nullptr, 0, stream.get());
  }

  // The PROTO of that name (the first, for none) that the scene defines at its top.
  static SoProto* protoIn(SoSeparator* scene, const std::string& name) {
    for (int i = 0; scene && i < scene->getNumChildren(); ++i) {
      auto* proto = nodeAs<SoProto>(scene->getChild(i));
      if (proto && (name.empty() || name == proto->getProtoName().getString())) return proto;
    }
    return nullptr;
  }

  static SoProto* fetchExtern(SoInput*, const SbString* urls, int count, void* data) {
    auto& reading = *static_cast<PlanReading*>(data);
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i) list.emplace_back(urls[i].getString());
    const PlanChoice* choice = InlinePlan::find(reading.plan.externs, reading.current, list);
    if (choice && !choice->path.empty())
      if (SoProto* proto = protoIn(reading.sceneOf(choice->path), choice->proto)) return proto;
    ++reading.externsLeftOut[!choice                                ? LeftOut::Missing
                             : choice->path.empty()                 ? choice->why
                             : reading.changed.count(choice->path) ? LeftOut::Changed
                                                                    : LeftOut::Unreadable];
    if (!choice || choice->standIn.empty()) return nullptr;
    SoSeparator* standIn = reading.readScene(reading.current, choice->standIn.data(), choice->standIn.size());
    if (!standIn) return nullptr;
    reading.standIns.push_back(standIn);
    SoProto* proto = protoIn(standIn, std::string());
    reading.standInProtos.insert(proto);
    return proto;
  }

  // Whether the node is what an instance of an empty PROTO read in place of an EXTERNPROTO
  // makes (its Group), in the file or in a PROTO body's copy.
  bool isStandIn(SoNode* node) const {
    const SoProtoInstance* instance = SoProtoInstance::findProtoInstance(node);
    return instance && standInProtos.count(instance->getProtoDefinition()) > 0;
  }
};

// The scene under a Coin node, for the walk: groups hold their children, and a
// SoVRMLShape is a placement.
struct VrmlSceneGraph {
  using Node = SoNode*;
  struct Reference {};
  ParsedShapes<SoNode*> parsed;
  PlanReading* reading;
  std::map<LeftOut, std::unordered_set<SoNode*>> leftOut;  // the Inlines left out, by why
  OtherKindShapes leftOutShapes;                           // Shapes left out for a node of another kind
  GeometryKindShapes otherGeometry;                        // Shapes left out for a geometry not a face set

  VrmlSceneGraph(PlacedShapes& scene, PlanReading* plan) : parsed(scene), reading(plan) {}

  // Whether the node is a Shape, and its face set and that face set's point list.
  static bool shapeParts(SoNode* node, const void*& geometry, const void*& coordinate) {
    auto* shape = nodeAs<SoVRMLShape>(node);
    if (!shape) return false;
    auto* faceSet = nodeAs<SoVRMLIndexedFaceSet>(shape->geometry.getValue());
    geometry = faceSet;
    coordinate = faceSet ? nodeAs<SoVRMLCoordinate>(faceSet->coord.getValue()) : nullptr;
    return true;
  }
  static std::uint64_t listPoints(const void* coordinate) {
    return static_cast<std::uint64_t>(std::max(0, static_cast<const SoVRMLCoordinate*>(coordinate)->point.getNum()));
  }
  // A Shape is a placement; one left out for a node of another kind, or for a geometry that
  // is not a face set, places nothing. The Group of an EXTERNPROTO left out is not named:
  // that EXTERNPROTO's note says why.
  bool placement(SoNode* node, PlacedCounts& counts) {
    auto* shape = nodeAs<SoVRMLShape>(node);
    if (!shape) return false;
    const char* wanted = nullptr;
    if (SoNode* stray = vrmlOtherKind(shape, wanted)) {
      if (!reading || !reading->isStandIn(stray))
        leftOutShapes.add(stray->getName().getString(), vrmlNodeTypeName(stray), wanted);
      counts = PlacedCounts();
      return true;
    }
    SoNode* geometry = shape->geometry.getValue();
    if (geometry && !nodeAs<SoVRMLIndexedFaceSet>(geometry)) {
      otherGeometry.add(shape, geometry);
      counts = PlacedCounts();
      return true;
    }
    counts = parsed.counted(
        node, [node](const void*& geometry, const void*& coordinate) { shapeParts(node, geometry, coordinate); },
        [](const void* geometry) {
          const auto* faceSet = static_cast<const SoVRMLIndexedFaceSet*>(geometry);
          FaceListTriangles faces;
          const int32_t* indices = faceSet->coordIndex.getValues(0);
          for (int i = 0; i < faceSet->coordIndex.getNum(); ++i) faces.index(indices[i]);
          return faces.total();
        },
        listPoints,
        [](const void* geometry, std::uint64_t listed) {
          const auto* faceSet = static_cast<const SoVRMLIndexedFaceSet*>(geometry);
          const int32_t* indices = faceSet->coordIndex.getValues(0);
          return usedPointCount(indices, indices + std::max(0, faceSet->coordIndex.getNum()), listed);
        });
    return true;
  }
  std::uint32_t parsedShape(SoNode* node) {
    return parsed.parsed(node, [this, node] {
      const void *geometry = nullptr, *coordinate = nullptr;
      shapeParts(node, geometry, coordinate);
      return shapeOfVrml(static_cast<SoVRMLShape*>(node), parsed.shared(coordinate));
    });
  }
  // A group holds its children; an Inline the scene of the file the measure chose for its
  // URLs (one scene for every Inline of that file), written where Coin met it (a PROTO
  // instance's copy: the file of the instance, or of the PROTO's URLs when that file alone
  // writes them). An Inline without one holds nothing, and is counted in `leftOut`.
  void children(SoNode* node, std::vector<std::pair<SoNode*, Reference>>& out) {
    if (auto* inlined = nodeAs<SoVRMLInline>(node)) {
      if (SoNode* scene = inlined->getChildData()) {
        out.push_back({scene, Reference()});
        return;
      }
      LeftOut why = LeftOut::Missing;
      if (reading) {
        std::vector<std::string> urls;
        for (int i = 0; i < inlined->url.getNum(); ++i) urls.emplace_back(inlined->url[i].getString());
        const auto writer = reading->fetched.find(node);
        const PlanChoice* choice = InlinePlan::find(
            reading->plan.chosen, writer != reading->fetched.end() ? writer->second : reading->plan.top, urls);
        if (choice && !choice->path.empty()) {
          if (SoSeparator* scene = reading->sceneOf(choice->path)) {
            out.push_back({scene, Reference()});
            return;
          }
          const auto file = reading->plan.files.find(choice->path);
          why = file != reading->plan.files.end() && !file->second.vrml2 ? LeftOut::NotVrml2
                : reading->changed.count(choice->path)                    ? LeftOut::Changed
                                                                          : LeftOut::Unreadable;
        } else if (choice) {
          why = choice->why;
        }
      }
      leftOut[why].insert(node);
      return;
    }
    auto* group = nodeAs<SoGroup>(node);
    for (int i = 0; group && i < group->getNumChildren(); ++i)
      if (SoNode* child = group->getChild(i)) out.push_back({child, Reference()});
  }
  std::string cycle(SoNode* node, Reference) {
    const SbName name = node->getName();
    return nodeUsesItselfReason(
        (name.getLength() > 0 ? "\"" + quotedBytes(name.getString()) + "\" " : std::string()) + "(a " +
            vrmlNodeTypeName(node) + " node)",
        "a USE");
  }
};

// The parser never fetches what a texture, movie or sound names (the import uses none of
// them, and Coin's own search would open a pipe or a device it names and wait on it): an
// AudioClip and a MovieTexture are read with their url's notice to the node turned off,
// and an ImageTexture, whose own reading opens its file, by a reading of its fields alone.
// Each stays a node of the kind the file wrote (a note names it so), and so do its copies,
// which the parser makes through the same overrides.
template <class T>
void* nodeWithoutFetch() {
  T* node = new T;
  node->url.enableNotify(FALSE);
  return node;
}
class ImageTextureWithoutFetch : public SoVRMLImageTexture {
 protected:
  SbBool readInstance(SoInput* in, unsigned short flags) override { return SoNode::readInstance(in, flags); }
};
void readMediaWithoutFetching() {
  SoType::overrideType(SoVRMLAudioClip::getClassTypeId(), &nodeWithoutFetch<SoVRMLAudioClip>);
  SoType::overrideType(SoVRMLMovieTexture::getClassTypeId(), &nodeWithoutFetch<SoVRMLMovieTexture>);
  SoType::overrideType(SoVRMLImageTexture::getClassTypeId(), &nodeWithoutFetch<ImageTextureWithoutFetch>);
}

// The parse and walk as the child process runs them: each shape parsed once, the scene
// measured against `room`, the memory the program may still take, then its placements
// listed; *conclusive is set when the scene is refused for a cycle or for its copies.
// A compressed file's unpacked text is parsed from memory (text). Inlines are read from
// the measure's choice (`inlines`).
ReadResult parseVrmlShapes(const char* path, const TextSource* text, const InlinePlan& inlines, PlacedShapes& scene,
                           std::uint64_t room, bool& conclusive) {
  conclusive = false;
  scene = PlacedShapes();
  // Coin takes a node type it does not know for a plug-in, and searches the loader's folders
  // for a library of that name (NAME.so, libNAME.so, ...) each time it reads a node of the
  // type: every PROTO instance the file or a PROTO body writes cost a search of the disk. The
  // library reads its switch once in a process, at its first look-up of a type name; the
  // program never makes one (Coin is used in this child alone), so the child's first reads it.
  ::setenv(kNoPluginSearchVariable, "1", 1);
  SoDB::init();
  std::string parseError;
  SoReadError::setHandlerCallback(collectReadError, &parseError);
  // A plain file is opened as every file is (the one its parent judged), never by the
  // parser's own open, which would wait on a pipe; a compressed file's unpacked text is
  // parsed from memory. The parser leaves a stream it was given open: it is closed after
  // the parser is gone.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(nullptr, &std::fclose);
  if (path && !text) {
    // The bytes measured, and no more: a file written since is not the one measured.
    platform::ReadableFile opened = platform::openForReading(path);
    if (opened && (static_cast<std::uint64_t>(opened.size()) != inlines.opened.size ||
                   opened.changedNs() != inlines.opened.changedNs)) {
      SoReadError::setHandlerCallback(nullptr, nullptr);
      conclusive = true;
      return readFailure(kSceneUnreadableText,
                         "The file changed while it was read: open it again once it is written whole.");
    }
    stream.reset(opened.releaseToStreamOf(inlines.opened.size));
  }
  if (!path || (!text && !stream)) {
    SoReadError::setHandlerCallback(nullptr, nullptr);
    return readFailure(kSceneUnreadableText, "The file cannot be opened.");
  }
  SoInput input;
  if (text)
    input.setBuffer(text->begin(), text->length());
  else
    input.setFilePointer(stream.get());
  // Inlines and EXTERNPROTOs are read from the files the measure chose (PlanReading),
  // never by the parser's own search of its folders; textures, movies and sounds not at all.
  readMediaWithoutFetching();
  PlanReading reading(inlines);
  SoVRMLInline::setFetchURLCallBack(&PlanReading::fetch, &reading);
  SoVRMLInline::setReadAsSoFile(FALSE);
  SoProto::setFetchExternProtoCallback(&PlanReading::fetchExtern, &reading);
  // Once the walk has read what it needs, the parser's callbacks are its own again.
  const auto releaseReading = [] {
    SoVRMLInline::setFetchURLCallBack(nullptr, nullptr);
    SoVRMLInline::setReadAsSoFile(TRUE);
    SoProto::setFetchExternProtoCallback(nullptr, nullptr);
    SoReadError::setHandlerCallback(nullptr, nullptr);
  };
  SoSeparator* root = SoDB::readAll(&input);
  if (!root) {
    releaseReading();
    return readFailure(kSceneUnreadableText, parseError.empty() ? "The scene cannot be parsed." : parseError);
  }
  root->ref();
  // The walk reads the Inlines' files as it reaches them, with the same callbacks.
  VrmlSceneGraph graph(scene, &reading);
  findSharedPointLists(graph, static_cast<SoNode*>(root));
  PlacementWalk<VrmlSceneGraph> walk(graph);
  PlacedCounts placed;
  std::uint64_t visits = 0;
  const std::string cycle = walk.measure(root, placed, &visits);
  releaseReading();
  ReadResult read = cycle.empty() ? placedCopiesRefusal(placed, graph.parsed.stored, kSceneUnreadableText, room)
                                  : readFailure(kSceneUnreadableText, cycle);
  if (read && visits > kMaxWalkVisits) read = readFailure(kSceneUnreadableText, kWalkTooLongText);
  conclusive = !read;
  if (read) {
    scene.placements.reserve(static_cast<std::size_t>(placed.placements));
    walk.expand(root, [&](SoNode* shape) { scene.placements.push_back(graph.parsedShape(shape)); });
    for (const auto& [why, nodes] : graph.leftOut) addNote(scene.leftOut, leftOutNote("Inline", nodes.size(), why));
    for (const auto& [why, count] : reading.externsLeftOut)
      addNote(scene.leftOut, leftOutNote("EXTERNPROTO", count, why));
    addNote(scene.leftOut, graph.leftOutShapes.note());
    addNote(scene.leftOut, graph.otherGeometry.note());
  } else {
    scene = PlacedShapes();
  }
  root->unref();
  return read;
}
}  // namespace

namespace {
std::function<void()>& vrmlMeasureHook() {
  static std::function<void()> hook;
  return hook;
}
std::function<void()>& vrmlParseHook() {
  static std::function<void()> hook;
  return hook;
}
}  // namespace

ReadResult readVrmlSceneShapes(const char* path, PlacedShapes& scene, bool* conclusive) {
  scene = PlacedShapes();
  if (conclusive) *conclusive = false;
  // What is measured here and what the child parses is the file judged now, whatever stands
  // at the path later.
  const platform::PinnedFile judged(path ? path : "");
  if (!judged.file()) return unopenedFileRefusal(judged.file());
  // The parser would read a number beyond the float range as something else; the file is
  // refused with its line, as the other readers refuse it. It reads each node within its
  // parent's reading: a file nested deeper than any model would end it on its stack. A
  // gzip- or bzip2-compressed file is checked, and parsed, as its unpacked text: a text
  // larger than the child may hold is refused for good.
  TextSource text;
  InlinePlan inlines;  // the Inlines' files, as measured: the parse reads these
  {
    // A plain file is kept open and read in pieces by each check, never held whole.
    std::string refusal;
    if (!path || !openTextSource(path, text, &refusal)) {
      if (conclusive) *conclusive = !refusal.empty();
      return refusal.empty() ? readFailure(kSceneUnreadableText, "The file cannot be opened.")
                             : ReadResult::failure(refusal);
    }
    // The checks and the measure (which reads the Inlines' files) run beside the window,
    // which is drawn and answers meanwhile.
    ReadResult checked = ReadResult::success();
    bool refusedForGood = false;
    // Should the program's exit end the wait, the reads stop and the thread ends soon.
    struct ReadsGoOn {
      ~ReadsGoOn() { stopTextPieceReads(false); }
    } readsGoOn;
    // One reading of each file by the parser's rules: the opened file's checks (its braces,
    // numbers beyond the float range, indices beyond the int range), and the copies its
    // PROTOs and Inline files make, measured before the parser makes them (the scanner
    // after would show a PROTO's body alone); the files it names get the same checks. The
    // progress bar shows how far the opened file is read.
    std::atomic<std::uint64_t> measured{0};
    const double length = static_cast<double>(std::max<std::size_t>(text.input().length, 1));
    runWhileWindowAnswers(
        [&] {
          if (vrmlMeasureHook()) vrmlMeasureHook()();
          const std::string problem =
              vrmlExpansionProblem(path, text.input(), isolationLimits().memoryBytes,
                                   text.isUnpacked() ? text.length() : 0, &inlines, &refusedForGood, &measured);
          if (!problem.empty()) checked = readFailureOrRefusal(kSceneUnreadableText, problem);
        },
        [&] { return static_cast<double>(measured.load()) / length; }, [] { stopTextPieceReads(true); });
    if (measured.load() > 0) beginProgress();  // the parse after says nothing of how far it is
    inlines.opened.size = text.input().length;
    inlines.opened.changedNs = text.changedNs();
    if (!checked) {
      if (conclusive) *conclusive = refusedForGood;
      return checked;
    }
    text.releaseOwnBytes();  // a plain file is parsed from the file
  }
  if (vrmlParseHook()) vrmlParseHook()();
  // Coin parses in a child process: a parser crash on a damaged file refuses the file.
  platform::loadDeferredLibraryOf(&SoDB::init);  // the child finds Coin loaded
  const std::uint64_t room = placedMemoryRoom();
  const TextSource* unpacked = text.isUnpacked() ? &text : nullptr;
  const IsolatedOutcome outcome = runIsolated([path, unpacked, &inlines, room](IsolatedChannel& channel) {
    PlacedShapes found;
    ReadResult read;
    bool refusedForGood = false;
    try {
      read = parseVrmlShapes(path, unpacked, inlines, found, room, refusedForGood);
    } catch (const std::exception& e) {
      read = readFailure(kSceneUnreadableText, e.what());
      found = PlacedShapes();
    }
    ByteWriter out;
    out.value<char>(read.ok ? 1 : refusedForGood ? 2 : 0);
    out.text(read.message);
    out.value<std::uint64_t>(found.shapes.size());
    for (const SceneShape& shape : found.shapes) {
      out.value<char>(static_cast<char>(shape.hasGeometry | shape.isFaceSet << 1 | shape.hasCoordinate << 2));
      out.array(shape.coordIndex);
      out.array(shape.points);
      out.value<std::uint64_t>(shape.listPoints);
      out.value(shape.color);
    }
    out.array(found.placements);
    out.text(found.leftOut);
    channel.result(out.bytes);
  });
  if (!outcome.ok) {
    if (conclusive) *conclusive = outcome.pastLimit;
    return readFailureOrRefusal(kSceneUnreadableText, outcome.failure);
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
    shape.listPoints = in.value<std::uint64_t>();
    shape.color = in.value<ColorRGBA>();
    scene.shapes.push_back(std::move(shape));
  }
  scene.placements = in.array<std::uint32_t>();
  scene.leftOut = in.text();
  const bool placementsValid = std::all_of(scene.placements.begin(), scene.placements.end(),
                                           [&](std::uint32_t p) { return p < scene.shapes.size(); });
  if (!in.ok() || !placementsValid) {
    scene = PlacedShapes();
    return readFailure(kSceneUnreadableText, "The scene parser's result was incomplete.");
  }
  if (!ok) {
    scene = PlacedShapes();
    if (conclusive) *conclusive = status == 2;
    return ReadResult::failure(message);
  }
  return ReadResult::success();
}

// ---- X3D (XML) ----------------------------------------------------------------------

namespace {

class X3dWalk {
 public:
  std::map<const TiXmlElement*, const TiXmlElement*> named;  // each USE element and the element it names
  std::string problem;
  bool cycle = false;  // the problem is a node that uses itself
  // The parts the walk does not place: a ProtoInstance (its declaration's body is walked
  // where it stands, once) and an Inline (the file it names is not read).
  std::uint64_t protoInstances = 0, inlines = 0;

  // Binds every USE, in document order, to the DEF of that name met last before it (the
  // children of a USE element stand for nothing and are passed over). A USE that names no
  // such DEF, or its own element, is the problem. (A USE of a node that holds it is found
  // by the walk, PlacementWalk::measure.)
  void bind(const TiXmlElement* root) {
    std::map<std::string, const TiXmlElement*> defined;
    // The element's DEF is remembered, its USE bound; the element is walked unless a USE.
    const auto enter = [&](const TiXmlElement* e) -> const TiXmlElement* {
      protoInstances += e->ValueStr() == "ProtoInstance";
      inlines += e->ValueStr() == "Inline";
      if (const char* def = e->Attribute("DEF")) defined[def] = e;
      const char* use = e->Attribute("USE");
      if (!use) return e;
      const auto found = defined.find(use);
      if (found == defined.end()) {
        problem = "USE \"" + quotedBytes(use) + "\" names no node defined before it.";
      } else if (found->second == e) {
        cycle = true;
        problem = usesItself(e, e);
      } else {
        named[e] = found->second;
      }
      return nullptr;
    };
    if (!enter(root)) return;
    walkElementPath(
        root, enter, [](const TiXmlElement*) {}, [&] { return !problem.empty(); });
  }

  // The reason for a node reached from inside itself through the USE element `use`.
  static std::string usesItself(const TiXmlElement* node, const TiXmlElement* use) {
    const char* name = use->Attribute("USE");
    return nodeUsesItselfReason("\"" + quotedBytes(name ? name : "") + "\" (the <" + node->ValueStr() + "> on line " +
                                    std::to_string(node->Row()) + ")",
                                "the USE on line " + std::to_string(use->Row()));
  }

  // The element a USE names, or the element itself.
  const TiXmlElement* resolve(const TiXmlElement* e) {
    if (!e || !e->Attribute("USE")) return e;
    const auto found = named.find(e);
    return found == named.end() ? nullptr : found->second;
  }

  // The first child element of a given name (after USE resolution): a USE stands for a node
  // of the kind it is written as, never for one of another kind.
  const TiXmlElement* child(const TiXmlElement* parent, const char* name) {
    for (const TiXmlElement* c = parent->FirstChildElement(); c; c = c->NextSiblingElement()) {
      const TiXmlElement* r = resolve(c);
      if (r && r->ValueStr() == name && c->ValueStr() == name) return r;
    }
    return nullptr;
  }

  // Counts in `others` a Shape with a USE that names a node of another kind than it is
  // written as where the Shape's geometry or its face set's Coordinate belongs (an
  // <IndexedFaceSet USE> of a Coordinate, a <Color USE> of a Coordinate, a <Coordinate
  // USE> of a Color); false when the Shape is read.
  bool otherKind(const TiXmlElement* shape, OtherKindShapes& others) {
    const auto stray = [&](const TiXmlElement* parent, bool (*belongs)(const std::string&)) {
      for (const TiXmlElement* c = parent->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const TiXmlElement* r = resolve(c);
        if (!r || r == c || r->ValueStr() == c->ValueStr() || (!belongs(c->ValueStr()) && !belongs(r->ValueStr())))
          continue;
        others.add(c->Attribute("USE"), r->ValueStr(), c->ValueStr(),
                   " (the USE on line " + std::to_string(c->Row()) + ")");
        return true;
      }
      return false;
    };
    if (stray(shape, isGeometryName)) return true;
    const TiXmlElement *faceSet = nullptr, *coordinate = nullptr;
    parts(shape, faceSet, coordinate);
    return faceSet && stray(faceSet, [](const std::string& name) { return name == "Coordinate"; });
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

  // The Shape's face set (its first geometry, when an IndexedFaceSet) and that face set's
  // Coordinate; null when it has none. *geometry is its first geometry of any kind.
  void parts(const TiXmlElement* e, const TiXmlElement*& faceSet, const TiXmlElement*& coordinate,
             const TiXmlElement** geometry = nullptr) {
    const TiXmlElement* first = nullptr;
    for (const TiXmlElement* c = e->FirstChildElement(); c && !first; c = c->NextSiblingElement()) {
      const TiXmlElement* r = resolve(c);
      if (r && isGeometryName(r->ValueStr())) first = r;
    }
    if (geometry) *geometry = first;
    faceSet = first && first->ValueStr() == "IndexedFaceSet" ? first : nullptr;
    coordinate = faceSet ? child(faceSet, "Coordinate") : nullptr;
  }

  // The face set's coordIndex, read once however many Shapes use the face set.
  const std::vector<long long>& faceIndices(const TiXmlElement* faceSet) {
    const auto [at, added] = indices.emplace(faceSet, std::vector<long long>());
    if (added && !readIndices(faceSet->Attribute("coordIndex"), at->second) && problem.empty())
      problem = "A coordIndex holds a word that is not a whole number.";
    return at->second;
  }

  // The points a Coordinate's list holds, counted from its words without reading them.
  static std::uint64_t pointCount(const TiXmlElement* coordinate) {
    const char* p = coordinate->Attribute("point");
    std::uint64_t words = 0;
    for (bool inWord = false; p && *p; ++p) {
      const bool separator = isSpaceChar(*p) || *p == ',';
      if (!separator && !inWord) ++words;
      inWord = !separator;
    }
    return words / 3;
  }

  // The Coordinate's points, read once however many Shapes use it.
  const std::vector<Vector3f>& points(const TiXmlElement* coordinate) {
    const auto [at, added] = pointLists.emplace(coordinate, std::vector<Vector3f>());
    if (!added) return at->second;
    std::vector<float> values;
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
    std::vector<Vector3f>& out = at->second;
    out.reserve(values.size() / 3);
    for (std::size_t i = 0; i + 2 < values.size(); i += 3) {
      const Vector3f p(values[i], values[i + 1], values[i + 2]);
      if (!isFiniteVertex(p) && problem.empty()) {
        const char* word = list ? firstNonFiniteNumberWord(list, list + std::strlen(list)) : nullptr;
        problem =
            word
                ? nonFiniteLineReason(attributeLine(coordinate, "point", list, static_cast<std::size_t>(word - list)))
                : std::string("A point is not a finite number.");
      }
      out.push_back(p);
    }
    return out;
  }

  // The Shape as read from its element (the first problem met kept in `problem`); the
  // face sets and point lists it shares with other Shapes are read once. With `keepUsed`,
  // its points are those its indices use.
  SceneShape shape(const TiXmlElement* e, bool keepUsed) {
    SceneShape out;
    if (const TiXmlElement* appearance = child(e, "Appearance"))
      if (const TiXmlElement* material = child(appearance, "Material")) {
        std::vector<float> c;
        if (!readNumbers(material->Attribute("diffuseColor"), c) || (!c.empty() && c.size() < 3)) {
          if (problem.empty()) problem = "A Material's diffuseColor is not three numbers.";
        }
        out.color = c.size() >= 3 ? ColorRGBA(c[0], c[1], c[2], 1.0f) : ColorRGBA(0.8f, 0.8f, 0.8f, 1.0f);
      }
    const TiXmlElement *geometry = nullptr, *faceSet = nullptr, *coordinate = nullptr;
    parts(e, faceSet, coordinate, &geometry);
    out.hasGeometry = geometry != nullptr;
    if (faceSet) {
      out.isFaceSet = true;
      out.coordIndex = faceIndices(faceSet);
      if (coordinate) {
        out.hasCoordinate = true;
        const std::vector<Vector3f>& list = points(coordinate);
        out.listPoints = list.size();
        if (keepUsed) {
          const std::vector<std::uint32_t> places = keepUsedPoints(out.coordIndex, list.size());
          out.points.reserve(places.size());
          for (const std::uint32_t p : places) out.points.push_back(list[p]);
        } else {
          out.points = list;
        }
      }
    }
    return out;
  }

 private:
  std::unordered_map<const TiXmlElement*, std::vector<long long>> indices;
  std::unordered_map<const TiXmlElement*, std::vector<Vector3f>> pointLists;
};

// The X3D scene for the walk: an element holds its child elements (a USE standing for
// the element it names), and a Shape is a placement.
struct X3dSceneGraph {
  using Node = const TiXmlElement*;
  using Reference = const TiXmlElement*;
  X3dWalk& walk;
  ParsedShapes<const TiXmlElement*> parsed;
  OtherKindShapes leftOutShapes;  // Shapes with a USE of another kind where a part belongs
  const std::atomic<bool>* stop;  // set: the walks find nothing more, and the reading ends

  X3dSceneGraph(X3dWalk& w, PlacedShapes& scene, const std::atomic<bool>* stopped)
      : walk(w), parsed(scene), stop(stopped) {}

  // Whether the element is a Shape, and its face set and that face set's Coordinate.
  bool shapeParts(const TiXmlElement* e, const void*& geometry, const void*& coordinate) {
    if (e->ValueStr() != "Shape") return false;
    const TiXmlElement *faceSet = nullptr, *coordinates = nullptr;
    walk.parts(e, faceSet, coordinates);
    geometry = faceSet;
    coordinate = coordinates;
    return true;
  }
  // A Shape is a placement; one left out for a USE of another kind places nothing.
  bool placement(const TiXmlElement* e, PlacedCounts& counts) {
    if (e->ValueStr() != "Shape") return false;
    if (walk.otherKind(e, leftOutShapes)) {
      counts = PlacedCounts();
      return true;
    }
    counts = parsed.counted(
        e, [&](const void*& geometry, const void*& coordinate) { shapeParts(e, geometry, coordinate); },
        [&](const void* faceSet) {
          return faceListTriangles(walk.faceIndices(static_cast<const TiXmlElement*>(faceSet)));
        },
        [](const void* coordinate) { return X3dWalk::pointCount(static_cast<const TiXmlElement*>(coordinate)); },
        [&](const void* faceSet, std::uint64_t listed) {
          const std::vector<long long>& indices = walk.faceIndices(static_cast<const TiXmlElement*>(faceSet));
          return usedPointCount(indices.data(), indices.data() + indices.size(), listed);
        });
    return true;
  }
  std::uint32_t parsedShape(const TiXmlElement* e) {
    return parsed.parsed(e, [&] {
      const void *geometry = nullptr, *coordinate = nullptr;
      shapeParts(e, geometry, coordinate);
      return walk.shape(e, parsed.shared(coordinate));
    });
  }
  void children(const TiXmlElement* e, std::vector<std::pair<const TiXmlElement*, const TiXmlElement*>>& out) {
    if (stop && stop->load(std::memory_order_relaxed)) {
      if (walk.problem.empty()) walk.problem = "The reading was stopped.";
      return;
    }
    for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
      if (const TiXmlElement* r = walk.resolve(c)) out.push_back({r, c});
  }
  std::string cycle(const TiXmlElement* node, const TiXmlElement* via) {
    walk.cycle = true;
    return X3dWalk::usesItself(node, via);
  }
};

// What the reading beside the window shares with the window's thread: how far the
// placements are listed (0 .. 1), and the window's request to stop.
struct X3dReadControl {
  std::atomic<double> fraction{0.0};
  std::atomic<bool> stop{false};
};

std::function<void()>& x3dWorkerHook() {
  static std::function<void()> hook;
  return hook;
}

ReadResult readX3dScene(const char* path, PlacedShapes& scene, bool* conclusive, X3dReadControl* control);

}  // namespace

ReadResult readX3dSceneShapes(const char* path, PlacedShapes& scene, bool* conclusive) {
  return readX3dScene(path, scene, conclusive, nullptr);
}

namespace {
ReadResult readX3dScene(const char* path, PlacedShapes& scene, bool* conclusive, X3dReadControl* control) {
  scene = PlacedShapes();
  if (conclusive) *conclusive = false;
  TiXmlDocument document;
  std::string xmlError;
  if (!loadXmlDocument(document, path, &xmlError))
    return isOpenRefusal(xmlError) ? ReadResult::failure(xmlError)
                                   : readFailure(kSceneUnreadableText, "The XML cannot be read: " + xmlError);
  const TiXmlElement* root = document.RootElement();
  if (!root || root->ValueStr() != "X3D")
    return readFailure(kSceneUnreadableText, "The document is not an X3D scene.");
  X3dWalk walk;
  walk.bind(root);
  if (!walk.problem.empty()) {
    if (conclusive) *conclusive = walk.cycle;
    return readFailure(kSceneUnreadableText, walk.problem);
  }
  X3dSceneGraph graph(walk, scene, control ? &control->stop : nullptr);
  findSharedPointLists(graph, root);
  PlacementWalk<X3dSceneGraph> placements(graph);
  PlacedCounts placed;
  std::uint64_t visits = 0;
  const std::string cycle = placements.measure(root, placed, &visits);
  // A cycle and copies beyond the limits (or a walk longer than the program makes) refuse
  // the file for every reader of its row; a shape that cannot be read leaves it to the next.
  ReadResult read = ReadResult::success();
  bool refusedForGood = true;
  if (!cycle.empty()) {
    read = readFailure(kSceneUnreadableText, cycle);
  } else if (!walk.problem.empty()) {
    read = readFailure(kSceneUnreadableText, walk.problem);
    refusedForGood = false;
  } else {
    read = placedCopiesRefusal(placed, graph.parsed.stored, kSceneUnreadableText);
  }
  if (read && visits > kMaxWalkVisits) read = readFailure(kSceneUnreadableText, kWalkTooLongText);
  if (!read) {
    if (conclusive) *conclusive = refusedForGood;
    scene = PlacedShapes();
    return read;
  }
  // Within the limits: each Shape's arrays are made now, at its first placement.
  scene.placements.reserve(static_cast<std::size_t>(placed.placements));
  const double total = static_cast<double>(std::max<std::uint64_t>(placed.placements, 1));
  placements.expand(root, [&](const TiXmlElement* shape) {
    scene.placements.push_back(graph.parsedShape(shape));
    if (control && scene.placements.size() % 256 == 0)
      control->fraction.store(static_cast<double>(scene.placements.size()) / total, std::memory_order_relaxed);
  });
  if (!walk.problem.empty()) {
    scene = PlacedShapes();
    return readFailure(kSceneUnreadableText, walk.problem);
  }
  std::string leftOut;
  if (walk.protoInstances > 0)
    addNote(leftOut, withThousands(walk.protoInstances) +
                         (walk.protoInstances == 1 ? " ProtoInstance was" : " ProtoInstances were") +
                         " left out: a prototype's body is loaded once, where its ProtoDeclare stands.");
  addNote(leftOut, inlinesLeftOutNote(walk.inlines, "is not read", "are not read"));
  addNote(leftOut, graph.leftOutShapes.note());
  scene.leftOut = leftOut;
  return ReadResult::success();
}
}  // namespace

// ---- Both ---------------------------------------------------------------------------

namespace {
// The file's shapes as objects, read on the calling thread (an X3D reading with its
// control); *shapesRead is set once the scene's shapes are read, to how many it places.
ReadResult sceneGraphObjects(const char* path, bool x3d, std::vector<StagedObject>& objects, bool* conclusive,
                             X3dReadControl* control, std::optional<std::size_t>& shapesRead) {
  try {
    PlacedShapes scene;
    ReadResult read =
        x3d ? readX3dScene(path, scene, conclusive, control) : readVrmlSceneShapes(path, scene, conclusive);
    if (!read) return read;
    shapesRead = scene.placements.size();
    // A scene whose only parts are Inlines the reader could not read, or Shapes it left out
    // for a node of another kind, is refused with them named by every reader of its row (the
    // VRML 2.0 scanner does not read them either).
    if (scene.placements.empty() && !scene.leftOut.empty() && conclusive) *conclusive = true;
    return sceneShapesToObjects(std::move(scene), objects);
  } catch (const std::bad_alloc&) {
    objects.clear();
    return readFailure(kAllocErrorText, "There is not enough memory to hold the scene.");
  } catch (const std::exception& e) {
    objects.clear();
    return readFailure(kSceneUnreadableText, e.what());
  }
}
}  // namespace

ReadResult readSceneGraphObjects(const char* path, std::vector<StagedObject>& objects, bool* conclusive) {
  objects.clear();
  if (conclusive) *conclusive = false;
  const bool x3d = path && hasExtension(path, "x3d");
  std::optional<std::size_t> shapesRead;
  ReadResult read;
  if (x3d) {
    // The XML's parse and the walk run beside the window, which keeps answering and shows
    // how far the placements are listed (a VRML file is parsed in a child the window's
    // thread waits for, answering meanwhile).
    X3dReadControl control;
    runWhileWindowAnswers(
        [&] {
          if (x3dWorkerHook()) x3dWorkerHook()();
          read = sceneGraphObjects(path, true, objects, conclusive, &control, shapesRead);
        },
        [&] { return control.fraction.load(std::memory_order_relaxed); }, [&] { control.stop = true; });
  } else {
    read = sceneGraphObjects(path, false, objects, conclusive, nullptr, shapesRead);
  }
  if (shapesRead) consoleLine("Number of Total Objects = %d", static_cast<int>(*shapesRead));
  return read;
}

namespace scene_graph_testing {
void setX3dWorkerHook(std::function<void()> hook) { x3dWorkerHook() = std::move(hook); }
void setVrmlMeasureHook(std::function<void()> hook) { vrmlMeasureHook() = std::move(hook); }
void setVrmlParseHook(std::function<void()> hook) { vrmlParseHook() = std::move(hook); }
}  // namespace scene_graph_testing

ReadResult loadSceneGraphFile(const char* path, bool* conclusive) {
  beginProgress();
  std::vector<StagedObject> objects;
  ReadResult read = readSceneGraphObjects(path, objects, conclusive);
  if (read) {
    std::string note = std::move(read.note);
    read = installStagedObjects(std::move(objects), ObjectUvs::Release);
    if (read) read.note = std::move(note);
  }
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
