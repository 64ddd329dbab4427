// GLSL shading of the model surface: the eleven shader programs read from the Shaders
// folder of the installation root, the switch back to fixed-function drawing, the two
// transparency commands and the "OpenGL Shaders" window. Writes gShaderProgram,
// gTransparencyOn and gAdditiveBlending (view/view_state.h); the surface path uses the
// program while it draws the surface only.
#pragma once

#include <string>

class Fl_Double_Window;
class Fl_Widget;

extern unsigned gVertexShader, gFragmentShader;
extern Fl_Double_Window* gShaderDialog;

// The whole file (its first megabyte) as text in `text`; false when the path is empty, the
// file is missing or empty, or no regular file is there (a pipe is never waited on).
bool readShaderSource(const std::string& path, std::string& text);

// Compiles and links the two files into a program and makes it gShaderProgram. On any
// failure shows the step's message, releases what it created, leaves gShaderProgram 0
// (fixed-function drawing) and returns false.
bool loadShaderProgram(const std::string& vertexPath, const std::string& fragmentPath);

// Deletes the current program and its shaders; gShaderProgram becomes 0.
void removeShaderProgram();

// One row per shader command, in menu order.
struct ShaderRow {
  const char* menuLabel;    // Rendering > Shaders item
  const char* buttonLabel;  // button of the "OpenGL Shaders" window
  const char* fileName;     // <name>.vert and <name>.frag in the Shaders folder
  bool giveColors;          // the model gets grey vertex colours when it has none
  bool additive;            // transparency with additive blending
};
constexpr int kShaderCount = 11;
extern const ShaderRow kShaderRows[kShaderCount];

// Removes the current program and loads row `index`'s pair; on success sets colours and
// transparency as the row says. Returns false when the load failed.
bool applyShader(int index);

// Shader commands (menu rows and window buttons). applyShaderCb takes the row index as data.
void applyShaderCb(Fl_Widget* widget, void* data);
void applyTransparentShaderCb(Fl_Widget* = nullptr, void* = nullptr);
void applyColorGradientShaderCb(Fl_Widget* = nullptr, void* = nullptr);
void applyNormalGradientShaderCb(Fl_Widget* = nullptr, void* = nullptr);
void applyDotsShaderCb(Fl_Widget* = nullptr, void* = nullptr);
void applyGlassShaderCb(Fl_Widget* = nullptr, void* = nullptr);
void applyKillShaderCb(Fl_Widget* = nullptr, void* = nullptr);
void enableDefaultShader();
void enableDefaultShaderCb(Fl_Widget* = nullptr, void* = nullptr);
void applyToonShaderCb(Fl_Widget* = nullptr, void* = nullptr);
void applyWoodShaderCb(Fl_Widget* = nullptr, void* = nullptr);
void applyGoldShaderCb(Fl_Widget* = nullptr, void* = nullptr);
void applyShinyShaderCb(Fl_Widget* = nullptr, void* = nullptr);

// Back to fixed-function drawing ("Disable Shaders", "Reset").
void disableShadersCb(Fl_Widget* = nullptr, void* = nullptr);
// Grey colours if needed, the vertex alpha question, then transparency with
// (source alpha, one minus source alpha) or, for the additive one, (source alpha, one).
void makeTransparentCb(Fl_Widget* = nullptr, void* = nullptr);
void makeTransparentAdditiveCb(Fl_Widget* = nullptr, void* = nullptr);

// The "OpenGL Shaders" window; nothing while it exists.
void showShaderDialog(Fl_Widget* = nullptr, void* = nullptr);
void closeShaderDialogCb(Fl_Widget* = nullptr, void* = nullptr);
