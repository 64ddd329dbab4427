// The table handlers of the 3DS, LWO2, VRML and Inventor rows: thin adapters from the
// readers' ReadResult and the writers to the open, append and export tables' handler
// types (the reason of a failed read is shown in an "Error" box).
#pragma once

#include "formats/open_dispatch.h"

#include <string>

OpenResult open3dsRow(const char* path);
OpenResult openLwoRow(const char* path);
OpenResult openVrml1Row(const char* path);
OpenResult openVrml2Row(const char* path);
OpenResult openInventorRow(const char* path);

bool append3dsRow(const std::string& path);
bool appendVrml1Row(const std::string& path);
bool appendVrml2Row(const std::string& path);
bool appendInventorRow(const std::string& path);

bool export3dsRow(const std::string& path);
