// The toolkit's pulled-down menus kept on the screen.
#pragma once

namespace platform {

// From now on, a menu that opens running off the foot of the screen (a long submenu of an
// item low on a 1024 x 768 screen) is moved up until its last item is on the screen, as
// far as its top stays on it. The toolkit leaves such a menu where it opened and reaches its
// last items only by the keyboard. Needs the display open; installing it twice does nothing.
void keepMenusOnScreen();

namespace testing {
// Menus moved up so far.
long movedMenuCount();
}  // namespace testing

}  // namespace platform
