#pragma once
// Room app/search/: the Search Messages dialog, its result list and its two workers.
// The rows of the search's result list as values, apart from the list widget: seven
// columns (importance, item type and attachment images under header images, then From,
// Subject, Date/Time and Folder). Each row also keeps the item as the grid would show it
// (CGridRow), so that a preview or a command of the grid's rows can take it as it is; its
// datum is the node number or Deep hit index, all 64 bits.
#include <QAbstractTableModel>
#include <QMetaType>
#include <QString>
#include <cstdint>
#include <vector>

#include "app/shell/grid_row.h"

namespace qv {
struct MessageSummary;
}

namespace qv::ui {

enum SearchColumn : int {
    kSearchColImportance = 0,
    kSearchColType = 1,
    kSearchColAttachment = 2,
    kSearchColFrom = 3,
    kSearchColSubject = 4,
    kSearchColDateTime = 5,
    kSearchColFolder = 6,
    kSearchColumnCount = 7,
};

// Roles beyond Qt's own.
enum SearchRole : int {
    kSearchImageRole = Qt::UserRole + 1,  // the cell's image index, -1 for none
    kSearchDatumRole,                     // the row's node number or hit index (qint64)
};

// The image of a row without a class of the table (and of "IPM.Task" items).
inline constexpr int kSearchTypeImageDefault = 1;

struct CSearchRow {
    CGridRow item;                // cells, datum and time key as the item grid has them
    int importanceImage = -1;     // 53 "High", 54 "Normal", else none
    int typeImage = kSearchTypeImageDefault;
    int attachmentImage = -1;     // 56 with attachments
    QString strFolder;
};

// The row of a found item: images by the summary's importance, class and attachment flag.
CSearchRow MakeSearchRow(const MessageSummary& summary, std::int64_t datum, const QString& folder);

// The column widths of the list, in pixels.
int SearchColumnWidth(int column);

class CSearchResultModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CSearchResultModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void AddRows(std::vector<CSearchRow> rows);
    void RemoveAll();
    int RowCount() const { return static_cast<int>(m_rows.size()); }
    // The row at a place of the list; null out of range.
    const CSearchRow* Row(int row) const;

private:
    std::vector<CSearchRow> m_rows;
};

}  // namespace qv::ui

Q_DECLARE_METATYPE(qv::ui::CSearchRow)
