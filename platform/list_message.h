// A message box of a head and a list of entries that may be too many for the screen.
#pragma once

#include "platform/box_text.h"
#include "platform/platform.h"

#include <string>
#include <vector>

namespace platform {

// A box of a head and a list of entries ("File: a.ply" and its reason, one an entry), a
// blank line between them, placed and shown as showMessage's boxes. A list too tall for
// the screen ends on a whole entry and says how many it left out ("... and 12 more
// files"). The hooks record it as showMessage's boxes, its text the head and the entries
// joined by blank lines.
MessageAnswer showListMessage(const std::string& caption, const std::string& head,
                              const std::vector<std::string>& entries, const EntryNoun& noun,
                              MessageIcon icon = MessageIcon::Error);

}  // namespace platform
