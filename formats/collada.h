// COLLADA (.dae): the reader of the triangle geometry (each geometry element one object,
// its triangles elements joined), the positions-only fallback that keeps a point set,
// and the writer of the model as a COLLADA 1.4.1 document (one geometry, or one geometry,
// material and effect per object right after a multi-object load).
// The readers write the model, gObjects and gObjectCount; the writer reads them.
#pragma once

#include "core/read_result.h"
#include "formats/staged_objects.h"

#include <ctime>
#include <string>
#include <vector>

constexpr const char* kColladaNoObjectText = "Format is not supported or it does not have any object.";
constexpr const char* kColladaNoPointsText = "File does not have any object. Please try again with different file.";

// Reads every geometry's triangles elements as one object (positions as stored: no node
// transform, unit or up axis). Each triangles element's p list is read with its inputs'
// real offsets: a corner takes max(offset) + 1 values and the VERTEX input's value is the
// point. Fails with the reason when the document holds no geometry, a geometry has no
// triangles element (a polylist or polygons mesh), a triangles element lacks its VERTEX
// input or enough p values, or an index names a point its geometry does not have.
ReadResult readColladaObjects(const char* path, std::vector<StagedObject>& objects);

// Reads the POSITION points of every geometry; fails when there is no geometry
// (kColladaNoObjectText) or no point (kColladaNoPointsText).
ReadResult readColladaPoints(const char* path, std::vector<Vector3f>& points, int* geometryCount = nullptr);

// File > Import: the triangle objects become the model (palette colours, no UVs).
ReadResult loadColladaFile(const char* path);
// The fallback: the points become the model as a point set moved to their centroid
// (Points on, Smooth off); gObjectCount keeps the number of geometries.
ReadResult loadColladaPoints(const char* path);

// "2026-12-14T09:30:05": the local time in xs:dateTime form.
std::string colladaDateTime(std::time_t when);

// Writes the model; false without a message when there is nothing to write or the file
// cannot be written completely.
bool writeColladaFile(const std::string& path);
