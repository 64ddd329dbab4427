// The captions of the boxes that refuse a command.
#include "core/refusal_caption.h"

#include "core/alloc_errors.h"

std::string allocationErrorCaption(int number) { return "Memory Allocation Error - #" + std::to_string(number); }

std::string refusalCaption(const std::string& text) {
  return text.compare(0, text.find('\n'), kAllocErrorText) == 0 ? allocationErrorCaption(0) : "Error";
}
