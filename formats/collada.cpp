// COLLADA reading (TinyXML) and writing (printed line by line).
#include "formats/collada.h"
#include "formats/export_text.h"
#include "platform/shown_bytes.h"

#include "core/console.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/model_changes.h"
#include "core/object_list.h"
#include "core/quoted_bytes.h"
#include "core/isolated_run.h"
#include "formats/multi_object.h"
#include "formats/placed_copies.h"
#include "formats/point_files.h"
#include "formats/read_failure.h"
#include "formats/staged_mesh.h"
#include "formats/text_scan.h"
#include "formats/xml_document.h"

#include "platform/file_reads.h"

#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <initializer_list>
#include <limits>
#include <map>
#include <new>
#include <set>
#include <string_view>
#include <unordered_map>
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

// ---- Node transforms ------------------------------------------------------------------

// A 4 x 4 transform as the file writes it: row by row, applied to a column vector
// (x' = m[0] x + m[1] y + m[2] z + m[3]). Composed in double, applied once per point.
struct Transform {
  double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  Transform operator*(const Transform& b) const {
    Transform r;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        double sum = 0;
        for (int k = 0; k < 4; ++k) sum += m[4 * i + k] * b.m[4 * k + j];
        r.m[4 * i + j] = sum;
      }
    return r;
  }
  // A coordinate beyond a float's range becomes an infinity (a plain conversion of such a
  // double is undefined), which the caller refuses.
  static float toFloat(double d) {
    if (std::fabs(d) <= std::numeric_limits<float>::max()) return static_cast<float>(d);
    return d > 0   ? std::numeric_limits<float>::infinity()
           : d < 0 ? -std::numeric_limits<float>::infinity()
                   : std::numeric_limits<float>::quiet_NaN();
  }
  Vector3f apply(const Vector3f& p) const {
    const double x = p.x, y = p.y, z = p.z;
    return Vector3f(toFloat(m[0] * x + m[1] * y + m[2] * z + m[3]), toFloat(m[4] * x + m[5] * y + m[6] * z + m[7]),
                    toFloat(m[8] * x + m[9] * y + m[10] * z + m[11]));
  }
  bool isIdentity() const { return *this == Transform(); }
  bool operator==(const Transform& b) const { return std::equal(m, m + 16, b.m); }
};

Transform rowsOf(std::initializer_list<double> values) {
  Transform t;
  std::copy(values.begin(), values.end(), t.m);
  return t;
}

struct Direction {
  double x, y, z;
  double length() const { return std::sqrt(x * x + y * y + z * z); }
  Direction unit() const {
    const double l = length();
    return {x / l, y / l, z / l};
  }
  double dot(const Direction& b) const { return x * b.x + y * b.y + z * b.z; }
  Direction cross(const Direction& b) const { return {y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x}; }
};

// "<rotate> on line 12": how a refusal names an element of the document.
std::string named(const TiXmlElement* e) {
  return "<" + std::string(e->Value()) + "> on line " + std::to_string(e->Row());
}

bool isVisualScene(const TiXmlElement* e) { return std::string_view(e->Value()) == "visual_scene"; }

// Some writers put the decimal separator of their locale in transforms and units
// ("1,450607"); the import library reads such a comma as a decimal point, and so does
// this reader. A word with more than one comma, or a comma and a point, stays as it is.
std::string withDecimalPoint(std::string_view word) {
  std::string text(word);
  const std::size_t comma = text.find(',');
  if (comma != std::string::npos && text.find(',', comma + 1) == std::string::npos &&
      text.find('.') == std::string::npos)
    text[comma] = '.';
  return text;
}

bool parseDecimal(std::string_view word, float& value) { return parseFloatWord(withDecimalPoint(word), value); }

// The numbers of a transform element; a reason when it holds other than `count` finite numbers.
std::string transformNumbers(const TiXmlElement* e, std::size_t count, double* out) {
  std::vector<float> values;
  std::string_view refused;
  const auto parseOrKeep = [&refused](std::string_view word, float& value) {
    if (parseDecimal(word, value) && std::isfinite(value)) return true;
    refused = word;
    return false;
  };
  if (!parseWords(e->GetText(), count + 1, values, parseOrKeep)) {
    float value = 0;
    if (parseDecimal(refused, value))
      return "In the " + named(e) + ", the number '" + quotedBytes(refused) + "' is not finite.";
    return "In the " + named(e) + ", " + floatWordProblem(refused) + ".";
  }
  if (values.size() != count)
    return "The " + named(e) + " holds " + std::to_string(values.size()) + (values.size() > count ? " or more" : "") +
           " numbers where it takes " + std::to_string(count) + ".";
  std::copy(values.begin(), values.end(), out);
  return std::string();
}

