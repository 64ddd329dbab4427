// The one place that knows every subsystem: it fills the core's up-call slots.
#include "app/connect.h"

#include "app/import_volume_commands.h"
#include "app/key_table.h"
#include "app/scanning_session.h"
#include "app/settings.h"
#include "app/startup.h"
#include "app/virtual_scanner_window.h"
#include "cnc/cnc_state.h"
#include "core/services.h"
#include "editing/editing_state.h"
#include "formats/open_dispatch.h"
#include "scanning/image_grid.h"
#include "scanning/scanning_state.h"
#include "view/image_textures.h"
#include "view/model_sync.h"
#include "view/shaders.h"

void connectSubsystems() {
  // Scene listeners in the order the resets always ran: the view, CNC, editing, scanning.
  connectViewToModel();
  connectCncToModel();
  connectEditingToModel();
  connectScanningToModel();
  SceneListener virtualScanner;
  virtualScanner.newProject = [] {
    if (gVirtualScannerWindow) closeVirtualScannerCb(nullptr, nullptr);
  };
  addSceneListener(virtualScanner);
  connectScanningSession();
  gShellCalls.addRecentFile = addRecentFile;
  gShellCalls.promptShadersForLargeMesh = promptShadersForLargeMesh;
  gEnableDefaultShaderHook = enableDefaultShader;
  gShellCalls.fitSceneAfterLoad = fitSceneAfterLoad;
  connectImageTextures();
  gImageGridResolution = &gSettings.imageToMeshResolution;
  installKeyTable();
  connectVolumeImports();
}
