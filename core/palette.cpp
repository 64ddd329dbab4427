// The object palette: 100 fixed colours for the objects of multi-object models and the
// batch commands. Built once at start-up and kept for the life of the process.
#include "core/palette.h"

#include "core/geometry.h"
#include "core/messages.h"
#include "core/mesh_model.h"

// Null until buildObjectPalette has run; objectColor tests for that, while code that indexes the
// array directly has to come after the build.
ColorRGBA* gObjectPalette = nullptr;

namespace {
// Entries 1 to 99 (entry 0 is the grey of uncoloured meshes).
const float kPaletteTable[99][3] = {
    {0.6500f, 0.9169f, 0.5724f},
    {0.5478f, 0.4358f, 0.6962f},
    {0.4464f, 0.5705f, 0.8145f},
    {0.3281f, 0.6827f, 0.9961f},
    {0.0041f, 0.8467f, 0.6334f},
    {0.4827f, 0.5436f, 0.2391f},
    {0.4604f, 0.3902f, 0.0153f},
    {0.0292f, 0.2382f, 0.7421f},
    {0.8716f, 0.9718f, 0.9895f},
    {0.5447f, 0.1726f, 0.4771f},
    {0.1538f, 0.1869f, 0.9912f},
    {0.5667f, 0.6299f, 0.7035f},
    {0.9894f, 0.8703f, 0.3811f},
    {0.1322f, 0.0333f, 0.7673f},
    {0.4664f, 0.5141f, 0.7711f},
    {0.8253f, 0.6868f, 0.5547f},
    {0.7644f, 0.2662f, 0.2757f},
    {0.0037f, 0.2859f, 0.8723f},
    {0.9741f, 0.7529f, 0.0778f},
    {0.2316f, 0.3035f, 0.2190f},
    {0.1842f, 0.0288f, 0.0106f},
    {0.9040f, 0.8942f, 0.9264f},
    {0.2648f, 0.7446f, 0.3805f},
    {0.5890f, 0.6729f, 0.4370f},
    {0.5350f, 0.5006f, 0.1101f},
    {0.4393f, 0.3548f, 0.9629f},
    {0.2623f, 0.4084f, 0.9954f},
    {0.8756f, 0.1840f, 0.4966f},
    {0.7376f, 0.3931f, 0.6308f},
    {0.6944f, 0.2439f, 0.4626f},
    {0.1323f, 0.5537f, 0.1538f},
    {0.6118f, 0.2082f, 0.2929f},
    {0.6541f, 0.4833f, 0.1115f},
    {0.4639f, 0.9658f, 0.2704f},
    {0.9930f, 0.3977f, 0.2306f},
    {0.1673f, 0.2386f, 0.5021f},
    {0.8745f, 0.6924f, 0.9072f},
    {0.6270f, 0.5829f, 0.6777f},
    {0.5573f, 0.5097f, 0.6512f},
    {0.3986f, 0.3290f, 0.9161f},
    {0.8636f, 0.2355f, 0.4767f},
    {0.3655f, 0.5574f, 0.4031f},
    {0.2052f, 0.7350f, 0.1150f},
    {0.6941f, 0.1724f, 0.3966f},
    {0.3430f, 0.1107f, 0.0191f},
    {0.8007f, 0.1337f, 0.5457f},
    {0.2287f, 0.7753f, 0.0383f},
    {0.4945f, 0.8909f, 0.2209f},
    {0.9758f, 0.4221f, 0.8588f},
    {0.6422f, 0.4946f, 0.7506f},
    {0.3030f, 0.6413f, 0.9168f},
    {0.0900f, 0.2591f, 0.8762f},
    {0.1655f, 0.7410f, 0.6359f},
    {0.7624f, 0.0537f, 0.1548f},
    {0.6483f, 0.7595f, 0.4041f},
    {0.3602f, 0.4350f, 0.0291f},
    {0.0836f, 0.9374f, 0.1020f},
    {0.4596f, 0.4021f, 0.7348f},
    {0.3199f, 0.9668f, 0.4484f},
    {0.8281f, 0.4734f, 0.0053f},
    {0.1999f, 0.6418f, 0.7938f},
    {0.6900f, 0.3788f, 0.8127f},
    {0.0467f, 0.3728f, 0.4893f},
    {0.4648f, 0.2483f, 0.7807f},
    {0.2421f, 0.4310f, 0.6617f},
    {0.2813f, 0.9514f, 0.4309f},
    {0.7616f, 0.8935f, 0.7451f},
    {0.0600f, 0.5249f, 0.6519f},
    {0.1556f, 0.2798f, 0.0303f},
    {0.6224f, 0.1008f, 0.5844f},
    {0.2609f, 0.4989f, 0.2702f},
    {0.3195f, 0.0485f, 0.3093f},
    {0.4343f, 0.0523f, 0.1587f},
    {0.9314f, 0.9503f, 0.7448f},
    {0.5200f, 0.3458f, 0.6618f},
    {0.0580f, 0.9796f, 0.4798f},
    {0.5281f, 0.9589f, 0.0798f},
    {0.8009f, 0.7157f, 0.0472f},
    {0.3622f, 0.8538f, 0.2292f},
    {0.6038f, 0.4179f, 0.8190f},
    {0.9657f, 0.7958f, 0.6191f},
    {0.9815f, 0.2888f, 0.9156f},
    {0.1511f, 0.6202f, 0.2634f},
    {0.4272f, 0.0055f, 0.0328f},
    {0.2646f, 0.6362f, 0.4886f},
    {0.8875f, 0.8433f, 0.9869f},
    {0.0142f, 0.3844f, 0.1416f},
    {0.1881f, 0.1998f, 0.0322f},
    {0.8651f, 0.0021f, 0.5699f},
    {0.3557f, 0.8476f, 0.7892f},
    {0.4389f, 0.5075f, 0.0712f},
    {0.2600f, 0.2510f, 0.1003f},
    {0.6869f, 0.7861f, 0.4688f},
    {0.3401f, 0.9789f, 0.5255f},
    {0.6423f, 0.5002f, 0.0585f},
    {0.4182f, 0.0285f, 0.7088f},
    {0.1426f, 0.8617f, 0.3757f},
    {0.9832f, 0.0932f, 0.4169f},
    {0.2154f, 0.5721f, 0.7189f}};
}  // namespace

