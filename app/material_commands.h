// Menu commands of Rendering > Material and the colour items of Rendering > Render /
// Colorize that need the menu's item: the material items, "Add Optimized Shines",
// "Apply Random Materials (Objects > 1)", "Reset to Original Color" and the Transparency
// toggle. Reads the model's object lists (gObjects, gObjectPipelines); writes gVertexColors.
#pragma once

class Fl_Widget;
struct Fl_Menu_Item;

// The picked item's label names the material (view/lights.h kMenuMaterials).
void applyMenuMaterialCb(Fl_Widget* widget, void* data);
void addOptimizedShinesCb(Fl_Widget* widget, void* data);
void applyRandomMaterialsCb(Fl_Widget* widget, void* data);
void resetToOriginalColorCb(Fl_Widget* widget, void* data);
// Checked: grey colours when the model has none, the alpha prompt, then transparency on.
void transparencyItemAction(const Fl_Menu_Item& item);

// Per-pipeline random colours for a batch of objects (more than one pipeline): each
// pipeline's run of vertices (its point count) gets three random values as r, g, b.
// gObjects and gObjectCount are not touched.
void randomizeBatchObjectColors();
