// Shader programs of the model surface and the "OpenGL Shaders" window.
#include "view/shaders.h"

#include "core/console.h"
#include "core/mesh_model.h"
#include "platform/file_reads.h"
#include "platform/platform.h"
#include "view/buffers.h"
#include "view/dialog_window.h"
#include "view/vertex_colors.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <GL/glew.h>
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>

#include <cstdint>

// Loads pairs of shader files into one OpenGL program for the model surface and offers them
// through menu callbacks and a window of buttons. Each command ends in applyShader, which looks up
// a table row, has loadShaderProgram replace the current program and then sets colours and
// transparency from the row. The two shader ids and gShaderProgram belong together: they are set
// only after a successful link and zeroed together on removal. Loading needs a ready view context
// with OpenGL 2.0. The transparency commands work without a shader and share the same blending
// flags.
unsigned gVertexShader = 0;
unsigned gFragmentShader = 0;
Fl_Double_Window* gShaderDialog = nullptr;

// Row positions are part of the contract: the callbacks below pass fixed indices, such as 4 for
// "Glass" and 10 for "Shiny Surface". Moving a row means changing those numbers and
// kDefaultShaderRow too.
const ShaderRow kShaderRows[kShaderCount] = {
    {"Transparent", "Transparent", "transparent", true, true},
    {"Color Gradient", "Color Gradient", "colors", true, false},
    {"Normal Gradient", "Normal Gradient", "colors2", true, false},
    {"Dots", "Dots", "dots", true, false},
    {"Glass", "Glass", "glass", true, true},
    {"Kill", "Kill", "kill", true, false},
    {"Default", "Default", "default", true, false},
    {"Toon", "Toon", "toon", false, false},
    {"Wood", "Wood", "woodtexture", true, false},
    {"Gold", "Gold", "gold", true, false},
    {"Shiny Surface", "Shiny", "shiny_surface", true, false},
};

namespace {
constexpr int kDefaultShaderRow = 6;

void showError(const char* text) {
  platform::showMessage("Error", text, platform::MessageIcon::Error);
}

bool compiled(unsigned shader) {
  // Starts as GL_FALSE so that a query which writes nothing counts as a failure.
  GLint status = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  return status == GL_TRUE;
}

bool linked(unsigned program) {
  GLint status = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &status);
  return status == GL_TRUE;
}

// Takes 0 for anything not created yet, so each failure path can pass just what it has. Deleting a
// program detaches its shaders, so they can then be freed at once; a shader that is still attached
// would only be marked for deletion.
void deleteShaders(unsigned vertex, unsigned fragment, unsigned program) {
  if (program) glDeleteProgram(program);
  if (vertex) glDeleteShader(vertex);
  if (fragment) glDeleteShader(fragment);
}

bool openGl2Available() {
  // GLEW keeps entry points as function pointers, so they are tested for null as well as the
  // version flag before any is called.
  return viewContextReady() && GLEW_VERSION_2_0 && glCreateShader && glCreateProgram && glUseProgram;
}

std::string shaderPath(const char* name, const char* extension) {
  return platform::installPath(std::string("C://KELMAR//Shaders//") + name + extension);
}
}  // namespace

bool readShaderSource(const std::string& path, std::string& text) {
  // Opened as every file is: a pipe or a device at the path is no source, at once.
  constexpr std::size_t kMaxShaderBytes = std::size_t(1) << 20;
  // The limit is 1 << 20, or 1,048,576 bytes. An empty file is reported as a failure here, before
  // it can reach the compiler.
  return platform::readOwnFile(path, kMaxShaderBytes, text) && !text.empty();
}

void removeShaderProgram() {
  if (gShaderProgram && viewContextReady() && glDeleteProgram) {
    // OpenGL puts off deleting a program that is in use, so it is unbound first.
    glUseProgram(0);
    if (gVertexShader) glDetachShader(gShaderProgram, gVertexShader);
    if (gFragmentShader) glDetachShader(gShaderProgram, gFragmentShader);
    deleteShaders(gVertexShader, gFragmentShader, gShaderProgram);
  }
  // The ids are zeroed even when no context is ready and the OpenGL calls above were skipped, so
  // drawing does not go on with an old id.
  gShaderProgram = gVertexShader = gFragmentShader = 0;
}