void buildObjectPalette() {
  // A second call replaces the palette instead of leaking the earlier one, but pointers into the
  // old array are then stale.
  releaseArray(gObjectPalette);
  gObjectPalette = newArrayNoThrow<ColorRGBA>(kObjectPaletteSize);
  // The loops below write through the pointer without a test, so they rely on this call not
  // returning when the allocation gave null.
  checkAllocation(gObjectPalette, 2, AllocFailure::Fatal);
  // Opaque black is only a starting value: entry 0 and entries 1 to 99 are all overwritten below.
  for (int i = 0; i < kObjectPaletteSize; ++i) gObjectPalette[i] = ColorRGBA(0, 0, 0, 1);
  gObjectPalette[0] = ColorRGBA(0.6f, 0.6f, 0.6f, 1.0f);
  // Entry i comes from row i - 1, because the table leaves out the grey: entry 1 is (0.6500,
  // 0.9169, 0.5724) and entry 99 is the last row, 98. The table has exactly kObjectPaletteSize - 1
  // rows, so raising that constant without adding rows would read past its end.
  for (int i = 1; i < kObjectPaletteSize; ++i)
    gObjectPalette[i] = ColorRGBA(kPaletteTable[i - 1][0], kPaletteTable[i - 1][1], kPaletteTable[i - 1][2], 1.0f);
}

// Index 0 gives the grey and 99 the last table colour, while -1 or 100 gets a random one. A random
// colour is not remembered: asking again for the same index draws another, so a caller that needs
// it to stay the same has to store the result.
ColorRGBA objectColor(int index) {
  // Without a palette every index falls through to the random colour, so a call before the build
  // does not dereference null.
  if (gObjectPalette && index >= 0 && index < kObjectPaletteSize) return gObjectPalette[index];
  // The draws are separate statements because C++ leaves the evaluation order of constructor
  // arguments in parentheses open; drawn inside the call, the same random sequence could give its
  // numbers to different channels.
  float r = randomUnitFloat();
  float g = randomUnitFloat();
  float b = randomUnitFloat();
  return ColorRGBA(r, g, b, 1.0f);
}