// Turns one child of a node into its transform. Sets isTransform false for children that
// are not transforms; a reason for a transform that cannot be applied as it stands.
std::string transformOf(const TiXmlElement* e, Transform& t, bool& isTransform) {
  const std::string_view kind = e->Value();
  isTransform = true;
  double v[16];
  std::string problem;
  if (kind == "matrix") {
    if (!(problem = transformNumbers(e, 16, v)).empty()) return problem;
    std::copy(v, v + 16, t.m);
  } else if (kind == "translate") {
    if (!(problem = transformNumbers(e, 3, v)).empty()) return problem;
    t = rowsOf({1, 0, 0, v[0], 0, 1, 0, v[1], 0, 0, 1, v[2], 0, 0, 0, 1});
  } else if (kind == "scale") {
    if (!(problem = transformNumbers(e, 3, v)).empty()) return problem;
    t = rowsOf({v[0], 0, 0, 0, 0, v[1], 0, 0, 0, 0, v[2], 0, 0, 0, 0, 1});
  } else if (kind == "rotate") {
    // Axis x y z, then the angle in degrees, about the origin (right-handed).
    if (!(problem = transformNumbers(e, 4, v)).empty()) return problem;
    // The import library turns about the axis as written, which is a turn only when the
    // axis has length 1; about a longer or shorter one it would also stretch, so such a
    // rotation is refused rather than shown otherwise than the library shows it.
    // A turn of no angle changes nothing whatever its axis (some writers give it the axis 0 0 0).
    const Direction axis{v[0], v[1], v[2]};
    if (v[3] == 0) {
      t = Transform();
      return std::string();
    }
    if (std::fabs(axis.length() - 1) > 1e-4)
      return "The " + named(e) + " turns about an axis of length " + std::to_string(axis.length()) +
             "; this reader applies a rotation about an axis of length 1 only.";
    const Direction a = axis.unit();
    const double angle = v[3] * M_PI / 180.0, c = std::cos(angle), s = std::sin(angle), k = 1 - c;
    t = rowsOf({k * a.x * a.x + c, k * a.x * a.y - s * a.z, k * a.x * a.z + s * a.y, 0,  //
                k * a.x * a.y + s * a.z, k * a.y * a.y + c, k * a.y * a.z - s * a.x, 0,  //
                k * a.x * a.z - s * a.y, k * a.y * a.z + s * a.x, k * a.z * a.z + c, 0,  //
                0, 0, 0, 1});
  } else if (kind == "lookat") {
    // Eye, point looked at, up: the node stands at the eye and looks down its -z towards
    // the point, its y up. Applied when the up direction is square to the line of sight;
    // otherwise readers disagree on the frame it means, and the file is refused.
    if (!(problem = transformNumbers(e, 9, v)).empty()) return problem;
    const Direction sight{v[3] - v[0], v[4] - v[1], v[5] - v[2]}, upHint{v[6], v[7], v[8]};
    if (sight.length() == 0 || upHint.length() == 0)
      return "The " + named(e) + " looks from a point at itself or has no up direction.";
    const Direction dir = sight.unit(), up = upHint.unit();
    if (std::fabs(dir.dot(up)) > 1e-4)
      return "The " + named(e) +
             " has an up direction that is not square to its line of sight; this reader "
             "applies only such a <lookat>.";
    const Direction right = dir.cross(up).unit();
    t = rowsOf({right.x, up.x, -dir.x, v[0], right.y, up.y, -dir.y, v[1], right.z, up.z, -dir.z, v[2], 0, 0, 0, 1});
  } else if (kind == "skew") {
    // Angle, then the axis turned and the axis along which it shears: only a skew of no
    // angle (which changes nothing) is applied.
    if (!(problem = transformNumbers(e, 7, v)).empty()) return problem;
    if (v[0] != 0) return "The " + named(e) + " shears the geometry; this reader does not apply a <skew>.";
    t = Transform();
  } else {
    isTransform = false;
  }
  return std::string();
}