bool loadShaderProgram(const std::string& vertexPath, const std::string& fragmentPath) {
  // A failed load leaves fixed-function drawing, never a stale or half-made program.
  removeShaderProgram();
  if (!openGl2Available()) {
    consoleLine("OpenGL 2.0, not supported");
    showError("OpenGL version is not supported. OpenGL 2.0 is required.");
    return false;
  }
  consoleLine("Ready for OpenGL 2.0");
  // Both files are read before any OpenGL object is created, so a missing file leaves nothing to
  // release.
  std::string vertexText, fragmentText;
  if (!readShaderSource(vertexPath, vertexText)) {
    showError("System could not find the vertex shader file.");
    return false;
  }
  if (!readShaderSource(fragmentPath, fragmentText)) {
    showError("System could not find the fragment shader file.");
    return false;
  }
  const unsigned vertex = glCreateShader(GL_VERTEX_SHADER);
  if (!vertex) {
    showError("System could not create vertex shader. Graphics Card or GPU is not compatible.");
    return false;
  }
  const unsigned fragment = glCreateShader(GL_FRAGMENT_SHADER);
  if (!fragment) {
    deleteShaders(vertex, 0, 0);
    showError("System could not create fragment shader. Graphics Card or GPU is not compatible.");
    return false;
  }
  const char* sources[2] = {vertexText.c_str(), fragmentText.c_str()};
  // A null length array tells OpenGL that the strings end in a zero byte, which c_str()
  // guarantees. OpenGL copies the text, so the local strings may go afterwards.
  glShaderSource(vertex, 1, &sources[0], nullptr);
  glShaderSource(fragment, 1, &sources[1], nullptr);
  glCompileShader(vertex);
  if (!compiled(vertex)) {
    // The fragment shader already exists at this point, so both are released although only the
    // vertex shader failed.
    deleteShaders(vertex, fragment, 0);
    showError("System could not compile Vertex shader. Graphics Card or GPU is not compatible.");
    return false;
  }
  glCompileShader(fragment);
  if (!compiled(fragment)) {
    deleteShaders(vertex, fragment, 0);
    showError("System could not compile fragment shader. Graphics Card or GPU is not compatible.");
    return false;
  }
  const unsigned program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  if (!program || !linked(program)) {
    deleteShaders(vertex, fragment, program);
    showError("System could not link shader program. Graphics Card or GPU is not compatible.");
    return false;
  }
  // The globals are written only now, so every earlier return leaves them at the zeros set by
  // removeShaderProgram.
  gShaderProgram = program;
  gVertexShader = vertex;
  gFragmentShader = fragment;
  return true;
}

// A failed load returns before the colour and transparency steps, so those flags keep their values
// while the previous program is already gone.
bool applyShader(int index) {
  if (index < 0 || index >= kShaderCount) return false;
  const ShaderRow& row = kShaderRows[index];
  if (!loadShaderProgram(shaderPath(row.fileName, ".vert"), shaderPath(row.fileName, ".frag"))) return false;
  if (row.giveColors && gVertices && gVertexCount > 0) ensureVertexColors();
  // The additive flag is only raised here, while transparency follows the row both ways: "Glass"
  // sets both to 1, and "Toon" after it sets transparency back to 0.
  if (row.additive) gAdditiveBlending = 1;
  gTransparencyOn = row.additive ? 1 : 0;
  requestViewRedraw();
  return true;
}

