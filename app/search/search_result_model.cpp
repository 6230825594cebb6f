// Room app/search/: the Search Messages dialog, its result list and its two workers.
#include "app/search/search_result_model.h"

#include "app/browse/grid_model.h"
#include "app/browse/message_class_table.h"
#include "app/browse/pane_icons.h"
#include "reader/messaging/message_summary.h"

namespace qv::ui {
namespace {

// Pixel widths, one per SearchColumn in enum order: the three image columns are narrow, and From
// and Subject are the widest.
constexpr int kWidths[kSearchColumnCount] = {24, 24, 24, 300, 300, 100, 250};
// Header images of the three narrow columns: exclamation mark, page, paper clip.
constexpr int kHeaderImages[kSearchColumnCount] = {1, 0, 2, -1, -1, -1, -1};
// Header titles; the three image columns have empty titles because headerData gives them a header
// image instead.
constexpr const char* kSearchTitles[kSearchColumnCount] = {"", "", "", "From", "Subject", "Date/Time", "Folder"};

}  // namespace

// The cells and datum come from MakeGridRow, so the row's item matches what the grid shows. Each
// image keeps its default (-1, or kSearchTypeImageDefault for the type) unless the summary sets
// it.
CSearchRow MakeSearchRow(const MessageSummary& summary, std::int64_t datum, const QString& folder) {
    CSearchRow row;
    row.item = MakeGridRow(summary, datum);
    // The comparison ignores case, so "high" also gets the high image. Any other value, including
    // an empty one, leaves the importance image at -1.
    if (EqualsNoCase(summary.m_strImportance, u"High"))
        row.importanceImage = kIconImportanceHigh;
    else if (EqualsNoCase(summary.m_strImportance, u"Normal"))
        row.importanceImage = kIconImportanceNormal;
    // The list shows tasks with the plain image: the table's task entry is the grid's own.
    if (auto type = LookupMessageClass(summary.m_strMessageClass); type && type->messageClass != u"IPM.Task")
        row.typeImage = type->icon;
    // Any nonzero flag counts as having attachments.
    if (summary.m_bHasAttachments != 0) row.attachmentImage = kIconAttachment;
    row.strFolder = folder;
    return row;
}

// A column out of range answers 0 instead of reading past kWidths; for example, column 7 gives 0.
int SearchColumnWidth(int column) {
    return column >= 0 && column < kSearchColumnCount ? kWidths[column] : 0;
}

CSearchResultModel::CSearchResultModel(QObject* parent) : QAbstractTableModel(parent) {}

// The table is flat: only the invisible root has rows, and a valid parent gets 0.
int CSearchResultModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : RowCount();
}

int CSearchResultModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kSearchColumnCount;
}

Qt::ItemFlags CSearchResultModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// checkIndex rejects indexes that are out of range or have a valid parent, so the m_rows lookup
// below stays in range.
QVariant CSearchResultModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const CSearchRow& row = m_rows[static_cast<std::size_t>(index.row())];
    // Each column sets either an image or a text and leaves the other at -1 or empty, so one
    // switch on role serves every column.
    int image = -1;
    QString text;
    switch (index.column()) {
        case kSearchColImportance: image = row.importanceImage; break;
        case kSearchColType: image = row.typeImage; break;
        case kSearchColAttachment: image = row.attachmentImage; break;
        case kSearchColFrom: text = row.item.cells[kColFrom].text; break;
        case kSearchColSubject: text = row.item.cells[kColSubject].text; break;
        case kSearchColDateTime: text = row.item.cells[kColDateTime].text; break;
        case kSearchColFolder: text = row.strFolder; break;
        default: break;
    }
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            // An empty text answers an invalid QVariant, so image columns show neither text nor an
            // empty tooltip.
            return text.isEmpty() ? QVariant() : QVariant(text);
        case Qt::DecorationRole:
            return image >= 0 ? QVariant(GridCellIcon(image)) : QVariant();
        case kSearchImageRole:
            // Answers the raw index even when it is -1, so a caller can tell image cells from text
            // cells.
            return image;
        case kSearchDatumRole:
            // The datum is the same for every column of a row.
            return QVariant::fromValue<qint64>(row.item.datum);
        default:
            return {};
    }
}

QVariant CSearchResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kSearchColumnCount) return {};
    switch (role) {
        case Qt::DisplayRole:
            // Each column has either a title or a header image, never both.
            return kHeaderImages[section] >= 0 ? QVariant() : QVariant(QString::fromLatin1(kSearchTitles[section]));
        case Qt::DecorationRole:
            return kHeaderImages[section] >= 0 ? QVariant(GridHeaderIcon(kHeaderImages[section])) : QVariant();
        case kSearchImageRole:
            return kHeaderImages[section];
        default:
            return {};
    }
}

// An empty batch returns early because an insert range needs at least one row. For example, 3 rows
// added to 10 announce rows 10 to 12 to the views.
void CSearchResultModel::AddRows(std::vector<CSearchRow> rows) {
    if (rows.empty()) return;
    const int first = RowCount();
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    m_rows.reserve(m_rows.size() + rows.size());
    for (CSearchRow& row : rows) m_rows.push_back(std::move(row));
    endInsertRows();
}

void CSearchResultModel::RemoveAll() {
    beginResetModel();
    m_rows.clear();
    // Gives back the memory held by a large earlier result.
    m_rows.shrink_to_fit();
    endResetModel();
}

// Bounds-checked, so a row number taken from a click can be passed directly; -1 answers null.
const CSearchRow* CSearchResultModel::Row(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= m_rows.size()) return nullptr;
    return &m_rows[static_cast<std::size_t>(row)];
}

}  // namespace qv::ui