// The whole document's frame: the <asset>'s unit (the length of one of the file's units
// in metres) scales every point, and an <up_axis> of Z_UP or X_UP is turned to Y up, as
// the import library does with the same file.
std::string documentTransform(const TiXmlElement* root, Transform& t) {
  t = Transform();
  const TiXmlElement* asset = root ? root->FirstChildElement("asset") : nullptr;
  if (!asset) return std::string();
  if (const TiXmlElement* unit = asset->FirstChildElement("unit"); unit && unit->Attribute("meter")) {
    const std::string word = unit->Attribute("meter");
    float meter = 0;
    if (!parseDecimal(word, meter) || !std::isfinite(meter) || meter <= 0)
      return "The " + named(unit) + " gives a length in metres of '" + quotedBytes(word) +
             "', which is not a positive number.";
    t = rowsOf({meter, 0, 0, 0, 0, meter, 0, 0, 0, 0, meter, 0, 0, 0, 0, 1});
  }
  if (const TiXmlElement* up = asset->FirstChildElement("up_axis"); up && up->GetText()) {
    std::string axis = up->GetText();
    axis.erase(0, axis.find_first_not_of(" \t\n\r"));
    axis.erase(axis.find_last_not_of(" \t\n\r") + 1);
    if (axis == "Z_UP")
      t = t * rowsOf({1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1});
    else if (axis == "X_UP")
      t = t * rowsOf({0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    else if (axis != "Y_UP")
      return "The " + named(up) + " names the axis '" + quotedBytes(axis) + "'; it must be X_UP, Y_UP or Z_UP.";
  }
  return std::string();
}

// Where a geometry stands in the scene: the transforms of the nodes down to the one that
// places it, composed parent before child and, within a node, in document order.
struct Placement {
  const TiXmlElement* geometry;
  const TiXmlElement* node;    // null: the document has no scene and the geometry stands as stored
  const Transform* transform;  // one of PlacedScene::transforms; null for none (the identity)
};

// The placements of a scene and the transforms they stand under: one transform for the
// document's frame and one for each node that holds a transform of its own, so that a
// scene of many copies under the same transforms keeps a few dozen bytes a placement.
struct PlacedScene {
  std::vector<Placement> placements;
  std::deque<Transform> transforms;  // stable addresses while it grows
};

// A scene holds at most kMaxSceneNodes nodes and as many placed geometries, and its nodes
// at most kMaxSceneElements child elements, counting each copy an <instance_node> makes;
// an <instance_node> leads through at most kMaxInstanceDepth others. A file of a few KB
// can name a billion nodes through a few levels of copies (a node that copies itself is
// refused before, by nodeCycleProblem).
constexpr long long kMaxSceneNodes = 1 << 18;
constexpr long long kMaxSceneElements = 1 << 21;
constexpr int kMaxInstanceDepth = 64;

const std::string kTooManySceneNodes = "The scene holds more than " + std::to_string(kMaxSceneNodes) +
                                       " nodes once its <instance_node> copies are made.";
const std::string kTooManySceneElements = "The scene's nodes hold more than " + std::to_string(kMaxSceneElements) +
                                          " elements once its <instance_node> copies are made.";
const std::string kTooManyPlacedGeometries =
    "The scene places more than " + std::to_string(kMaxSceneNodes) + " geometries.";

std::string idOf(const char* url, const TiXmlElement* instance, const char* what, std::string& id) {
  if (!url || url[0] != '#')
    return "The " + named(instance) + " names the " + what + " '" + quotedBytes(url ? url : "") +
           "', which is not one of this document (a name of the form #id).";
  id = url + 1;
  return std::string();
}

// What a URL of the document names, found as the import library finds it (so that the
// scene measured and placed here is the one it builds):
// - "#id" names a node at the top of a <library_nodes> or a <visual_scene> of that id, the
//   last of the id in the document; failing that, the first node of the shown scene (the
//   scene itself first, then depth first in document order) whose id or name it is;
// - the shown scene is the node or visual scene the <instance_visual_scene> names by id
//   (the first visual scene when the document names none);
// - an <instance_geometry> names a geometry by its id, an <instance_controller> the
//   controller whose skin or morph is made of a geometry (each placement a copy of it).
// A URL that does not begin with '#' names nothing of this document.
class ColladaReferences {
 public:
  explicit ColladaReferences(const TiXmlElement* root) {
    if (!root) return;
    for (const TiXmlElement* l = root->FirstChildElement(); l; l = l->NextSiblingElement()) {
      const std::string_view kind = l->Value();
      const char* item = kind == "library_nodes"           ? "node"
                         : kind == "library_visual_scenes" ? "visual_scene"
                         : kind == "library_geometries"    ? "geometry"
                         : kind == "library_controllers"   ? "controller"
                                                           : nullptr;
      if (!item) continue;
      for (const TiXmlElement* e = l->FirstChildElement(item); e; e = e->NextSiblingElement(item)) {
        if (kind == "library_visual_scenes") scenes_.push_back(e);
        const char* id = e->Attribute("id");
        if (!id) continue;
        if (kind == "library_geometries")
          geometries_.emplace(id, e);
        else if (kind == "library_controllers")
          controllers_.emplace(id, e);
        else
          library_[id] = e;
      }
    }
    const TiXmlElement* scene = root->FirstChildElement("scene");
    const TiXmlElement* instance = scene ? scene->FirstChildElement("instance_visual_scene") : nullptr;
    if (!instance) {
      shown_ = scenes_.empty() ? nullptr : scenes_.front();
      return;
    }
    std::string id;
    if (!(problem_ = idOf(instance->Attribute("url"), instance, "visual scene", id)).empty()) return;
    const auto found = library_.find(id);
    if (found != library_.end()) {
      shown_ = found->second;
      return;
    }
    problem_ = "The " + named(instance) + " names the visual scene '" + quotedBytes(id) +
               "', which the document does not hold.";
  }

  // The scene shown (a <visual_scene>, or a <node> the document shows as one); null with
  // the reason in problem() when the document names one it does not hold.
  const TiXmlElement* shown() const { return shown_; }
  const std::string& problem() const { return problem_; }

  const TiXmlElement* node(const char* url) {
    if (!url || url[0] != '#') return nullptr;
    const auto found = library_.find(url + 1);
    if (found != library_.end()) return found->second;
    if (!shown_) return nullptr;
    if (inShown_.empty()) indexShown();
    const auto named = inShown_.find(url + 1);
    return named == inShown_.end() ? nullptr : named->second;
  }
  const TiXmlElement* geometry(const char* url) const {
    const auto found = url && url[0] == '#' ? geometries_.find(url + 1) : geometries_.end();
    return found == geometries_.end() ? nullptr : found->second;
  }
  // The geometry a controller is made of (through at most a few controllers of controllers).
  const TiXmlElement* skinnedGeometry(const char* url) const {
    for (int step = 0; step < 8 && url && url[0] == '#'; ++step) {
      if (const TiXmlElement* g = geometry(url)) return g;
      const auto found = controllers_.find(url + 1);
      if (found == controllers_.end()) return nullptr;
      const TiXmlElement* made = found->second->FirstChildElement("skin");
      if (!made) made = found->second->FirstChildElement("morph");
      url = made ? made->Attribute("source") : nullptr;
    }
    return nullptr;
  }

 private:
  // Every id and name of the shown scene's nodes, the first in document order kept.
  void indexShown() {
    std::vector<const TiXmlElement*> open{shown_};
    while (!open.empty()) {
      const TiXmlElement* e = open.back();
      open.pop_back();
      for (const char* key : {"id", "name"})
        if (const char* value = e->Attribute(key)) inShown_.emplace(value, e);
      std::vector<const TiXmlElement*> nested;
      for (const TiXmlElement* c = e->FirstChildElement("node"); c; c = c->NextSiblingElement("node"))
        nested.push_back(c);
      open.insert(open.end(), nested.rbegin(), nested.rend());
    }
    if (inShown_.empty()) inShown_.emplace(std::string(), nullptr);  // indexed: nothing to find
  }

  std::map<std::string, const TiXmlElement*, std::less<>> library_, geometries_, controllers_, inShown_;
  std::vector<const TiXmlElement*> scenes_;
  const TiXmlElement* shown_ = nullptr;
  std::string problem_;
};

PlacedCounts storedCountsOf(const TiXmlElement* geometry);

// The COLLADA scene for the walk (PlacementWalk): a visual scene holds its top nodes, a
// node its nested nodes, the nodes its <instance_node> elements name and its
// <instance_geometry> and <instance_controller> elements, each a placement counted as the
// geometry's count attributes give it (the arrays are read by them). An instance that
// names nothing is passed over here and counted in `unresolved` (placeGeometries names it).
struct ColladaSceneGraph {
  using Node = const TiXmlElement*;
  using Reference = const TiXmlElement*;
  ColladaReferences& references;
  std::set<const TiXmlElement*> met;  // the geometries counted in `stored`
  PlacedCounts stored;
  std::uint64_t unresolved = 0;

  explicit ColladaSceneGraph(ColladaReferences& r) : references(r) {}

  bool placement(const TiXmlElement* e, PlacedCounts& counts) {
    const std::string_view kind = e->Value();
    if (kind != "instance_geometry" && kind != "instance_controller") return false;
    counts = PlacedCounts{0, 0, 1};
    const char* url = e->Attribute("url");
    const TiXmlElement* geometry =
        kind == "instance_geometry" ? references.geometry(url) : references.skinnedGeometry(url);
    if (!geometry) {
      ++unresolved;
      return true;
    }
    const PlacedCounts own = storedCountsOf(geometry);
    counts.points = own.points;
    counts.triangles = own.triangles;
    if (met.insert(geometry).second) stored += counts;
    return true;
  }
  void children(const TiXmlElement* e, std::vector<std::pair<const TiXmlElement*, const TiXmlElement*>>& out) {
    const bool scene = isVisualScene(e);
    for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
      const std::string_view kind = c->Value();
      if (kind == "node") {
        out.push_back({c, c});
      } else if (scene) {
        continue;
      } else if (kind == "instance_geometry" || kind == "instance_controller") {
        out.push_back({c, c});
      } else if (kind == "instance_node") {
        if (const TiXmlElement* found = references.node(c->Attribute("url")))
          out.push_back({found, c});
        else
          ++unresolved;
      }
    }
  }
  std::string cycle(const TiXmlElement* node, const TiXmlElement* via) {
    const char* id = node->Attribute("id");
    if (!id) id = node->Attribute("name");
    return nodeUsesItselfReason((id ? "'" + quotedBytes(id) + "' " : std::string()) + "(the " + named(node) + ")",
                                "the " + named(via));
  }
};

// What a node grows to once its <instance_node> copies are made: the nodes, their child
// elements and the geometries they place, counted as the walk below counts them; a count
// stops at kCountCeiling, far past the limits.
struct SceneSize {
  static constexpr long long kCountCeiling = 1LL << 40;
  long long nodes = 0, elements = 0, placed = 0;
  void add(const SceneSize& more) {
    nodes = std::min(nodes + more.nodes, kCountCeiling);
    elements = std::min(elements + more.elements, kCountCeiling);
    placed = std::min(placed + more.placed, kCountCeiling);
  }
  std::string problem() const {
    if (nodes > kMaxSceneNodes) return kTooManySceneNodes;
    if (elements > kMaxSceneElements) return kTooManySceneElements;
    if (placed > kMaxSceneNodes) return kTooManyPlacedGeometries;
    return std::string();
  }
};

// The refusal of an <instance_node> met at kMaxInstanceDepth copies deep.
std::string tooDeepInstance(const TiXmlElement* instance) {
  return "The " + named(instance) + " is reached through more than " + std::to_string(kMaxInstanceDepth) +
         " <instance_node> elements (a node that copies itself?).";
}

// Whether the scene whose top nodes these are grows past the limits once its copies are
// made, measured without making one: a node that <instance_node> elements name is counted
// once for each depth of copies it is reached at, and each further copy adds that count. A
// file of a few KB that names a billion copies is measured in the time its distinct nodes
// take. The nodes are met in the walk's order, so an <instance_node> past kMaxInstanceDepth
// is refused as the walk refuses it when the scene is within the limits up to it. What
// the walk refuses otherwise (a name of no node, a transform) counts nothing here.
std::string sceneSizeProblem(const std::vector<const TiXmlElement*>& top, ColladaReferences& references) {
  struct Open {
    const TiXmlElement* node;
    int instanceDepth;
    const TiXmlElement* next;  // the child element to count next
    SceneSize size;
    bool named;  // reached through an <instance_node>: its size is kept for the next copy
  };
  std::map<std::pair<const TiXmlElement*, int>, SceneSize> namedSizes;
  std::vector<Open> open;
  SceneSize total;
  const auto enter = [&open](const TiXmlElement* node, int instanceDepth, bool named) {
    open.push_back({node, instanceDepth, node->FirstChildElement(), SceneSize{1, 0, 0}, named});
  };
  for (const TiXmlElement* node : top) {
    enter(node, 0, false);
    while (!open.empty()) {
      Open& at = open.back();
      if (!at.next) {
        const Open done = at;
        open.pop_back();
        if (done.named) namedSizes.emplace(std::make_pair(done.node, done.instanceDepth), done.size);
        (open.empty() ? total : open.back().size).add(done.size);
        continue;
      }
      const TiXmlElement* c = at.next;
      at.next = c->NextSiblingElement();
      at.size.add(SceneSize{0, 1, 0});
      const std::string_view kind = c->Value();
      if (kind == "node") {
        enter(c, at.instanceDepth, false);
      } else if (kind == "instance_geometry") {
        at.size.add(SceneSize{0, 0, 1});
      } else if (kind == "instance_node") {
        const TiXmlElement* found = references.node(c->Attribute("url"));
        if (!found) continue;
        if (at.instanceDepth >= kMaxInstanceDepth) {
          SceneSize sofar = total;
          for (const Open& o : open) sofar.add(o.size);
          const std::string problem = sofar.problem();
          return problem.empty() ? tooDeepInstance(c) : problem;
        }
        const auto counted = namedSizes.find(std::make_pair(found, at.instanceDepth + 1));
        if (counted != namedSizes.end())
          at.size.add(counted->second);
        else
          enter(found, at.instanceDepth + 1, true);
      }
    }
  }
  return total.problem();
}

// The geometries the document's scene places, in the order its nodes name them (a
// geometry placed twice comes twice; one no node places is left out, as the import library
// leaves it out). A document without a visual scene places every geometry as stored.
// Every placement includes the document's frame (unit and up axis). A reason when a
// transform cannot be applied, an instance names what the document does not hold, or
// the scene is beyond the limits above.
// Before a placement is made, the scene's copies are measured as the walk counts them
// (each geometry by its count attributes, which give what a geometry that reads holds):
// copies the memory left or the copy limit refuses (placedCopiesRefusal, the points
// alone unless withTriangles) are refused in `copies`, and no placement is made.
std::string placeGeometries(const ColladaDocument& doc, PlacedScene& placed, bool withTriangles, ReadResult& copies) {
  std::vector<Placement>& placements = placed.placements;
  placements.clear();
  placed.transforms.clear();
  copies = ReadResult::success();
  const TiXmlElement* root = doc.document.RootElement();
  Transform frame;
  std::string problem = documentTransform(root, frame);
  if (!problem.empty()) return problem;
  ColladaReferences references(root);
  if (!(problem = references.problem()).empty()) return problem;
  const auto kept = [&placed](const Transform& t) -> const Transform* {
    return t.isIdentity() ? nullptr : &placed.transforms.emplace_back(t);
  };
  const Transform* const framed = kept(frame);
  const TiXmlElement* scene = references.shown();
  if (!scene) {
    for (const TiXmlElement* g : doc.geometries) placements.push_back({g, nullptr, framed});
    return std::string();
  }

  struct Pending {
    const TiXmlElement* node;
    const Transform* parent;
    int instanceDepth;
  };
  std::vector<Pending> open, children;
  std::vector<const TiXmlElement*> top;
  if (isVisualScene(scene)) {
    for (const TiXmlElement* n = scene->FirstChildElement("node"); n; n = n->NextSiblingElement("node"))
      top.push_back(n);
  } else {
    top.push_back(scene);  // a node the document shows as its scene
  }
  for (const TiXmlElement* n : top) children.push_back({n, framed, 0});
  ColladaSceneGraph graph(references);
  PlacedCounts measured;
  if (!(problem = PlacementWalk<ColladaSceneGraph>(graph).measure(scene, measured)).empty()) return problem;
  if (!(problem = sceneSizeProblem(top, references)).empty()) return problem;
  PlacedCounts stored = graph.stored;
  if (!withTriangles) measured.triangles = stored.triangles = 0;
  if (!(copies = placedCopiesRefusal(measured, stored, kUnreadableFileText))) return copies.message;
  placements.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(measured.placements, kMaxSceneNodes)));
  open.assign(children.rbegin(), children.rend());
  // A node reached again through <instance_node> elements holds what it held the first
  // time: its transforms (parsed once, composed again for each copy in the same order)
  // and what its children name are kept from its first visit; every copy still counts
  // its elements and checks the placement and depth limits where it stands.
  struct Held {
    enum Kind { Node, Geometry, Instance } kind;
    const TiXmlElement* element;
    const TiXmlElement* target;
  };
  struct Content {
    std::vector<Transform> steps;
    std::vector<Held> held;
    long long elements = 0;
  };
  std::unordered_map<const TiXmlElement*, Content> contents;
  long long visited = 0, elements = 0;
  while (!open.empty()) {
    const Pending at = open.back();
    open.pop_back();
    if (++visited > kMaxSceneNodes) return kTooManySceneNodes;
    const auto [entry, first] = contents.try_emplace(at.node);
    Content& content = entry->second;
    if (first) {
      for (const TiXmlElement* c = at.node->FirstChildElement(); c; c = c->NextSiblingElement()) {
        if (++elements > kMaxSceneElements) return kTooManySceneElements;
        ++content.elements;
        Transform step;
        bool isTransform = false;
        if (!(problem = transformOf(c, step, isTransform)).empty()) return problem;
        if (isTransform) content.steps.push_back(step);
      }
    } else if ((elements += content.elements) > kMaxSceneElements) {
      return kTooManySceneElements;
    }
    const Transform* local = at.parent;
    if (!content.steps.empty()) {
      Transform own = at.parent ? *at.parent : Transform();
      for (const Transform& step : content.steps) own = own * step;
      local = kept(own);
    }
    children.clear();
    // What one child names, where this copy of the node stands.
    const auto place = [&](const Held& h) -> std::string {
      if (h.kind == Held::Node) {
        children.push_back({h.target, local, at.instanceDepth});
      } else if (h.kind == Held::Geometry) {
        if (static_cast<long long>(placements.size()) >= kMaxSceneNodes) return kTooManyPlacedGeometries;
        placements.push_back({h.target, at.node, local});
      } else {
        if (at.instanceDepth >= kMaxInstanceDepth) return tooDeepInstance(h.element);
        children.push_back({h.target, local, at.instanceDepth + 1});
      }
      return std::string();
    };
    if (!first) {
      for (const Held& h : content.held)
        if (!(problem = place(h)).empty()) return problem;
      open.insert(open.end(), children.rbegin(), children.rend());
      continue;
    }
    const bool visualScene = isVisualScene(at.node);  // one an <instance_node> names: its nodes alone
    for (const TiXmlElement* c = at.node->FirstChildElement(); c; c = c->NextSiblingElement()) {
      const std::string_view kind = c->Value();
      std::string id;
      if (kind == "node") {
        content.held.push_back({Held::Node, c, c});
      } else if (visualScene) {
        continue;
      } else if (kind == "instance_geometry") {
        if (!(problem = idOf(c->Attribute("url"), c, "geometry", id)).empty()) return problem;
        const TiXmlElement* found = references.geometry(c->Attribute("url"));
        if (!found)
          return "The " + named(c) + " names the geometry '" + quotedBytes(id) +
                 "', which the document does not hold.";
        content.held.push_back({Held::Geometry, c, found});
      } else if (kind == "instance_node") {
        if (!(problem = idOf(c->Attribute("url"), c, "node", id)).empty()) return problem;
        const TiXmlElement* found = references.node(c->Attribute("url"));
        if (!found)
          return "The " + named(c) + " names the node '" + quotedBytes(id) +
                 "', which is neither the id of a node of its library or a visual scene nor the id or name of a "
                 "node of the scene shown.";
        content.held.push_back({Held::Instance, c, found});
      } else if (kind == "instance_controller") {
        return "The " + named(c) + " places a skinned or morphed geometry, which this reader does not read.";
      } else {
        continue;
      }
      if (!(problem = place(content.held.back())).empty()) return problem;
    }
    open.insert(open.end(), children.rbegin(), children.rend());
  }
  return std::string();
}

