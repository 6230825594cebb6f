#pragma once
// Room app/search/: the Search Messages dialog, its result list and its two workers.
// The result list of the search: a report-style list over CSearchResultModel with grid
// lines and whole-row selection. A right click on a row selects it and tells the dialog;
// a click beside the rows tells nothing. A double click on a row asks for its preview.
#include <QTableView>

namespace qv::ui {

class CSearchResultModel;

class CCorvaneSearchListCtrl : public QTableView {
    Q_OBJECT
public:
    explicit CCorvaneSearchListCtrl(QWidget* parent = nullptr);
    // Shows the model with the list's column widths and header images.
    void SetResultModel(CSearchResultModel* model);

signals:
    // row: the row's place in the model; globalPos: where the click was, for a menu.
    void SearchItemRightClick(int row, const QPoint& globalPos);
    void SearchItemDoubleClick(int row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

}  // namespace qv::ui
