// Room app/browse/: folder pane, item grid and the folder listing.
#include "app/browse/grid_model.h"

#include <QBrush>
#include <QPixmap>

#include "app/browse/message_class_table.h"
#include "app/browse/pane_icons.h"
#include "reader/messaging/message_summary.h"

namespace qv::ui {
namespace {

// Converts the summary's UTF-16 strings to the QString that the cells hold.
QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }

// Indexed by column number. ColumnTitle and the HTML export read the titles from here, and
// headerData gives them as tooltip and kGridTitleRole even where a column shows only its icon.
constexpr const char* kTitles[kGridColumnCount] = {"S.No.", "Item Type", "Attachment",
                                                   "From", "Subject", "Date/Time"};
// Header icons of the narrow columns (page, exclamation mark, paper clip); -1: title only.
constexpr int kHeaderIcons[kGridColumnCount] = {1, 0, 2, -1, -1, -1};

}  // namespace

// Packs the fourteen digits of the time into one integer in reading order, so numeric order of
// keys is time order: "1234-56-78 T 12:34:56" gives 12345678123456. Ranges such as month 1 to 12
// are not checked.
std::int64_t GridTimeKey(const QString& text) {
    // "YYYY-MM-DD T HH:MM:SS"
    static constexpr int kDigits[] = {0, 1, 2, 3, 5, 6, 8, 9, 13, 14, 16, 17, 19, 20};
    // Text of another length, or with a separator out of place, answers -1. That is below every
    // valid key (those are at least 0), so such rows gather at one end when sorted by time.
    if (text.size() != 21 || text[4] != u'-' || text[7] != u'-' || text.mid(10, 3) != u" T " ||
        text[15] != u':' || text[18] != u':')
        return -1;
    std::int64_t key = 0;
    // Fourteen digits stay far below the int64 limit, so the multiply-and-add cannot overflow.
    for (int i : kDigits) {
        const QChar c = text[i];
        // A non-digit in any digit place also answers -1.
        if (c < u'0' || c > u'9') return -1;
        key = key * 10 + (c.unicode() - u'0');
    }
    return key;
}

// The number cell's text stays empty here; AddRow or AddRows writes it once the row's place is
// known.
CGridRow MakeGridRow(const MessageSummary& summary, std::int64_t datum) {
    CGridRow row;
    row.cells[kColNumber].icon = ImportanceIcon(summary.m_strImportance);
    // An unknown message class leaves the item-type cell as a default CGridRow has it.
    if (auto type = LookupMessageClass(summary.m_strMessageClass)) {
        row.cells[kColItemType].text = QString::fromUtf16(type->typeText.data(),
                                                          static_cast<qsizetype>(type->typeText.size()));
        row.cells[kColItemType].icon = type->icon;
    }
    // Any nonzero value counts as having attachments.
    if (summary.m_bHasAttachments != 0) {
        row.cells[kColAttachment].text = QStringLiteral("Yes");
        row.cells[kColAttachment].icon = kIconAttachment;
    }
    row.datum = datum;
    row.cells[kColFrom].text = Q(summary.m_strFrom);
    row.cells[kColSubject].text = Q(summary.m_strSubject);
    row.cells[kColDateTime].text = Q(summary.m_strDeliveryTime);
    // The sort key comes from the displayed text, so a delivery time in any other format sorts as
    // -1.
    row.timeKey = GridTimeKey(row.cells[kColDateTime].text);
    return row;
}

QString GridHtmlTable(const QAbstractItemModel& rows) {
    // Only the three characters that could start a tag or an entity are replaced.
    auto escape = [](const QString& text) {
        QString out;
        // The output is never shorter than the input, so this is a lower bound.
        out.reserve(text.size());
        for (QChar c : text) {
            if (c == u'<') out += QStringLiteral("&lt;");
            else if (c == u'>') out += QStringLiteral("&gt;");
            else if (c == u'&') out += QStringLiteral("&amp;");
            else out += c;
        }
        return out;
    };
    const int columns = rows.columnCount();
    QString html = QStringLiteral("<TABLE BORDER=1>\r\n<TR>");
    // Titles come from ColumnTitle by column number, not from headerData, so an icon-only column
    // still gets its text title.
    for (int c = 0; c < columns; ++c)
        html += QStringLiteral("<TH>") + escape(CGridModel::ColumnTitle(c)) + QStringLiteral("</TH>");
    html += QStringLiteral("</TR>\r\n");
    for (int r = 0; r < rows.rowCount(); ++r) {
        html += QStringLiteral("<TR>");
        for (int c = 0; c < columns; ++c) {
            // Going through index() lets a proxy passed in give its rows in sorted, filtered
            // order.
            const QString text = rows.index(r, c).data(Qt::DisplayRole).toString();
            // An empty cell gets a non-breaking space so the table cell is not left empty.
            html += QStringLiteral("<TD>") + (text.isEmpty() ? QStringLiteral("&nbsp;") : escape(text)) +
                    QStringLiteral("</TD>");
        }
        html += QStringLiteral("</TR>\r\n");
    }
    html += QStringLiteral("</TABLE>");
    return html;
}

CGridModel::CGridModel(QObject* parent) : QAbstractTableModel(parent) {
    // Registering both types lets a worker thread send single rows and batches through queued
    // signal connections.
    qRegisterMetaType<CGridRow>();
    qRegisterMetaType<std::vector<CGridRow>>();
}

