// A depth-first walk over TinyXML elements without recursion (a file may nest as deep as
// kMaxXmlDepth, and a reference may lead from one element to another anywhere in the
// document), for the readers that follow a scene's references.
#pragma once

#include <tinyxml.h>

#include <vector>

// Walks from start (already entered by the caller): each child element c of the element
// at the end of the path is given to descend(c), which names the element to walk next (c
// itself, the element c refers to) or null for none; leave(e) is called once every child of
// e has been given. Ends early once stop() is true.
template <class Descend, class Leave, class Stop>
void walkElementPath(const TiXmlElement* start, Descend descend, Leave leave, Stop stop) {
  struct Frame {
    const TiXmlElement* element;
    const TiXmlElement* next;  // the next child element to give
  };
  std::vector<Frame> path{{start, start->FirstChildElement()}};
  while (!path.empty() && !stop()) {
    const TiXmlElement* c = path.back().next;
    if (!c) {
      leave(path.back().element);
      path.pop_back();
      continue;
    }
    path.back().next = c->NextSiblingElement();
    if (const TiXmlElement* next = descend(c)) path.push_back({next, next->FirstChildElement()});
  }
}
