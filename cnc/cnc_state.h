// State of the CNC cutting simulation that the rest of the program reads, sets or resets:
// cutting parameters, tool positions, tool selection, phase and mode flags, the tool-path
// recording buffer, the box of the current tool and the two tool meshes.
#pragma once

#include "core/types.h"

#include <string>

class Fl_Spinner;

// Cutting parameters.
extern float gCutterRadius, gCutDepth, gCutter2Radius, gCut2Depth, gToolAngle, gToolOffset, gFeedRate,
    gSpindleSpeed, gWorkpieceLength, gWorkpieceDiameter;
// Tool positions.
extern float gToolX, gToolY, gToolZ;
extern float gBitX, gBitY, gBitZ;
extern float gTool2X, gTool2Y, gTool2Z;
// Tool selection.
extern int gBallMillTool, gEndMillTool, gAlignedBitTool, gRotatedBitTool, gTwoToolMode, gTwoToolBallMill;
// The bit model / the mill model is shown at the tool (set by the tool choice).
extern int gShowBitModel, gShowMillModel;
// Phase and mode flags.
extern int gSimulationOn, gToolApproaching, gToolRetracting, gStopAfterOneRound, gGenerateToolPath, gSimulateMode,
    gToolsLoaded, gToolModelsUnread, gToolPathImported, gNormalsThreadOn;
// Step state.
extern float gApproachStep, gSpindleAngleStep;
// Tool-path records in use (the array is gToolPath of the model, gToolPathCapacity its size)
// and the next record a replay plays.
extern int gToolPathCount;
extern int gToolPathReplayIndex;
// Added to every recorded height (minus the offset thickness once the offset surface exists).
extern float gToolPathYOffset;

// The recording buffer holds this many records; recording stops when it is full.
constexpr int kToolPathRecordCapacity = 1000000;
// Replaces gToolPath by a zeroed buffer of `capacity` records (gToolPathCount = 0).
// False, with gToolPath null, when the memory cannot be had.
bool allocateToolPathRecords(int capacity);

// Box of the current tool: the eight corners of its local box [-R, R] x [-R, R] x [0, 45]
// placed in the world (corner 0 is (-R, -R, 0)) and their axis-aligned bounds.
extern Vector3f gToolBoxCorners[8];
extern Vector3f gToolBoxMin, gToolBoxMax;

// Tool meshes read from the installation's cutting-tools folder: the horizontal bit
// (positions scaled 1.25) and the vertical end mill (scaled 2.5). Normals have one slot per
// position; face normals and triangles one per face. Null until read.
extern int gBitModelTriangleCount;
extern Vector3f* gBitModelVertices;
extern Vector3f* gBitModelNormals;
extern Vector3f* gBitModelFaceNormals;
extern int* gBitModelTriangles;
extern int gMillModelTriangleCount;
extern Vector3f* gMillModelVertices;
extern Vector3f* gMillModelNormals;
extern Vector3f* gMillModelFaceNormals;
extern int* gMillModelTriangles;
// Releases both tool meshes (the next "Load Tools" reads the files again).
void releaseToolModels();

// Position spinners of the CNC window ("CL1-X" .. "CL2-Z"); null until it is first built.
extern Fl_Spinner* gToolPositionSpinners[6];

// The CNC part of a scene reset: flags, tool selection, tool-path count.
void resetCncStateForNewScene();
// Releases the tool meshes.
void freeDrawArrays();
// A new model was installed: the work piece takes the model's bounds (diameter from y,
// length from x) and the cutters start beside it; the CNC window's position spinners
// follow when they exist.
void fitWorkpieceToModel();
// Registers the CNC part of the scene resets with the core (app/connect.cpp calls it).
void connectCncToModel();
// A console message of the CNC commands: framed by two lines of dashes, with an empty line
// before the first and after the second.
void logCncMessage(const std::string& text);