// The data pointer carries the row number itself, not an address; applyShader rejects numbers
// outside the table.
void applyShaderCb(Fl_Widget*, void* data) { applyShader(static_cast<int>(reinterpret_cast<std::intptr_t>(data))); }
void applyTransparentShaderCb(Fl_Widget*, void*) { applyShader(0); }
void applyColorGradientShaderCb(Fl_Widget*, void*) { applyShader(1); }
void applyNormalGradientShaderCb(Fl_Widget*, void*) { applyShader(2); }
void applyDotsShaderCb(Fl_Widget*, void*) { applyShader(3); }
void applyGlassShaderCb(Fl_Widget*, void*) { applyShader(4); }
void applyKillShaderCb(Fl_Widget*, void*) { applyShader(5); }
void enableDefaultShader() { applyShader(kDefaultShaderRow); }
void enableDefaultShaderCb(Fl_Widget*, void*) { enableDefaultShader(); }
void applyToonShaderCb(Fl_Widget*, void*) { applyShader(7); }
void applyWoodShaderCb(Fl_Widget*, void*) { applyShader(8); }
void applyGoldShaderCb(Fl_Widget*, void*) { applyShader(9); }
void applyShinyShaderCb(Fl_Widget*, void*) { applyShader(10); }

void disableShadersCb(Fl_Widget*, void*) {
  removeShaderProgram();
  gTransparencyOn = 0;
  requestViewRedraw();
}

namespace {
void makeTransparent(bool additive) {
  if (!gVertices || gVertexCount <= 0) return;
  // Alpha is stored with the vertex colours, so these are ensured before the question. When the
  // prompt returns false, the blending flags stay as they were.
  ensureVertexColors();
  if (!promptVertexAlpha()) return;
  gTransparencyOn = 1;
  if (additive) gAdditiveBlending = 1;
  requestViewRedraw();
}
}  // namespace

void makeTransparentCb(Fl_Widget*, void*) { makeTransparent(false); }
void makeTransparentAdditiveCb(Fl_Widget*, void*) { makeTransparent(true); }

void closeShaderDialogCb(Fl_Widget*, void*) { closeToolWindow(gShaderDialog); }

void showShaderDialog(Fl_Widget*, void*) {
  if (gShaderDialog) return;
  Fl_Group* outer = Fl_Group::current();
  // New FLTK widgets join the current group. Clearing it keeps this window from becoming a child
  // of a group that happens to be open; the old group is put back at the end.
  Fl_Group::current(nullptr);
  auto* window = makeCentredToolWindow(230, 360, "OpenGL Shaders");
  auto* frame = new Fl_Box(FL_ENGRAVED_BOX, 10, 10, 210, 310, nullptr);
  frame->color(fl_rgb_color(235, 235, 235));
  const std::string shaderButtonTip =
      "Apply shader to 3D object. You can even create your own shader. Parameters of shader will be needed to "
      "change from two files *.vert and *.frag which can be found here " +
      platform::installPath("C:\\KELMAR\\Shaders") + ".";
  for (int i = 0; i < kShaderCount; ++i) {
    // Rows are 22 pixels apart: row 0 starts at y 20 and row 10 at 240, ending at 260, just above
    // the transparency button at 262. A twelfth row would overlap it.
    auto* b = new Fl_Button(20, 20 + 22 * i, 190, 20, kShaderRows[i].buttonLabel);
    b->labelsize(11);
    b->down_box(FL_DOWN_BOX);
    // The tip text is a local string, so FLTK has to copy it. The literals further down last as
    // long as the program and can use plain tooltip().
    b->copy_tooltip(shaderButtonTip.c_str());
    // The row index travels as the pointer value and is turned back in applyShaderCb.
    b->callback(applyShaderCb, reinterpret_cast<void*>(static_cast<std::intptr_t>(i)));
  }
  // The two transparency buttons share their label, so each gets a full row.
  auto* plain = new Fl_Button(20, 262, 190, 20, "Make Transparent");
  plain->labelsize(11);
  plain->tooltip("Apply transparency to 3D object with GL_ONE_MINUS_SRC_ALPHA.");
  plain->callback(makeTransparentCb);
  auto* additive = new Fl_Button(20, 284, 190, 20, "Make Transparent");
  additive->labelsize(11);
  additive->tooltip("Apply transparency to 3D object with GL_ONE.");
  additive->callback(makeTransparentAdditiveCb);
  addResetButton(330, 20, "Reset to default.", disableShadersCb);
  window->end();
  window->callback(closeShaderDialogCb);
  Fl_Group::current(outer);
  gShaderDialog = window;
  window->show();
}
