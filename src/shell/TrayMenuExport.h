#pragma once
// Helpers for a tray whose host draws the icon and the menu itself (StatusNotifierItem): the host
// reports no geometry for the icon, and draws disabled entries grey.

#include <QPoint>
#include <QRect>

class QMenu;

namespace vantora {

// Where a panel opened from the tray is anchored: the icon when its place is known; otherwise
// the point where the click came from (the cursor), which is on or next to the tray.
QRect trayPopupAnchor(const QRect& iconGeometry, const QPoint& cursor);

// The menu's information lines (actions with the given property) are exported enabled, so a host
// that draws the menu itself shows them at full contrast; they have no command, so a click does
// nothing. While Qt draws the menu itself (a left click on the icon) they are disabled again and
// look as they always did. Lines added later are treated alike.
void exportInfoLinesEnabled(QMenu* menu, const char* infoLineProperty);

}  // namespace vantora
