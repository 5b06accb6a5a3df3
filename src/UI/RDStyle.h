#pragma once
// Style sheets shared by several windows.

#include <QString>

namespace RDStyle {

// Context menus (the tray menu): white, Arial 9 pt bold, light grey separators.
QString menuStyleSheet();

}  // namespace RDStyle
