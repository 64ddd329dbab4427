// The reason a writer refused the model (see export_refusal.h).
#include "formats/export_refusal.h"

#include <utility>

namespace {
thread_local std::string tRefusal;
}  // namespace

void noteExportRefusal(std::string reason) { tRefusal = std::move(reason); }

std::string takeExportRefusal() {
  std::string reason = std::move(tRefusal);
  tRefusal.clear();
  return reason;
}
