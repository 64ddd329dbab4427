// Hands the readers of legacy VTK files and DICOM series (reconstruction/) to the open
// table of formats/, with the DICOM threshold question asked before the series is read.
#pragma once

// Called once at start-up.
void connectVolumeImports();
