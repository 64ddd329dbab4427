// Synchronized-templates contouring kernel (see the header).
#include "vtkfilters/synchronized_templates_kernel.h"

#include "vtkfilters/synchronized_templates_cases.h"

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkType.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

namespace kvtk {

// Turns one block of a vtkImageData into contour triangles with shared points. contourImageBlock
// clamps the block to the samples present, checks the input and picks the element type; run then
// has initializeTemplateOutput set up the output, sweeps the block through contour and attaches
// the optional arrays last. Within the sweep, each grid point first makes the points on its own
// x-, y- and z-edge, then closes the cube whose other edges were visited earlier. Two slices of
// point ids link these steps, so the visiting order matters.
void initializeTemplateOutput(const int ext[6], vtkImageData* input, vtkPolyData* output,
                              vtkFloatArray* scalars, vtkFloatArray* normals,
                              vtkFloatArray* gradients, vtkDataArray* contoured) {
  // Multiplied as doubles because the product of three extents can exceed an int.
  double count = double(ext[1] - ext[0] + 1) * double(ext[3] - ext[2] + 1) *
                 double(ext[5] - ext[4] + 1);
  // The guess grows slower than the volume, as a surface does: 100 x 100 x 100 samples give
  // 1e6^0.75, about 31622 points. It only sizes the first allocation, since the inserts grow the
  // arrays.
  double root = std::pow(std::max(count, 0.0), 0.75);
  // The cap is tested before the cast because converting a double too large for vtkIdType is
  // undefined.
  vtkIdType est = root > 1e9 ? vtkIdType(1e9) : vtkIdType(root);
  est = std::max<vtkIdType>(est, 1024);

  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetDataTypeToFloat();
  points->Allocate(est, est);
  auto polys = vtkSmartPointer<vtkCellArray>::New();
  polys->AllocateEstimate(est, 3);

  vtkPointData* inPD = input->GetPointData();
  vtkPointData* outPD = output->GetPointData();
  outPD->CopyAllOn();
  // The contoured array is left out of the interpolation; run() adds a constant array under its
  // name when scalars are wanted. These flags must be set before InterpolateAllocate, which reads
  // them to choose the arrays.
  if (contoured) {
    if (contoured == inPD->GetScalars())
      outPD->CopyScalarsOff();
    else if (contoured->GetName())
      outPD->CopyFieldOff(contoured->GetName());
  }
  if (normals) {
    normals->SetNumberOfComponents(3);
    // Allocate counts values, not tuples, hence three per estimated point.
    normals->Allocate(3 * est, 3 * est / 2);
    normals->SetName("Normals");
  }
  if (gradients) {
    gradients->SetNumberOfComponents(3);
    gradients->Allocate(3 * est, 3 * est / 2);
    gradients->SetName("Gradients");
  }
  if (scalars) {
    scalars->Allocate(est, est / 2);
    scalars->SetName("Scalars");
  }
  outPD->InterpolateAllocate(inPD, est, est / 2);
  output->GetCellData()->CopyAllocate(input->GetCellData(), est, est / 2);
  output->SetPoints(points);
  output->SetPolys(polys);
}

namespace {

// A crossing this close to either end of its edge makes no point.
constexpr double kEndWindow = 1e-9;
constexpr double kFarWindow = 0.999999999;

// A sample equal to the contour value is inside, so for value 5 the samples 5 and 7 are inside and
// 4.9 is outside.
inline bool isInside(double s, double v) { return !(s < v); }  // NaN counts as inside

struct Grid {
  int E[6];      // block being contoured
  int I[6];      // samples present in the input
  int W[6];      // whole volume (one-sided differences at its faces)
  vtkIdType inc[3];  // sample steps in array elements
  double origin[3], spacing[3];
  vtkIdType nx, ny;
};

// Central differences in world units, one-sided where a neighbour is missing. Samples 2, 5, 10 at
// spacing 0.5 give (10 - 2) / 2 / 0.5 = 8 in the middle and (5 - 2) / 0.5 = 6 at the low face. The
// limits ignore E, so at a block face inside the input the sample beyond the block is still used.
template <class T>
void gradientAt(const Grid& g, const T* s, const int at[3], double out[3]) {
  for (int a = 0; a < 3; ++a) {
    // Faces of the whole volume, or of the samples actually present, use one side.
    int lo = std::max(g.W[2 * a], g.I[2 * a]);
    int hi = std::min(g.W[2 * a + 1], g.I[2 * a + 1]);
    // Samples become doubles before subtracting, otherwise unsigned types would wrap on a falling
    // slope.
    double here = double(s[0]);
    if (at[a] <= lo)
      out[a] = (double(s[g.inc[a]]) - here) / g.spacing[a];
    else if (at[a] >= hi)
      out[a] = (here - double(s[-g.inc[a]])) / g.spacing[a];
    else
      out[a] = 0.5 * (double(s[g.inc[a]]) - double(s[-g.inc[a]])) / g.spacing[a];
  }
}

// Borrowed pointers for the sweep; the output, the input and run()'s smart pointers keep the
// objects alive. The last three are null when not requested, so each use is guarded by its
// setting.
struct OutputArrays {
  vtkPoints* points;
  vtkCellArray* polys;
  vtkPointData* inPD;
  vtkPointData* outPD;
  vtkCellData* inCD;
  vtkCellData* outCD;
  vtkFloatArray* scalars;
  vtkFloatArray* normals;
  vtkFloatArray* gradients;
};

// One full sweep per contour value. Points, and the optional arrays with them, are appended once
// per crossing, so a point's id is also its tuple index in each array.
template <class T>
void contour(const TemplateContourSettings& st, const Grid& g, const T* first,
             const OutputArrays& out, const std::function<void(double)>& progress) {
  const TemplateCaseTable& table = templateCaseTable();
  const bool needGradients = st.computeNormals || st.computeGradients;
  const int* E = g.E;
  const vtkIdType xdim = E[1] - E[0] + 1, ydim = E[3] - E[2] + 1;
  const vtkIdType xInc = g.inc[0], yInc = g.inc[1], zInc = g.inc[2];

  // Two slice buffers of three point ids (x-, y-, z-edge) per grid point.
  std::size_t records = std::size_t(xdim) * std::size_t(ydim);
  // Checks the byte count, 24 per grid point, before multiplying, because a wrapped product would
  // allocate too small a buffer.
  if (records > std::numeric_limits<std::size_t>::max() / (2 * 3 * sizeof(std::int32_t)))
    throw std::bad_alloc();
  std::vector<std::int32_t> block(records * 2 * 3);
  const vtkIdType slice = vtkIdType(records) * 3;

  const int n = int(st.values.size());
  for (int vi = 0; vi < n; ++vi) {
    const double V = st.values[vi];
    for (int k = E[4]; k <= E[5]; ++k) {
      if (progress)
        progress(double(vi) / n + double(k - E[4]) / (double(E[5] - E[4] + 1) * n));
      const double z = g.origin[2] + k * g.spacing[2];
      // The halves swap roles by parity: slice 4 fills the first half, slice 5 reads it as prev
      // and fills the second. Testing != 0 rather than == 1 keeps this right for negative odd k,
      // where the remainder is -1.
      std::int32_t* prev = (k % 2 != 0) ? block.data() : block.data() + slice;
      std::int32_t* cur = (k % 2 != 0) ? block.data() + slice : block.data();
      for (int j = E[2]; j <= E[3]; ++j) {
        const double y = g.origin[1] + j * g.spacing[1];
        const T* s = first + (j - E[2]) * yInc + (k - E[4]) * zInc;
        vtkIdType p = (E[0] - g.I[0]) + (j - g.I[2]) * g.nx + (k - g.I[4]) * g.nx * g.ny;
        // Input cell id of the cube with lowest corner (i, j-1, k-1), counted with one cell fewer
        // than samples per axis. On the block's first row or slice it names no cube of the block,
        // and it is not used there.
        vtkIdType c = (E[0] - g.I[0]) +
                      vtkIdType(g.I[1] - g.I[0]) *
                          ((j - 1 - g.I[2]) + vtkIdType(k - 1 - g.I[4]) * (g.I[3] - g.I[2]));
        std::int32_t* rec = cur + ((j - E[2]) * xdim) * 3;
        for (int i = E[0]; i <= E[1]; ++i, s += xInc, rec += 3, ++p, ++c) {
          // Clears ids left from two slices back or from the previous value; -1 also stays on
          // edges that leave the block.
          rec[0] = rec[1] = rec[2] = -1;
          const double s0 = double(s[0]);
          const bool in0 = isInside(s0, V);
          const int here[3] = {i, j, k};
          double gA[3];
          bool haveA = false;

          // Makes the point on the edge from this sample along one axis, if the contour crosses
          // it. The caller must ensure that the sample one step further exists.
          auto crossing = [&](int axis, vtkIdType step, vtkIdType farId) {
            const double s1 = double(s[step]);
            if (isInside(s1, V) == in0) return;
            // The two ends differ in state, so ordinary numbers never divide by zero. Samples 10
            // and 30 with value 15 give t = 0.25, a quarter of the way along.
            const double t = (V - s0) / (s1 - s0);
            // Written as a negated test so that a NaN t, from a NaN sample, is rejected too.
            if (!(std::fabs(t) > kEndWindow && std::fabs(t) < kFarWindow)) return;
            double pt[3] = {g.origin[0] + i * g.spacing[0], y, z};
            pt[axis] += t * g.spacing[axis];
            const vtkIdType id = out.points->InsertNextPoint(pt);
            rec[axis] = std::int32_t(id);
            if (needGradients) {
              // The near-end gradient is computed at the first crossing and reused by the point's
              // other edges.
              if (!haveA) {
                gradientAt(g, s, here, gA);
                haveA = true;
              }
              int there[3] = {i, j, k};
              ++there[axis];
              double gB[3], nrm[3];
              gradientAt(g, s + step, there, gB);
              for (int a = 0; a < 3; ++a) nrm[a] = gA[a] + t * (gB[a] - gA[a]);
              // Must come before the normal, which overwrites nrm in place.
              if (st.computeGradients) out.gradients->InsertNextTuple(nrm);
              if (st.computeNormals) {
                double len = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
                // The sign flip points normals toward falling values; a zero gradient yields a
                // zero normal instead of a division by zero.
                if (len != 0.0)
                  for (double& v : nrm) v = -v / len;
                else
                  nrm[0] = nrm[1] = nrm[2] = 0.0;
                out.normals->InsertNextTuple(nrm);
              }
            }
            if (st.computeScalars) out.scalars->InsertNextValue(float(V));
            out.outPD->InterpolateEdge(out.inPD, id, p, farId, t);
          };

          // Crossings come before the cube because its last slot, rec[0], is this point's x-edge.
          // The guards keep edges and reads within the block.
          if (i < E[1]) crossing(0, xInc, p + 1);
          if (j < E[3]) crossing(1, yInc, p + g.nx);
          if (k < E[5]) crossing(2, zInc, p + g.nx * g.ny);

          // A cube needs a row before, a slice before and a column after, so the first row and
          // slice only fill the buffers.
          if (j > E[2] && i < E[1] && k > E[4]) {
            const std::int32_t* p0 = prev + ((j - 1 - E[2]) * xdim + (i - E[0])) * 3;  // (i, j-1)
            const std::int32_t* p1 = p0 + 3;                                            // (i+1, j-1)
            const std::int32_t* p2 = prev + ((j - E[2]) * xdim + (i - E[0])) * 3;      // (i, j)
            const std::int32_t* p3 = p2 + 3;                                            // (i+1, j)
            const std::int32_t* c0 = rec - xdim * 3;                                    // (i, j-1)
            const std::int32_t* c1 = c0 + 3;                                            // (i+1, j-1)
            // Slot order must match kTemplateEdgeEnds, since both the key bits and the triangle
            // lists number edges that way.
            const std::int32_t slots[12] = {p0[0], p0[1], p0[2], p1[1], p1[2], p2[0],
                                            p2[2], p3[2], c0[0], c0[1], c1[1], rec[0]};
            // Edge bits alone are equal for a corner pattern and its inverse; the point's state
            // separates them. With only the current point inside, edges 6, 9 and 11 are crossed
            // and the key is 4096 + 32 + 4 + 1 = 4133.
            int key = in0 ? kTemplateCurrentPointBit : 0;
            for (int e = 0; e < 12; ++e)
              if (slots[e] >= 0) key |= 1 << (11 - e);
            // A key without triangles leads to the shared list holding just -1, so the loop ends
            // at once.
            for (const int* tri = table.lists + table.index[key]; *tri >= 0; tri += 3) {
              const vtkIdType ids[3] = {slots[tri[0]], slots[tri[1]], slots[tri[2]]};
              const vtkIdType cell = out.polys->InsertNextCell(3, ids);
              out.outCD->CopyData(out.inCD, c, cell);
            }
          }
        }
      }
    }
  }
  if (progress) progress(1.0);
}

template <class T>
void run(const TemplateContourSettings& st, const Grid& g, vtkDataArray* scalars,
         vtkImageData* input, vtkPolyData* output, const std::function<void(double)>& progress) {
  vtkSmartPointer<vtkFloatArray> newScalars, newNormals, newGradients;
  if (st.computeScalars) newScalars = vtkSmartPointer<vtkFloatArray>::New();
  if (st.computeNormals) newNormals = vtkSmartPointer<vtkFloatArray>::New();
  if (st.computeGradients) newGradients = vtkSmartPointer<vtkFloatArray>::New();
  initializeTemplateOutput(g.E, input, output, newScalars, newNormals, newGradients, scalars);

  const int nc = scalars->GetNumberOfComponents();
  // Tuple index of the block's lowest corner in the whole input; scaling by the component count
  // and adding the chosen component gives the first element to read.
  const vtkIdType firstPoint =
      (g.E[0] - g.I[0]) + (g.E[2] - g.I[2]) * g.nx + vtkIdType(g.E[4] - g.I[4]) * g.nx * g.ny;
  const T* first = static_cast<const T*>(scalars->GetVoidPointer(0)) + firstPoint * nc +
                   st.arrayComponent;

  // Positional initialisation: the order must follow the fields of OutputArrays.
  OutputArrays out{output->GetPoints(),    output->GetPolys(),   input->GetPointData(),
                   output->GetPointData(), input->GetCellData(), output->GetCellData(),
                   newScalars,             newNormals,           newGradients};
  contour<T>(st, g, first, out, progress);

  if (newScalars) {
    // Added beside the interpolated arrays (the input's active scalars among them,
    // when another array was contoured), then made the active scalars.
    if (scalars->GetName() && *scalars->GetName()) newScalars->SetName(scalars->GetName());
    output->GetPointData()->AddArray(newScalars);
    // Activation goes by name, so the array must already be renamed and added.
    output->GetPointData()->SetActiveScalars(newScalars->GetName());
  }
  if (newGradients) output->GetPointData()->SetVectors(newGradients);
  if (newNormals) output->GetPointData()->SetNormals(newNormals);
}

}  // namespace

// Every rejection happens before run(), the first step that writes to the output.
bool contourImageBlock(const TemplateContourSettings& st, vtkImageData* input,
                       const int wholeExtent[6], const int extent[6], vtkDataArray* scalars,
                       vtkPolyData* output, const std::function<void(double)>& progress) {
  if (!input || !output || !scalars) return false;
  Grid g{};
  input->GetExtent(g.I);
  for (int a = 0; a < 3; ++a) {
    // An image whose sample count along an axis does not fit an int (a degenerate extent
    // from a failed upstream filter) has nothing to contour.
    const long long samples = static_cast<long long>(g.I[2 * a + 1]) - g.I[2 * a] + 1;
    // Fewer than two samples leave no cube along the axis. The upper bound also keeps the int
    // arithmetic for nx and ny in range.
    if (samples < 2 || samples > std::numeric_limits<int>::max()) return false;
    // Only the part of the block whose samples are present is contoured.
    g.E[2 * a] = std::max(extent[2 * a], g.I[2 * a]);
    g.E[2 * a + 1] = std::min(extent[2 * a + 1], g.I[2 * a + 1]);
    // Also catches a block that misses the input entirely, where clamping turns the range around.
    if (g.E[2 * a] >= g.E[2 * a + 1]) return false;
    g.W[2 * a] = wholeExtent[2 * a];
    g.W[2 * a + 1] = wholeExtent[2 * a + 1];
  }
  const int nc = scalars->GetNumberOfComponents();
  if (st.arrayComponent < 0 || st.arrayComponent >= nc) return false;
  g.nx = g.I[1] - g.I[0] + 1;
  g.ny = g.I[3] - g.I[2] + 1;
  // A shorter array would let the sweep read past its end.
  if (scalars->GetNumberOfTuples() < g.nx * g.ny * vtkIdType(g.I[5] - g.I[4] + 1)) return false;
  // Steps count elements, so they skip the other components: 3 components on 10 x 20 samples per
  // slice give 3, 30 and 600.
  g.inc[0] = nc;
  g.inc[1] = nc * g.nx;
  g.inc[2] = g.inc[1] * g.ny;
  input->GetOrigin(g.origin);
  input->GetSpacing(g.spacing);

  switch (scalars->GetDataType()) {
// Each case instantiates the whole sweep for one element type, so the type is decided once and not
// per sample.
#define KVTK_TEMPLATE_CASE(code, type) \
  case code:                           \
    run<type>(st, g, scalars, input, output, progress); \
    return true;
    KVTK_TEMPLATE_CASE(VTK_DOUBLE, double)
    KVTK_TEMPLATE_CASE(VTK_FLOAT, float)
    KVTK_TEMPLATE_CASE(VTK_LONG_LONG, long long)
    KVTK_TEMPLATE_CASE(VTK_UNSIGNED_LONG_LONG, unsigned long long)
    KVTK_TEMPLATE_CASE(VTK_INT, int)
    KVTK_TEMPLATE_CASE(VTK_LONG, long)
    KVTK_TEMPLATE_CASE(VTK_ID_TYPE, vtkIdType)
    KVTK_TEMPLATE_CASE(VTK_UNSIGNED_INT, unsigned int)
    KVTK_TEMPLATE_CASE(VTK_UNSIGNED_LONG, unsigned long)
    KVTK_TEMPLATE_CASE(VTK_SHORT, short)
    KVTK_TEMPLATE_CASE(VTK_UNSIGNED_SHORT, unsigned short)
    KVTK_TEMPLATE_CASE(VTK_CHAR, char)
    KVTK_TEMPLATE_CASE(VTK_SIGNED_CHAR, signed char)
    KVTK_TEMPLATE_CASE(VTK_UNSIGNED_CHAR, unsigned char)
#undef KVTK_TEMPLATE_CASE
    default:
      // Arrays of other element types, such as VTK_BIT, end here.
      return false;
  }
}

}  // namespace kvtk
