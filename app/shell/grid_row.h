#pragma once
// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
// One row of the item grid as a value: the cells, the item it stands for and its time
// key. Workers of every room (listing, preview, search, save) pass rows; the grid shows
// them.
#include <QMetaType>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

namespace qv::ui {

enum GridColumn : int {
    kColNumber = 0,
    kColItemType = 1,
    kColAttachment = 2,
    kColFrom = 3,
    kColSubject = 4,
    kColDateTime = 5,
    kGridColumnCount = 6,
};

struct CGridCell {
    QString text;
    int icon = -1;  // index into the grid's cell icons; -1: no icon
};

struct CGridRow {
    std::array<CGridCell, kGridColumnCount> cells;
    // Node number of the item (folder listing) or index of its hit in the Deep scan's
    // list; the preview reads it back by the row identifier.
    std::int64_t datum = -1;
    // "2011-03-04 T 17:05:09" as 20110304170509, so that the column sorts as time;
    // -1 for "N/A", empty or unreadable text.
    std::int64_t timeKey = -1;
};

}  // namespace qv::ui

Q_DECLARE_METATYPE(qv::ui::CGridRow)
Q_DECLARE_METATYPE(std::vector<qv::ui::CGridRow>)
