// File choosers over Fl_Native_File_Chooser, and the one conversion of filter strings.
// On GTK the dialog is tidied once it is up: the filter combo shows the short names (the
// toolkit would add every pattern to them, and a name with seventy patterns made the
// dialog wider than any screen), and a dialog larger than the screen (GTK keeps the size
// it was left at) is brought back onto it.
#include "platform/platform.h"
#include "platform/save_signals.h"
#include "platform/test_state.h"
#include "platform/window_thread.h"

#include <cstdint>

#include <FL/Fl.H>
#include <FL/Fl_File_Icon.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/x.H>

#include <dlfcn.h>

#include <algorithm>
#include <memory>

namespace platform {

namespace {

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// "*.ply; *.fcs;", "*.{obj, mtl}", "*{.jpg, jpeg}", "*.a;*.b", "*.*", "*" -> toolkit form.
// Items are whole names with wildcards ("*.ply", "scan_*.png"); a bare item after a "*."
// or "*{." (" jpeg", " mtl") is an extension like the one before it.
std::string toolkitPattern(const std::string& pattern) {
  std::vector<std::string> items;
  bool anyFile = false;
  std::string current;
  auto flush = [&]() {
    std::string item = trimmed(current);
    current.clear();
    if (item.empty()) return;
    if (item == "*" || item == "*.*") {
      anyFile = true;
      return;
    }
    if (item[0] == '.') item = "*" + item;
    else if (item.find('*') == std::string::npos && item.find('?') == std::string::npos) item = "*." + item;
    if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(item);
  };
  for (char c : pattern) {
    if (c == ';' || c == ',' || c == '|') flush();
    else if (c != '{' && c != '}') current += c;
  }
  flush();
  if (items.empty()) return trimmed(pattern) == "*.*" ? "*.*" : "*";
  if (anyFile) return "*";
  if (items.size() == 1) return items[0];
  bool extensionsOnly = true;
  for (const std::string& item : items)
    extensionsOnly = extensionsOnly && item.compare(0, 2, "*.") == 0 && item.find_first_of("*?[", 1) == std::string::npos;
  std::string out = extensionsOnly ? "*.{" : "{";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i].substr(extensionsOnly ? 2 : 0);
  return out + "}";
}

std::string nativeLabel(const std::string& label) {
  std::string out = trimmed(label);
  for (char& c : out) {
    if (c == '(') c = '[';
    else if (c == ')') c = ']';
  }
  return out;
}

}  // namespace

std::vector<ChooserFilterEntry> chooserFilterLines(const std::string& filter) {
  std::vector<ChooserFilterEntry> entries;
  if (filter.find('\0') != std::string::npos) {
    // Windows form: name, pattern, name, pattern, ..., an empty entry ends the list.
    std::vector<std::string> parts;
    std::string cur;
    for (char c : filter) {
      if (c != '\0') {
        cur += c;
        continue;
      }
      if (cur.empty()) break;
      parts.push_back(cur);
      cur.clear();
    }
    if (!cur.empty()) parts.push_back(cur);
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) entries.push_back({trimmed(parts[i]), parts[i + 1]});
    return entries;
  }
  std::size_t start = 0;
  while (start < filter.size()) {
    std::size_t end = filter.find('\n', start);
    if (end == std::string::npos) end = filter.size();
    const std::string line = filter.substr(start, end - start);
    start = end + 1;
    const std::size_t tab = line.find('\t');
    if (trimmed(line).empty()) continue;
    if (tab == std::string::npos) entries.push_back({trimmed(line), line});
    else entries.push_back({trimmed(line.substr(0, tab)), line.substr(tab + 1)});
  }
  return entries;
}

std::vector<ChooserFilterEntry> parseChooserFilter(const std::string& filter) {
  std::vector<ChooserFilterEntry> entries = chooserFilterLines(filter);
  for (ChooserFilterEntry& e : entries) e.pattern = toolkitPattern(e.pattern);
  return entries;
}

