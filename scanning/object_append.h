// The surfaces of the batch object list (gObjectPipelines) joined into one poly data: the
// scan patches and the batch commands show the list as one model this way.
#pragma once

#include <vtkSmartPointer.h>

class vtkPolyData;

// A new poly data: the surfaces (normals-filter outputs) of entries 0 .. count - 1 appended
// in list order; count 0 means entry 0 alone. Entries past gObjectPipelineCount, missing
// filters and empty surfaces are left out; the result is empty when nothing is left.
vtkSmartPointer<vtkPolyData> appendObjectPolyData(int count);
