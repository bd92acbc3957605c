#pragma once
// The program's icon "VantoraIcon", drawn from the SVGs built into the program: the plain icon
// for windows, and one tray variant per state so the connection reads at a glance.

#include <QIcon>

namespace vantora {

enum class IconState { Waiting, Connected, Problem };

// Rendered at the sizes trays ask for; a null icon if the image is missing.
QIcon vantoraIcon();
QIcon vantoraIcon(IconState state);

}  // namespace vantora