std::string toolkitFilter(const std::string& filter) {
  std::string out;
  for (const ChooserFilterEntry& e : parseChooserFilter(filter)) out += e.label + "\t" + e.pattern + "\n";
  return out;
}

std::string nativeChooserFilter(const std::vector<ChooserFilterEntry>& entries) {
  std::string out;
  for (const ChooserFilterEntry& e : entries) out += nativeLabel(e.label) + "\t" + e.pattern + "\n";
  return out;
}

std::string nativeChooserPatternOf(const std::string& nativeFilter, int entry) {
  // The toolkit's GTK chooser: each line "name\tpattern" is shown as "name(pattern)", and
  // the pattern it matches is read back from inside the first parentheses.
  std::size_t start = 0;
  for (int i = 0; start < nativeFilter.size(); ++i) {
    std::size_t end = nativeFilter.find('\n', start);
    if (end == std::string::npos) end = nativeFilter.size();
    const std::string line = nativeFilter.substr(start, end - start);
    start = end + 1;
    if (i != entry) continue;
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) return std::string();
    const std::string shown = line.substr(0, tab) + "(" + line.substr(tab + 1) + ")";
    const std::size_t open = shown.find('(');
    const std::size_t close = shown.find(')', open + 1);
    return shown.substr(open + 1, close - open - 1);
  }
  return std::string();
}

namespace {

// ---- The GTK dialog, through the library the toolkit loads for it ----------------------

struct GListNode {
  void* data;
  GListNode* next;
  GListNode* prev;
};
struct GSListNode {
  void* data;
  GSListNode* next;
};
struct GtkSizeRequest {
  int width;
  int height;
};

struct Gtk {
  bool ok = false;
  unsigned (*timeoutAdd)(unsigned, int (*)(void*), void*) = nullptr;
  GListNode* (*listToplevels)() = nullptr;
  void (*listFree)(GListNode*) = nullptr;
  void (*slistFree)(GSListNode*) = nullptr;
  unsigned long (*fileChooserType)() = nullptr;
  int (*isA)(void*, unsigned long) = nullptr;
  int (*visible)(void*) = nullptr;
  GSListNode* (*listFilters)(void*) = nullptr;
  void* (*getFilter)(void*) = nullptr;
  void (*setFilter)(void*, void*) = nullptr;
  void (*addFilter)(void*, void*) = nullptr;
  void (*removeFilter)(void*, void*) = nullptr;
  const char* (*filterName)(void*) = nullptr;
  void (*setFilterName)(void*, const char*) = nullptr;
  void* (*ref)(void*) = nullptr;
  void (*unref)(void*) = nullptr;
  void (*sizeRequest)(void*, GtkSizeRequest*) = nullptr;
  void (*getSize)(void*, int*, int*) = nullptr;
  void (*getPosition)(void*, int*, int*) = nullptr;
  void (*resize)(void*, int, int) = nullptr;
  void (*move)(void*, int, int) = nullptr;
  void* (*getScreen)(void*) = nullptr;
  int (*screenWidth)(void*) = nullptr;
  int (*screenHeight)(void*) = nullptr;
  void (*respond)(void*, int) = nullptr;
  int (*eventsPending)() = nullptr;
  int (*mainIteration)() = nullptr;
  unsigned long (*containerType)() = nullptr;
  unsigned long (*comboType)() = nullptr;
  void (*forall)(void*, void (*)(void*, void*), void*) = nullptr;
  void (*setSizeRequest)(void*, int, int) = nullptr;
  void* (*createLayout)(void*, const char*) = nullptr;
  void (*layoutPixelSize)(void*, int*, int*) = nullptr;
  void* (*defaultDisplay)() = nullptr;
  void (*syncDisplay)(void*) = nullptr;
};

template <class F>
bool bind(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(library, name));
  return function != nullptr;
}

