#pragma once
// Room app/browse/: folder pane, item grid and the folder listing.
// The item grid of the main window's item view: six columns (number with importance
// icon, item type, attachment, From, Subject, Date/Time), a row of filter boxes over
// From, Subject and Date/Time, sorting by a click on a column header. A left click on a
// row asks for its preview, a right click notifies; both carry the row identifier (the
// row's place in the order of appending), so sorting and filtering never change which
// item a click means. Rows come from workers as CGridRow values (MakeGridRow).
#include <QLineEdit>
#include <QPointer>
#include <QTableView>
#include <QWidget>
#include <array>

#include "app/browse/grid_filter_proxy.h"
#include "app/browse/grid_model.h"

namespace qv::ui {

class CMainFrame;

// The table: hands clicks on rows, and moves of the current row by the keyboard, to the
// grid as row identifiers.
class CGridTableView : public QTableView {
    Q_OBJECT
public:
    explicit CGridTableView(QWidget* parent = nullptr) : QTableView(parent) {}

signals:
    void RowClicked(int rowId);
    void RowRightClicked(int rowId);
    void RowMovedByKey(int rowId);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Rows are chosen whole, so Home and End go to the first and the last row.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
};

class CCorvaneGridCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CCorvaneGridCtrl(QWidget* parent = nullptr);
    ~CCorvaneGridCtrl() override;

    // Creates the grid in the frame's item view and sends its clicks to the frame; a
    // changed filter recounts the caption bar's "[shown of rows]" when it shows a count.
    static CCorvaneGridCtrl* Install(CMainFrame& frame);

    // UI thread only. Appending numbers the row the row count plus 1.
    int AddRow(CGridRow row) { return m_model->AddRow(std::move(row)); }
    void AddRows(std::vector<CGridRow> rows) { m_model->AddRows(std::move(rows)); }
    void RemoveAll() { m_model->RemoveAll(); }
    int GetRowCount() const { return m_model->RowCount(); }
    const CGridRow* GetRowById(int id) const { return m_model->RowById(id); }
    std::optional<std::int64_t> GetRowDatum(int id) const { return m_model->DatumById(id); }

    // The rows the filter row lets through, and the identifier of the first of them in
    // the order on screen (-1 when none is shown).
    int ShownRowCount() const { return m_proxy->rowCount(); }
    int FirstShownRowId() const;
    // Makes the row with this identifier the current, selected row, without asking for
    // its preview.
    void SelectRowById(int id);
    // The identifier of the row that stands for this item (node number or Deep hit), -1
    // when the grid holds none; and whether the filter row lets a row through.
    int FindRowIdByDatum(std::int64_t datum) const;
    bool IsRowShown(int id) const;
    // Empties the filter boxes: every row shows again.
    void ClearFilters();

    // The rows as shown (sorted and filtered) as an HTML table, for the report.
    QString ExportToHtml() const { return GridHtmlTable(*m_proxy); }

    CGridModel* Model() const { return m_model; }
    // Rows in the order on screen (sorted and filtered): what an export of the grid shows.
    CGridFilterProxy* Proxy() const { return m_proxy; }
    CGridTableView* View() const { return m_view; }
    QLineEdit* FilterEdit(int column) const;

signals:
    void PreviewItem(int rowId);     // a left click on a row
    void ItemRightClick(int rowId);  // a right click on a row
    void RowMovedByKey(int rowId);   // the keyboard made another row the current one
    void FiltersChanged();           // a filter box's text changed

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PlaceFilterEdits();
    void FitNumberColumn();
    // Date/Time as wide as its text, From a share of the width once, Subject what is left.
    void FitTextColumns();

    CGridModel* m_model;
    CGridFilterProxy* m_proxy;
    CGridTableView* m_view;
    QWidget* m_filterBar;
    std::array<QPointer<QLineEdit>, kGridColumnCount> m_filterEdits{};
    bool m_bFromFitted = false;
};

// The grid of the frame's item view, or null before it is installed.
CCorvaneGridCtrl* ItemGrid(const CMainFrame& frame);

}  // namespace qv::ui
