#pragma once
// Style sheets shared by several windows. Any thread (they are plain texts).

#include <QString>

namespace StyleSheets {

// Context menus (the tray menu): white, Arial 9 pt bold, light grey separators.
QString menuStyleSheet();

}  // namespace StyleSheets