// The GTK 2 library the toolkit's native chooser uses; not ok where it is missing (the
// toolkit then shows its own chooser, which needs no tidying).
const Gtk& gtk() {
  static const Gtk loaded = [] {
    Gtk g;
    void* lib = dlopen("libgtk-x11-2.0.so.0", RTLD_LAZY | RTLD_GLOBAL);
    if (!lib) return g;
    g.ok = bind(lib, "g_timeout_add", g.timeoutAdd) && bind(lib, "gtk_window_list_toplevels", g.listToplevels) &&
           bind(lib, "g_list_free", g.listFree) && bind(lib, "g_slist_free", g.slistFree) &&
           bind(lib, "gtk_file_chooser_get_type", g.fileChooserType) &&
           bind(lib, "g_type_check_instance_is_a", g.isA) && bind(lib, "gtk_widget_get_visible", g.visible) &&
           bind(lib, "gtk_file_chooser_list_filters", g.listFilters) &&
           bind(lib, "gtk_file_chooser_get_filter", g.getFilter) &&
           bind(lib, "gtk_file_chooser_set_filter", g.setFilter) &&
           bind(lib, "gtk_file_chooser_add_filter", g.addFilter) &&
           bind(lib, "gtk_file_chooser_remove_filter", g.removeFilter) &&
           bind(lib, "gtk_file_filter_get_name", g.filterName) &&
           bind(lib, "gtk_file_filter_set_name", g.setFilterName) && bind(lib, "g_object_ref", g.ref) &&
           bind(lib, "g_object_unref", g.unref) && bind(lib, "gtk_widget_size_request", g.sizeRequest) &&
           bind(lib, "gtk_window_get_size", g.getSize) && bind(lib, "gtk_window_get_position", g.getPosition) &&
           bind(lib, "gtk_window_resize", g.resize) && bind(lib, "gtk_window_move", g.move) &&
           bind(lib, "gtk_window_get_screen", g.getScreen) && bind(lib, "gdk_screen_get_width", g.screenWidth) &&
           bind(lib, "gdk_screen_get_height", g.screenHeight) && bind(lib, "gtk_dialog_response", g.respond) &&
           bind(lib, "gtk_events_pending", g.eventsPending) && bind(lib, "gtk_main_iteration", g.mainIteration) &&
           bind(lib, "gtk_container_get_type", g.containerType) && bind(lib, "gtk_combo_box_get_type", g.comboType) &&
           bind(lib, "gtk_container_forall", g.forall) &&
           bind(lib, "gtk_widget_set_size_request", g.setSizeRequest) &&
           bind(lib, "gtk_widget_create_pango_layout", g.createLayout) &&
           bind(lib, "pango_layout_get_pixel_size", g.layoutPixelSize) &&
           bind(lib, "gdk_display_get_default", g.defaultDisplay) && bind(lib, "gdk_display_sync", g.syncDisplay);
    return g;
  }();
  return loaded;
}

testing::NativeChooserProbe gProbe = nullptr;

// The dialog is looked for every few milliseconds until it is up: mapping it can take a
// while when other windows are open (an idle source spun through its tries before that).
constexpr unsigned kTidyPollMs = 10;
constexpr int kTidyAttempts = 1000;  // ten seconds

struct PendingTidy {
  std::vector<ChooserFilterEntry> entries;
  int attempts = 0;
};
PendingTidy gPending;

void* shownFileChooser(const Gtk& g) {
  void* found = nullptr;
  GListNode* windows = g.listToplevels();
  for (GListNode* w = windows; w && !found; w = w->next)
    if (w->data && g.isA(w->data, g.fileChooserType()) && g.visible(w->data)) found = w->data;
  g.listFree(windows);
  return found;
}