// The points of one placement where the scene puts them; a reason naming the node when a
// point becomes a number that is not finite (a float holds at most about 3.4e38).
std::string placePoints(const Placement& placement, Vector3f* points, std::size_t count) {
  if (!placement.transform) return std::string();
  const Transform& transform = *placement.transform;
  for (std::size_t i = 0; i < count; ++i) {
    points[i] = transform.apply(points[i]);
    if (!isFiniteVertex(points[i])) {
      const char* id = placement.geometry->Attribute("id");
      return "Placed by the " + (placement.node ? named(placement.node) : std::string("document's <asset>")) +
             ", point " + std::to_string(i + 1) + " of the geometry '" + quotedBytes(id ? id : "") +
             "' has a coordinate that is not a finite number or is beyond the range of a float.";
    }
  }
  return std::string();
}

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
const TiXmlElement* positionSourceOf(const TiXmlElement* mesh) {
  const TiXmlElement* vertices = mesh->FirstChildElement("vertices");
  const TiXmlElement* source = nullptr;
  for (const TiXmlElement* in = vertices ? vertices->FirstChildElement("input") : nullptr; in;
       in = in->NextSiblingElement("input"))
    if (in->Attribute("semantic") && std::strcmp(in->Attribute("semantic"), "POSITION") == 0)
      source = sourceById(mesh, withoutHash(in->Attribute("source")));
  return source;
}

