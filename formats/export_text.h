// Pieces shared by the text and XML export writers: the "is there a model to write"
// test, the time stamp of the comment lines (with a test hook that fixes the time), the
// product's web address, and XML text escaping for names placed in elements and
// attributes.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// The web page named in the writers' comment lines.
inline constexpr const char* kProductUrl = "https://kelmar.example/";

// True when the global model has vertices and at least one triangle to write.
bool modelHasTrianglesToWrite();

// The local time as "Thu Aug 08 14:05:09 2013" (English names, two-digit day, 24
// characters, no line end), whatever the locale.
std::string exportTimeStamp();
std::string formatExportTimeStamp(std::time_t when);
// Fixes the time the writers stamp into their files; nullopt returns to the clock.
void setExportTimeForTesting(std::optional<std::time_t> when);

// The text with &, <, >, " and ' replaced by their XML entities.
std::string xmlEscaped(std::string_view text);
