// Room app/browse/: folder pane, item grid and the folder listing.
#include "app/browse/grid_filter_proxy.h"

#include <QBrush>
#include <QColor>
#include <QRegularExpression>

namespace qv::ui {

// With rows 63 and shown 4 this gives "Inbox [4 of 63 shown]"; with shown 63 (or any shown not
// below rows) it gives "Inbox [63]".
QString ShownRowsCaption(const QString& folder, std::int64_t rows, std::int64_t shown) {
    if (shown < rows) return QStringLiteral("%1 [%2 of %3 shown]").arg(folder).arg(shown).arg(rows);
    return QStringLiteral("%1 [%2]").arg(folder).arg(rows);
}

// The greedy first group takes everything before the last bracketed count, so "Inbox [4 of 63
// shown]" yields "Inbox" and is rebuilt with the new numbers. DotMatchesEverything lets a caption
// with a line break still match.
std::optional<QString> RecountCaption(const QString& caption, std::int64_t rows, std::int64_t shown) {
    static const QRegularExpression counted(QStringLiteral(R"(^(.*) \[\d+(?: of \d+ shown)?\]$)"),
                                            QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = counted.match(caption);
    if (!m.hasMatch()) return std::nullopt;
    return ShownRowsCaption(m.captured(1), rows, shown);
}

// The dynamic sort and filter re-sort and re-filter rows as the model appends them, keyed on the
// sort role.
CGridFilterProxy::CGridFilterProxy(QObject* parent) : QSortFilterProxyModel(parent) {
    setSortRole(kGridSortRole);
    setDynamicSortFilter(true);
}

// An unchanged text returns early, so an equal edit skips re-filtering every row.
void CGridFilterProxy::SetColumnFilter(int column, const QString& text) {
    if (!IsFilteredColumn(column)) return;
    if (m_filters[static_cast<std::size_t>(column)] == text) return;
    m_filters[static_cast<std::size_t>(column)] = text;
    invalidateFilter();
}

QString CGridFilterProxy::ColumnFilter(int column) const {
    if (column < 0 || column >= kGridColumnCount) return {};
    return m_filters[static_cast<std::size_t>(column)];
}

void CGridFilterProxy::ClearFilters() {
    for (QString& f : m_filters) f.clear();
    invalidateFilter();
}

// Only the filter-box columns can hold text, since SetColumnFilter ignores the others. Each cell's
// display text must contain its filter as a substring.
bool CGridFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const QAbstractItemModel* source = sourceModel();
    if (!source) return true;
    for (int column = 0; column < kGridColumnCount; ++column) {
        const QString& filter = m_filters[static_cast<std::size_t>(column)];
        if (filter.isEmpty()) continue;
        const QString text = source->index(sourceRow, column, sourceParent).data().toString();
        if (!text.contains(filter, Qt::CaseInsensitive)) return false;
    }
    return true;
}

// Numbers compare as numbers only when both keys are 64-bit integers; any other pair, mixed types
// included, compares as text without regard to case.
bool CGridFilterProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const QVariant a = left.data(kGridSortRole);
    const QVariant b = right.data(kGridSortRole);
    if (a.typeId() == QMetaType::LongLong && b.typeId() == QMetaType::LongLong) {
        if (a.toLongLong() != b.toLongLong()) return a.toLongLong() < b.toLongLong();
    } else {
        const int c = QString::compare(a.toString(), b.toString(), Qt::CaseInsensitive);
        if (c != 0) return c < 0;
    }
    // Equal keys keep the order of appending, whatever the order of an earlier sort. The
    // proxy sorts descending by asking lessThan(right, left), so the tie answer turns
    // with the direction (and stays false for a row against itself).
    const int l = left.data(kGridRowIdRole).toInt();
    const int r = right.data(kGridRowIdRole).toInt();
    return sortOrder() == Qt::AscendingOrder ? l < r : r < l;
}

// Before a header click sortColumn() is -1, so no column gets the tint.
QVariant CGridFilterProxy::data(const QModelIndex& index, int role) const {
    if (role == Qt::BackgroundRole && index.isValid() && sortColumn() >= 0 &&
        index.column() == sortColumn())
        return QBrush(QColor(238, 243, 250));
    return QSortFilterProxyModel::data(index, role);
}

}  // namespace qv::ui
