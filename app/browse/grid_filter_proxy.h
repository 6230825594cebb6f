#pragma once
// Room app/browse/: folder pane, item grid and the folder listing.
// Sort and filter of the item grid. Sorting compares typed keys (the row number and the
// delivery time as numbers, texts without regard to case); rows with equal keys keep
// their order of appending in either direction. The filter row gives one text per filtered column; a row
// stays when every non-empty filter text occurs in its cell, case ignored.
#include <QSortFilterProxyModel>
#include <array>
#include <cstdint>
#include <optional>

#include "app/browse/grid_model.h"

namespace qv::ui {

// The caption-bar text of a listed grid: "Inbox [63]", or "Inbox [4 of 63 shown]" while
// the filter row hides some rows, so that a filter is never left unnoticed.
QString ShownRowsCaption(const QString& folder, std::int64_t rows, std::int64_t shown);
// The same count put on a caption that already ends in one ("Inbox [63]", "Total email
// items found: [9 of 12 shown]"); nullopt for any other caption, which stays as it is.
std::optional<QString> RecountCaption(const QString& caption, std::int64_t rows, std::int64_t shown);

class CGridFilterProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit CGridFilterProxy(QObject* parent = nullptr);

    static bool IsFilteredColumn(int column) { return column >= kColFrom && column <= kColDateTime; }
    // Ignored for a column without a filter box.
    void SetColumnFilter(int column, const QString& text);
    QString ColumnFilter(int column) const;
    void ClearFilters();

    // The cells of the column by which the grid is sorted get their own background.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    std::array<QString, kGridColumnCount> m_filters;
};

}  // namespace qv::ui
