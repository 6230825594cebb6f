#pragma once
// Room app/browse/: folder pane, item grid and the folder listing.
// The pictures of the folder pane and the item grid, drawn once and kept: the folder
// strip (18 images), the grid's cell strip (59 images, indices as the message-class
// table uses them) and the grid's four header icons. Only the UI thread may call these.
#include <QPixmap>

namespace qv::ui {

QPixmap FolderImage(int index);     // 16 x 16; a null pixmap for an index out of range
QPixmap GridCellIcon(int index);    // 16 x 16
QPixmap GridHeaderIcon(int index);  // 12 x 13: 0 page, 1 exclamation mark, 2 paper clip, 3 flag

}  // namespace qv::ui
