// Loading an XML file into a TinyXML document safely: the library's own file loader can
// step past the end of its buffer on a file that ends inside a name made of bytes above
// 127 (it skips a multi-byte character's length at a time), so the text is read here,
// its line ends made "\n", a UTF-8 byte-order mark dropped, and it is parsed byte by byte
// from a buffer with zeros beyond its end.
#pragma once

#include <string>

class TiXmlDocument;

// False, with the reason in *error, when the file cannot be read, is not well-formed XML, or
// nests its elements deeper than kMaxXmlDepth (formats/nesting_depth.h), which TinyXML's
// recursion could not take.
bool loadXmlDocument(TiXmlDocument& document, const char* path, std::string* error);