// The names the combo shows become the entries' own names (the filters are taken out and
// put back, the one selected stays selected).
void showShortNames(const Gtk& g, void* dialog, const std::vector<ChooserFilterEntry>& entries) {
  GSListNode* filters = g.listFilters(dialog);
  std::vector<void*> list;
  for (GSListNode* f = filters; f; f = f->next) list.push_back(f->data);
  g.slistFree(filters);
  void* selected = g.getFilter(dialog);
  for (void* f : list) {
    g.ref(f);
    g.removeFilter(dialog, f);
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    const char* name = g.filterName(list[i]);
    if (i < entries.size() && name && std::string(name).rfind(nativeLabel(entries[i].label), 0) == 0)
      g.setFilterName(list[i], entries[i].label.c_str());
    g.addFilter(dialog, list[i]);
  }
  if (selected) g.setFilter(dialog, selected);
  for (void* f : list) g.unref(f);
}

void collectCombos(void* widget, void* found) {
  const Gtk& g = gtk();
  if (g.isA(widget, g.comboType())) static_cast<std::vector<void*>*>(found)->push_back(widget);
  if (g.isA(widget, g.containerType())) g.forall(widget, collectCombos, found);
}

// A combo box keeps the width its widest entry ever had; the dialog's combos are asked
// for no more than the longest short name needs (plus room for the arrow).
void narrowCombos(const Gtk& g, void* dialog, const std::vector<ChooserFilterEntry>& entries) {
  std::vector<void*> combos;
  g.forall(dialog, collectCombos, &combos);
  for (void* combo : combos) {
    int widest = 0;
    for (const ChooserFilterEntry& e : entries) {
      void* layout = g.createLayout(combo, e.label.c_str());
      if (!layout) continue;
      int w = 0, h = 0;
      g.layoutPixelSize(layout, &w, &h);
      g.unref(layout);
      widest = std::max(widest, w);
    }
    GtkSizeRequest request{0, 0};
    g.sizeRequest(combo, &request);
    const int wanted = widest + 64;
    if (widest > 0 && request.width > wanted) g.setSizeRequest(combo, wanted, -1);
  }
}

// No larger than the screen, and wholly on it.
void keepOnScreen(const Gtk& g, void* dialog) {
  void* screen = g.getScreen(dialog);
  if (!screen) return;
  const int sw = g.screenWidth(screen), sh = g.screenHeight(screen);
  int w = 0, h = 0, x = 0, y = 0;
  g.getSize(dialog, &w, &h);
  g.getPosition(dialog, &x, &y);
  const int nw = std::min(w, sw), nh = std::min(h, sh);
  if (nw != w || nh != h) g.resize(dialog, nw, nh);
  const int nx = std::clamp(x, 0, std::max(0, sw - nw)), ny = std::clamp(y, 0, std::max(0, sh - nh));
  if (nx != x || ny != y) g.move(dialog, nx, ny);
}

testing::NativeChooserLook lookOf(const Gtk& g, void* dialog) {
  testing::NativeChooserLook look;
  GtkSizeRequest request{0, 0};
  g.sizeRequest(dialog, &request);
  look.requestedWidth = request.width;
  look.requestedHeight = request.height;
  g.getSize(dialog, &look.width, &look.height);
  g.getPosition(dialog, &look.x, &look.y);
  if (void* screen = g.getScreen(dialog)) {
    look.screenWidth = g.screenWidth(screen);
    look.screenHeight = g.screenHeight(screen);
  }
  GSListNode* filters = g.listFilters(dialog);
  for (GSListNode* f = filters; f; f = f->next) {
    const char* name = g.filterName(f->data);
    look.filterNames.emplace_back(name ? name : "");
  }
  g.slistFree(filters);
  return look;
}

// Lets the X server and GTK carry out what was asked (sizes, moves) before going on.
void settle(const Gtk& g) {
  for (int round = 0; round < 3; ++round) {
    if (void* display = g.defaultDisplay()) g.syncDisplay(display);
    for (int i = 0; i < 200 && g.eventsPending(); ++i) g.mainIteration();
  }
}

// Counts the dialogs shown, so that a timer left over from an earlier dialog stops.
std::uintptr_t gChooserSerial = 0;

