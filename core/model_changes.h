// The model announces, the view pulls. Whatever installs or edits the model marks here
// what changed; the view takes the marks on its next frame, uploads what it must and sets
// its switches (colours shown when a model with colours arrives, border lines shown when
// they were computed). Commands never call buffer functions or view switches themselves.
#pragma once

enum ModelChange : unsigned {
  kChangedPositions = 1u << 0,     // gVertices (and so bounds)
  kChangedTriangles = 1u << 1,     // gTriangles or the counts
  kChangedNormals = 1u << 2,       // gFaceNormals / gVertexNormals
  kChangedColors = 1u << 3,        // gVertexColors values
  kChangedUVs = 1u << 4,           // gVertexUVs
  kChangedTexCoords = 1u << 5,     // gTexCoords
  kChangedOffsetSurface = 1u << 6, // gOffsetSurface
  kChangedBorderEdges = 1u << 7,   // gBorderEdgeLines were recomputed: show them
  kShowColors = 1u << 8,           // the model's colours should be drawn
  kHideColors = 1u << 9,           // the default material should be drawn
  kSceneReplaced = 1u << 10,       // a new model was installed (or the scene cleared)
  kChangedEverything = ((1u << 11) - 1u) & ~(kShowColors | kHideColors)
};

// Adds marks (any thread that owns the model: the user-interface thread).
void markModelChanged(unsigned what);
// The marks gathered since the last call, and clears them (the view calls it per frame).
unsigned takeModelChanges();
// The marks not yet taken (for tests and for code that must know before the next frame).
unsigned pendingModelChanges();

// How many marks of changed positions were made so far (what was measured of the
// positions holds while it stays the same).
unsigned long long positionChangeMarks();

// Called after every mark (the view asks for a frame there; view/frame_pacing.cpp sets it).
void setModelChangeNotifier(void (*notify)());
