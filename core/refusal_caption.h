// The captions of the boxes that refuse a command: the memory boxes carry the memory caption.
#pragma once

#include <string>

// "Memory Allocation Error - #<number>", the caption of every box about memory.
std::string allocationErrorCaption(int number);
// The caption of a box that shows a refusal: allocationErrorCaption(0) when its first line
// is kAllocErrorText (a refusal for want of memory), else "Error".
std::string refusalCaption(const std::string& text);