std::string readPositions(const TiXmlElement* mesh, std::vector<Vector3f>& points) {
  points.clear();
  const TiXmlElement* source = positionSourceOf(mesh);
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
  if (!parseWords(p->GetText(), needed, values, parseIndex))
    return "An index list holds a word that is not a whole number.";
  if (values.size() < needed)
    return "A triangles element of " + std::to_string(count) + " triangles holds only " +
           std::to_string(values.size()) + " of its " + std::to_string(needed) + " index values.";
  for (long long corner = 0; corner < 3 * count; ++corner) {
    const long long index = values[static_cast<std::size_t>(corner * stride + vertexOffset)];
    if (index < 0 || index >= pointCount)
      return "A triangle refers to point " + std::to_string(index) + " of a geometry of " +
             std::to_string(pointCount) + " points.";
    triangles.push_back(static_cast<int>(index));
  }
  return std::string();
}

}  // namespace

namespace {

// A geometry's points and triangles as stored; a reason when they cannot be read.
std::string readGeometry(const TiXmlElement* geometry, StagedObject& object) {
  const TiXmlElement* mesh = meshOf(geometry);
  if (!mesh || !mesh->FirstChildElement("triangles"))
    return "A geometry holds no triangles element (only triangles are read).";
  std::string problem = readPositions(mesh, object.vertices);
  if (!problem.empty()) return problem;
  for (const TiXmlElement* group = mesh->FirstChildElement("triangles"); group;
       group = group->NextSiblingElement("triangles")) {
    problem = readTriangleGroup(group, object.vertexCount(), object.triangles);
    if (!problem.empty()) return problem;
  }
  return std::string();
}

// What a geometry holds as its counts say, read from its attributes without its numbers:
// the points of its POSITION array (the accessor's count, at most the array's count over
// the stride) and the triangles of its triangles elements.
PlacedCounts storedCountsOf(const TiXmlElement* geometry) {
  PlacedCounts counts;
  const TiXmlElement* mesh = meshOf(geometry);
  if (!mesh) return counts;
  if (const TiXmlElement* source = positionSourceOf(mesh)) {
    const TiXmlElement* array = source->FirstChildElement("float_array");
    if (!array) array = source->FirstChildElement("int_array");
    const TiXmlElement* technique = source->FirstChildElement("technique_common");
    const TiXmlElement* accessor = technique ? technique->FirstChildElement("accessor") : nullptr;
    const long long stride = std::max(3LL, attributeNumber(accessor, "stride", 3));
    long long n = std::max(0LL, attributeNumber(array, "count", 0)) / stride;
    if (accessor) n = std::min(n, attributeNumber(accessor, "count", n));
    counts.points = static_cast<std::uint64_t>(std::max(0LL, n));
  }
  for (const TiXmlElement* group = mesh->FirstChildElement("triangles"); group;
       group = group->NextSiblingElement("triangles"))
    counts.triangles = saturatingAdd(counts.triangles,
                                     static_cast<std::uint64_t>(std::max(0LL, attributeNumber(group, "count", 0))));
  return counts;
}

// The counts of one placement of a geometry as read.
PlacedCounts readCounts(const StagedObject& object) {
  return {object.vertices.size(), object.triangles.size() / 3, 1};
}

// The placements of the loaded document; the refusal when it holds no geometry or its
// scene cannot be placed or its copies are refused (sceneRefused: the scene, not a
// geometry, is the reason). withTriangles: the triangles are read and measured too.
ReadResult placementsOf(const ColladaDocument& doc, PlacedScene& placed, bool withTriangles, bool& sceneRefused) {
  sceneRefused = false;
  if (doc.geometries.empty())
    return readFailure(kColladaNoObjectText, doc.loadError.empty() ? "The document holds no geometry."
                                                                   : "The XML cannot be read: " + doc.loadError);
  ReadResult copies;
  const std::string problem = placeGeometries(doc, placed, withTriangles, copies);
  if (!copies) {
    sceneRefused = true;
    return copies;
  }
  if (!problem.empty()) {
    sceneRefused = true;
    return readFailure(kUnreadableFileText, problem);
  }
  if (placed.placements.empty()) return readFailure(kColladaNoObjectText, "The scene places no geometry.");
  return ReadResult::success();
}

// The refusal of a placed point, a conclusive one.
ReadResult placedPointRefused(const std::string& problem, bool* conclusive) {
  if (conclusive) *conclusive = true;
  return readFailure(kUnreadableFileText, problem);
}

// Points placed in all stay below what the model can index.
constexpr std::size_t kMaxPlacedPoints = std::size_t(1) << 30;
const char* const kTooManyPlacedPoints = "The scene places more points than the program can keep.";

}  // namespace

