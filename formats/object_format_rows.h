// The table handlers of the 3DS, LWO2, VRML and Inventor rows: thin adapters from the
// readers' ReadResult and the writers to the open, append and export tables' handler
// types. They show nothing: the command that ran the row tells the user.
#pragma once

#include "formats/open_dispatch.h"

#include <string>

OpenResult open3dsRow(const char* path, ReadResult& read);
OpenResult openLwoRow(const char* path, ReadResult& read);
OpenResult openVrml1Row(const char* path, ReadResult& read);
OpenResult openVrml2Row(const char* path, ReadResult& read);
OpenResult openInventorRow(const char* path, ReadResult& read);

bool append3dsRow(const std::string& path, std::string& why);
bool appendVrml1Row(const std::string& path, std::string& why);
bool appendVrml2Row(const std::string& path, std::string& why);
bool appendInventorRow(const std::string& path, std::string& why);

bool export3dsRow(const std::string& path);
