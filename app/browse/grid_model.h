#pragma once
// Room app/browse/: folder pane, item grid and the folder listing.
// The item grid's rows as values, apart from any widget. A worker turns each
// MessageSummary into a CGridRow on its own thread and hands it over; the model, on the UI
// thread, numbers it and appends it. A row's identifier is its place in the order of
// appending (0 for the first row after RemoveAll): it stays with the row whatever order
// the view shows, so a click is answered with the row the user clicked.
#include <QAbstractTableModel>

#include "app/shell/grid_row.h"
#include <QMetaType>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace qv {
struct MessageSummary;
}

namespace qv::ui {

// Roles beyond Qt's own.
enum GridRole : int {
    kGridSortRole = Qt::UserRole + 1,  // typed key: numbers and times as qint64, else text
    kGridRowIdRole,                    // the row identifier (int)
    kGridDatumRole,                    // the row datum (qint64)
    kGridIconRole,                     // the cell's icon index into the strip, -1 for none
    kGridTitleRole,                    // header: the column's title, also where only an icon shows
};

// Builds a row from an item's summary: importance icon, type text and icon from the
// message-class table, "Yes" with the paper clip for attachments, From, Subject and the
// delivery time. The number column is filled when the row is appended.
CGridRow MakeGridRow(const MessageSummary& summary, std::int64_t datum);
std::int64_t GridTimeKey(const QString& text);

// The grid as an HTML table, rows in the order the model gives them (the proxy: as
// shown): "<TABLE BORDER=1>", a row of "<TH>" column titles, one "<TR>" per row with a
// "<TD>" per cell ("&nbsp;" when empty), "</TABLE>". "<", ">" and "&" in texts are written
// as entities, so that a subject shows as written.
QString GridHtmlTable(const QAbstractItemModel& rows);

class CGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CGridModel(QObject* parent = nullptr);

    static QString ColumnTitle(int column);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Appends the row, numbered the row count plus 1; answers its identifier.
    int AddRow(CGridRow row);
    // Appends several rows at once (a long listing hands them over in batches).
    void AddRows(std::vector<CGridRow> rows);
    // Empties the grid; identifiers and numbers start again at 0 and 1.
    void RemoveAll();
    int RowCount() const { return static_cast<int>(m_rows.size()); }
    // The row with this identifier; null when there is none.
    const CGridRow* RowById(int id) const;
    std::optional<std::int64_t> DatumById(int id) const;

private:
    void Number(CGridRow& row, int id) const;
    std::vector<CGridRow> m_rows;
};

}  // namespace qv::ui

