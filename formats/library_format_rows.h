// The table handlers of the rows read through libraries (Assimp, the COLLADA readers,
// the VRML97/X3D scene graph) and of the COLLADA export: thin adapters from the readers'
// ReadResult to the open, append and export tables' handler types. They show nothing:
// the command that ran the row tells the user.
#pragma once

#include "formats/open_dispatch.h"

#include <string>

OpenResult openAssimpRow(const char* path, ReadResult& read);
OpenResult openColladaRow(const char* path, ReadResult& read);
OpenResult openColladaPointsRow(const char* path, ReadResult& read);
OpenResult openSceneGraphRow(const char* path, ReadResult& read);

bool appendAssimpRow(const std::string& path, std::string& why);
bool appendColladaRow(const std::string& path, std::string& why);
bool appendSceneGraphRow(const std::string& path, std::string& why);
// The scene graph, then (unless it refused the file conclusively) the VRML 2.0 scanner.
bool appendSceneGraphOrVrml2Row(const std::string& path, std::string& why);

bool exportColladaRow(const std::string& path);
