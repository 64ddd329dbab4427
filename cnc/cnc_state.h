// State of the CNC cutting simulation that the rest of the program reads, sets or resets:
// cutting parameters, tool positions, tool selection, phase and mode flags, the tool-path
// buffer count and the tool meshes.
#pragma once

#include "core/types.h"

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
extern int gShowBitModel, gShowMillModel;
extern int gMillToolInUse, gBitToolInUse;
// Phase and mode flags.
extern int gSimulationOn, gToolApproaching, gToolRetracting, gStopAfterOneRound, gGenerateToolPath, gSimulateMode,
    gToolsLoaded, gToolModelsUnread, gToolPathImported, gNormalsThreadOn;
// Step state.
extern float gApproachStep, gSpindleAngleStep;
// Tool path records in use (the array is gToolPath of the model).
extern int gToolPathCount;
extern int gToolPathReplayIndex;

// Tool meshes (positions scaled 1.25 for the horizontal bit, 2.5 for the end mill).
extern int gHorizontalBitTriangleCount;
extern Vector3f* gHorizontalBitVertices;
extern Vector3f* gHorizontalBitNormals;
extern int* gHorizontalBitTriangles;
extern Vector3f* gHorizontalBitFaceNormals;
extern int gEndMillTriangleCount;
extern Vector3f* gEndMillVertices;
extern Vector3f* gEndMillNormals;
extern int* gEndMillTriangles;
extern Vector3f* gEndMillFaceNormals;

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