QString CGridModel::ColumnTitle(int column) {
    // An out-of-range column answers an empty string.
    if (column < 0 || column >= kGridColumnCount) return {};
    return QString::fromLatin1(kTitles[column]);
}

int CGridModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has rows, and no row has children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kGridColumnCount;
}

Qt::ItemFlags CGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Rows can be selected but not edited.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QVariant CGridModel::data(const QModelIndex& index, int role) const {
    // The check turns away indexes of another model, with a parent, or out of range, so the vector
    // reads below stay in bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const CGridRow& row = m_rows[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    const CGridCell& cell = row.cells[static_cast<std::size_t>(column)];
    switch (role) {
        case Qt::DisplayRole:
            return cell.text;
        case Qt::ToolTipRole:
            // The narrow columns show little more than their icons.
            return column <= kColAttachment && !cell.text.isEmpty() ? QVariant(cell.text) : QVariant();
        case Qt::DecorationRole:
            // -1 means no icon; an index past the strip gets a null pixmap from GridCellIcon.
            return cell.icon >= 0 ? QVariant(GridCellIcon(cell.icon)) : QVariant();
        case Qt::TextAlignmentRole:
            // Names and subjects read from their start (centred, a cut one showed only its
            // middle); the times, all of one width, stay centred.
            if (column == kColDateTime) return int(Qt::AlignCenter);
            return column >= kColFrom ? QVariant(int(Qt::AlignLeft | Qt::AlignVCenter)) : QVariant();
        case kGridIconRole:
            return cell.icon;
        case kGridRowIdRole:
            // The source row is the identifier because rows here are only appended, never
            // reordered; sorting happens in a proxy, which forwards this role to the source, so
            // the id survives any shown order.
            return index.row();
        case kGridDatumRole:
            return QVariant::fromValue<qint64>(row.datum);
        // Typed keys keep numbers in numeric order: as text "10" sorts before "9", as qint64 9
        // comes before 10.
        case kGridSortRole:
            // Derived from the row as id plus 1, matching the text that Number wrote.
            if (column == kColNumber) return QVariant::fromValue<qint64>(index.row() + 1);
            if (column == kColDateTime) return QVariant::fromValue<qint64>(row.timeKey);
            return cell.text;
        default:
            return {};
    }
}

QVariant CGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Vertical) return {};  // the row header is a plain strip
    // Sections outside the column range answer nothing.
    if (section < 0 || section >= kGridColumnCount) return {};
    // Each kHeaderIcons entry is an index into GridHeaderIcon's strip, or -1.
    const bool iconOnly = kHeaderIcons[section] >= 0;
    switch (role) {
        case Qt::DisplayRole:
            // Icon-only columns drop their text so the narrow header shows just the icon.
            return iconOnly ? QVariant() : QVariant(ColumnTitle(section));
        case Qt::DecorationRole:
            return iconOnly ? QVariant(GridHeaderIcon(kHeaderIcons[section])) : QVariant();
        case Qt::ToolTipRole:
        case kGridTitleRole:
            return ColumnTitle(section);
        case Qt::TextAlignmentRole:
            return int(Qt::AlignCenter);
        default:
            return {};
    }
}

void CGridModel::Number(CGridRow& row, int id) const {
    // Widening to qlonglong keeps id + 1 from overflowing int; id 0 shows as "1".
    row.cells[kColNumber].text = QString::number(static_cast<qlonglong>(id) + 1);
}

int CGridModel::AddRow(CGridRow row) {
    // The identifier is the count before appending, so ids run 0, 1, 2 in the order rows arrive.
    const int id = static_cast<int>(m_rows.size());
    // Numbering comes first so the row is complete when views learn of it.
    Number(row, id);
    // Qt needs beginInsertRows before the vector changes and endInsertRows after it.
    beginInsertRows({}, id, id);
    m_rows.push_back(std::move(row));
    endInsertRows();
    return id;
}

void CGridModel::AddRows(std::vector<CGridRow> rows) {
    // An empty batch returns at once, since an insert range whose last row lies before its first
    // is not allowed.
    if (rows.empty()) return;
    const int first = static_cast<int>(m_rows.size());
    // With 5 rows present and 3 arriving, the announced range is 5 to 7 and the new rows show 6, 7
    // and 8.
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    m_rows.reserve(m_rows.size() + rows.size());
    for (CGridRow& row : rows) {
        // Each row takes the size at its push, so numbers continue from the rows already present.
        Number(row, static_cast<int>(m_rows.size()));
        m_rows.push_back(std::move(row));
    }
    endInsertRows();
}

void CGridModel::RemoveAll() {
    // A reset tells views to drop every index at once; shrink_to_fit then gives back the memory of
    // a long listing.
    beginResetModel();
    m_rows.clear();
    m_rows.shrink_to_fit();
    endResetModel();
}

const CGridRow* CGridModel::RowById(int id) const {
    // The pointer aims into m_rows and holds only until the next append or RemoveAll, either of
    // which may move or free the rows.
    if (id < 0 || static_cast<std::size_t>(id) >= m_rows.size()) return nullptr;
    return &m_rows[static_cast<std::size_t>(id)];
}

// nullopt for an identifier with no row, just as RowById gives null.
std::optional<std::int64_t> CGridModel::DatumById(int id) const {
    if (const CGridRow* row = RowById(id)) return row->datum;
    return std::nullopt;
}

}  // namespace qv::ui