ReadResult readColladaObjects(const char* path, std::vector<StagedObject>& objects, bool* conclusive) {
  objects.clear();
  if (conclusive) *conclusive = false;
  try {
    ColladaDocument doc(path);
    PlacedScene scene;
    bool sceneRefused = false;
    ReadResult placed = placementsOf(doc, scene, true, sceneRefused);
    if (!placed) {
      if (conclusive) *conclusive = sceneRefused;
      return placed;
    }
    const std::vector<Placement>& placements = scene.placements;
    // Each placed geometry is read once, and its copies are measured from what was read
    // before one is made; a geometry placed twice is copied, its last placement takes it.
    std::map<const TiXmlElement*, StagedObject> read;
    std::map<const TiXmlElement*, int> placementsLeft;
    PlacedCounts placedCounts, storedCounts;
    for (const Placement& placement : placements) {
      auto found = read.find(placement.geometry);
      if (found == read.end()) {
        StagedObject object;
        const std::string problem = readGeometry(placement.geometry, object);
        if (!problem.empty()) return readFailure(kColladaNoObjectText, problem);
        found = read.emplace(placement.geometry, std::move(object)).first;
        storedCounts += readCounts(found->second);
      }
      ++placementsLeft[placement.geometry];
      placedCounts += readCounts(found->second);
    }
    if (ReadResult copies = placedCopiesRefusal(placedCounts, storedCounts, kUnreadableFileText); !copies) {
      if (conclusive) *conclusive = true;
      return copies;
    }
    ProgressTicker ticker(static_cast<long long>(placements.size()));
    objects.reserve(placements.size());
    std::size_t points = 0;
    long long index = 0;
    for (const Placement& placement : placements) {
      ticker.tick(index++);
      const auto found = read.find(placement.geometry);
      points += found->second.vertices.size();
      if (points > kMaxPlacedPoints) return readFailure(kColladaNoObjectText, kTooManyPlacedPoints);
      StagedObject object;
      if (--placementsLeft[placement.geometry] == 0) {
        object = std::move(found->second);
        read.erase(found);
      } else {
        object = found->second;
      }
      const std::string problem = placePoints(placement, object.vertices.data(), object.vertices.size());
      if (!problem.empty()) {
        objects.clear();
        return placedPointRefused(problem, conclusive);
      }
      objects.push_back(std::move(object));
    }
    const std::string problem = checkStagedObjects(objects);
    if (!problem.empty()) {
      objects.clear();
      return readFailure(kColladaNoObjectText, problem);
    }
    // One triangle that shows is enough: a degenerate geometry beside it is kept.
    const bool someTriangle =
        std::any_of(objects.begin(), objects.end(), [](const StagedObject& o) { return !o.triangles.empty(); });
    if (someTriangle && std::none_of(objects.begin(), objects.end(), [](const StagedObject& o) {
          return someTriangleHasArea(o.vertices.data(), o.triangles.data(), o.triangles.size());
        })) {
      objects.clear();
      return placedPointRefused(flattenedSceneReason(), conclusive);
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
    PlacedScene scene;
    bool sceneRefused = false;
    ReadResult placed = placementsOf(doc, scene, false, sceneRefused);
    if (!placed) return placed;
    const std::vector<Placement>& placements = scene.placements;
    // Each placed geometry's points are read once and measured before they are copied.
    std::map<const TiXmlElement*, std::vector<Vector3f>> read;
    PlacedCounts placedCounts, storedCounts;
    for (const Placement& placement : placements) {
      const TiXmlElement* mesh = meshOf(placement.geometry);
      if (!mesh) continue;
      auto found = read.find(placement.geometry);
      if (found == read.end()) {
        std::vector<Vector3f> own;
        const std::string problem = readPositions(mesh, own);
        if (!problem.empty()) return readFailure(kColladaNoPointsText, problem);
        found = read.emplace(placement.geometry, std::move(own)).first;
        storedCounts += PlacedCounts{found->second.size(), 0, 1};
      }
      placedCounts += PlacedCounts{found->second.size(), 0, 1};
    }
    if (ReadResult copies = placedCopiesRefusal(placedCounts, storedCounts, kUnreadableFileText); !copies)
      return copies;
    if (placedCounts.points > kMaxPlacedPoints) return readFailure(kColladaNoPointsText, kTooManyPlacedPoints);
    points.reserve(static_cast<std::size_t>(placedCounts.points));
    for (const Placement& placement : placements) {
      const auto found = read.find(placement.geometry);
      if (found == read.end()) continue;
      const std::size_t at = points.size();
      points.insert(points.end(), found->second.begin(), found->second.end());
      const std::string problem = placePoints(placement, points.data() + at, found->second.size());
      if (!problem.empty()) {
        points.clear();
        return placedPointRefused(problem, nullptr);
      }
    }
    if (points.empty()) return readFailure(kColladaNoPointsText, "The geometries hold no positions.");
    // Points show unless the transforms leave no two of them a float's distance apart.
    if (points.size() >= 2 && !pointsHaveExtent(points.data(), points.size()))
      return placedPointRefused(flattenedSceneReason(), nullptr);
    return ReadResult::success();
  } catch (const std::exception& e) {
    points.clear();
    return readFailure(kColladaNoPointsText, e.what());
  }
}

namespace {
// Whether the file may make copies of a geometry: it opens an <instance_node>, or two
// <instance_geometry> or <instance_controller> elements (read in blocks; a tag across two
// blocks is found too).
bool mayPlaceCopies(const char* path) {
  std::FILE* file = path ? platform::openStreamForReading(path) : nullptr;
  if (!file) return false;
  constexpr std::string_view kNode = "<instance_node", kGeometry = "<instance_geometry",
                             kController = "<instance_controller";
  constexpr std::size_t kBlock = std::size_t(1) << 20, kKeep = kController.size() - 1;
  std::vector<char> buffer(kBlock + kKeep);
  std::size_t kept = 0, geometries = 0;
  bool copies = false;
  for (;;) {
    const std::size_t n = std::fread(buffer.data() + kept, 1, kBlock, file);
    if (n == 0) break;
    const std::string_view text(buffer.data(), kept + n);
    // The part kept from the last block is shorter than <instance_controller: no tag it
    // holds whole was counted there, and a tag cut at the block's end is read whole from
    // the next. The search looks for the 'i' the text of numbers does not hold.
    for (std::size_t at = text.find("instance_"); at != std::string_view::npos; at = text.find("instance_", at + 1)) {
      if (at == 0 || text[at - 1] != '<') continue;
      if (text.compare(at - 1, kNode.size(), kNode) == 0) copies = true;
      if (text.compare(at - 1, kGeometry.size(), kGeometry) == 0 ||
          text.compare(at - 1, kController.size(), kController) == 0)
        ++geometries;
    }
    if (copies || geometries > 1) break;
    kept = std::min(kKeep, text.size());
    std::memmove(buffer.data(), buffer.data() + text.size() - kept, kept);
  }
  std::fclose(file);
  return copies || geometries > 1;
}
}  // namespace

ReadResult colladaCopiesBeforeLibrary(const char* path, std::uint64_t room, std::uint64_t libraryLimit,
                                      bool* unresolved) {
  if (unresolved) *unresolved = false;
  try {
    if (!mayPlaceCopies(path)) return ReadResult::success();
    ColladaDocument doc(path);
    ColladaReferences references(doc.document.RootElement());
    const TiXmlElement* scene = references.shown();
    if (!scene) {
      if (unresolved) *unresolved = !references.problem().empty();
      return ReadResult::success();
    }
    ColladaSceneGraph graph(references);
    PlacedCounts placed;
    const std::string cycle = PlacementWalk<ColladaSceneGraph>(graph).measure(scene, placed);
    if (!cycle.empty()) return readFailure(kUnreadableFileText, cycle);
    if (unresolved) *unresolved = graph.unresolved > 0;
    if (ReadResult refused = placedCopiesRefusal(placed, graph.stored, kUnreadableFileText, room); !refused)
      return refused;
    const std::uint64_t libraryBytes =
        saturatingAdd(placedBytes(placed), saturatingMultiply(placed.placements, kLibraryPlacementBytes));
    if (libraryLimit > 0 && libraryBytes > libraryLimit)
      return readFailure(kUnreadableFileText,
                         "The import library would need about " + platform::shownSize(libraryBytes) + " for the " +
                             withThousands(placed.placements) +
                             " geometries the scene places, more than its memory limit of " +
                             platform::shownSize(libraryLimit) + " (" + kImportMemoryVariable + " sets the limit).");
    return ReadResult::success();
  } catch (const std::bad_alloc&) {
    return readFailure(kAllocErrorText, "There is not enough memory to measure the scene.");
  }
}

ReadResult loadColladaFile(const char* path, bool* conclusive) {
  beginProgress();
  std::vector<StagedObject> objects;
  ReadResult read = readColladaObjects(path, objects, conclusive);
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
  w.text("\t\t\t\t\t\t<accessor count=\"")
      .integer(nV)
      .text("\" source=\"#")
      .text(lib)
      .text("-positions-array\" stride=\"3\">\n");
  for (const char* axis : {"X", "Y", "Z"})
    w.text("\t\t\t\t\t\t\t<param name=\"").text(axis).text("\" type=\"float\"/>\n");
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
  w.text("\t\t\t\t\t\t<")
      .text(property)
      .text(">\n\t\t\t\t\t\t\t")
      .text(value)
      .text("\n\t\t\t\t\t\t</")
      .text(property)
      .text(">\n");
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
  w.text(
      "\t<asset>\n\t\t<contributor>\n\t\t\t<author>TORVIK</author>\n\t\t\t<authoring_tool>KELMAR "
      "v1.4.0</authoring_tool>\n");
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
      w.text(
          "\t\t\t\t\t\t</technique_common>\n\t\t\t\t\t</bind_material>\n\t\t\t\t</instance_geometry>\n\t\t\t</"
          "node>\n");
    }
    w.text("\t\t</visual_scene>\n\t</library_visual_scenes>\n");
  } else {
    w.text("\t<library_materials/>\n\t<library_effects/>\n\t<library_geometries>\n");
    writeGeometry(w, 0, 0, gVertexCount, 0, gTriangleCount, std::string());
    w.text("\t</library_geometries>\n\t<library_visual_scenes>\n");
    w.text(
        "\t\t<visual_scene id=\"VisualSceneNode\" name=\"VisualScene\">\n\t\t\t<node id=\"node\" name=\"node\">\n");
    w.text(
        "\t\t\t\t<instance_geometry "
        "url=\"#shape0-lib\">\n\t\t\t\t\t<bind_material>\n\t\t\t\t\t\t<technique_common/>\n");
    w.text("\t\t\t\t\t</bind_material>\n\t\t\t\t</instance_geometry>\n\t\t\t</node>\n\t\t</visual_scene>\n");
    w.text("\t</library_visual_scenes>\n");
  }
  w.text("\t<scene>\n\t\t<instance_visual_scene url=\"#VisualSceneNode\"/>\n\t</scene>\n</COLLADA>\n");
  return w.finish();
}