// The probe's Cancel, answered until the dialog goes away: the toolkit may still be
// mapping the dialog and not yet listening for its answer when the probe has looked.
int cancelShownChooser(void* serial) {
  if (reinterpret_cast<std::uintptr_t>(serial) != gChooserSerial) return 0;
  const Gtk& g = gtk();
  if (void* dialog = shownFileChooser(g)) g.respond(dialog, -6 /* GTK_RESPONSE_CANCEL */);
  return 1;
}

// Runs in the dialog's own event loop until the dialog is up (a few turns at most).
int tidyShownChooser(void*) {
  const Gtk& g = gtk();
  void* dialog = shownFileChooser(g);
  if (!dialog) return ++gPending.attempts < kTidyAttempts ? 1 : 0;
  showShortNames(g, dialog, gPending.entries);
  narrowCombos(g, dialog, gPending.entries);
  // The new sizes are worked out before the window is fitted to the screen.
  settle(g);
  keepOnScreen(g, dialog);
  if (gProbe) {
    settle(g);
    if (gProbe(lookOf(g, dialog)))
      g.timeoutAdd(kTidyPollMs, cancelShownChooser, reinterpret_cast<void*>(gChooserSerial));
  }
  return 0;
}

}  // namespace

void testing::setNativeChooserProbe(testing::NativeChooserProbe probe) { gProbe = probe; }

FileChooserResult showFileChooser(const FileChooserRequest& request) {
  if (!onWindowThread()) {
    FileChooserResult result;
    callOnWindowThread([&] { result = showFileChooser(request); });
    return result;
  }
  if (detail::hooks().installed) {
    detail::hooks().chooserRequests.push_back(request);
    auto& answers = detail::hooks().script.chooserAnswers;
    if (answers.empty()) return {};
    FileChooserResult r = answers.front();
    answers.erase(answers.begin());
    return r;
  }
  static std::unique_ptr<Fl_Native_File_Chooser> chooser;
  if (!chooser) {
    // The file-type icons are read when a chooser is first needed, not at start.
    Fl_File_Icon::load_system_icons();
    chooser = std::make_unique<Fl_Native_File_Chooser>();
  }
  switch (request.kind) {
    case ChooserKind::OpenSingle: chooser->type(Fl_Native_File_Chooser::BROWSE_FILE); break;
    case ChooserKind::OpenMulti: chooser->type(Fl_Native_File_Chooser::BROWSE_MULTI_FILE); break;
    case ChooserKind::Save:
      chooser->type(Fl_Native_File_Chooser::BROWSE_SAVE_FILE);
      chooser->options(Fl_Native_File_Chooser::SAVEAS_CONFIRM);
      break;
  }
  const std::vector<ChooserFilterEntry> entries = parseChooserFilter(request.filter);
  const std::string nativeFilter = nativeChooserFilter(entries);
  chooser->title(request.title.c_str());
  chooser->filter(nativeFilter.c_str());
  if (request.filterIndex >= 0 && request.filterIndex < chooser->filters())
    chooser->filter_value(request.filterIndex);
  chooser->preset_file(request.presetFile.empty() ? nullptr : request.presetFile.c_str());
  const Gtk& g = gtk();
  if (g.ok && Fl::option(Fl::OPTION_FNFC_USES_GTK)) {
    ++gChooserSerial;
    gPending = PendingTidy{entries, 0};
    g.timeoutAdd(kTidyPollMs, tidyShownChooser, nullptr);
  }
  // What the toolkit asked of the X server and still holds (a click on a button raises
  // that button's window when no window manager takes the focus) goes out now, before the
  // dialog is made: sent later, it would raise a tool window over the dialog's buttons.
  if (fl_display) XFlush(fl_display);
  FileChooserResult result;
  int shown = chooser->show();
  // GTK, started for the chooser, put its own handler of the X server's end in place.
  takeBackDisplayEndHandler();
  ++gChooserSerial;
  result.filterIndex = chooser->filter_value();
  if (shown == 0) {
    result.ok = true;
    for (int i = 0; i < chooser->count(); ++i) result.files.emplace_back(chooser->filename(i));
  }
  return result;
}

}  // namespace platform
