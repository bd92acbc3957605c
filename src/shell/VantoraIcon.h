#pragma once
// The program's icon "VantoraIcon", drawn from the SVG built into the program.

#include <QIcon>

namespace vantora {

// Rendered at the sizes trays ask for; a null icon if the image is missing.
QIcon vantoraIcon();

}  // namespace vantora
