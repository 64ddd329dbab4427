// Internal state of the platform layer's test hooks (shared by its source files only).
#pragma once

#include "platform/platform.h"

namespace platform::detail {

struct HookState {
  bool installed = false;
  testing::Script script;
  std::vector<MessageRecord> messages;
  std::vector<std::string> questions;
  std::vector<FileChooserRequest> chooserRequests;
  std::vector<std::string> openedUris;
  std::vector<std::vector<std::string>> runCommands;
  std::optional<std::uint64_t> fakeClock;
  std::uint64_t slept = 0;
};

HookState& hooks();

}  // namespace platform::detail
