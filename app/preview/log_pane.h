#pragma once
// Room app/preview/: output pane, log, preview viewer, browser, RTF reader and the preview worker.
// The plainest output pane: a list of log rows, no viewer. Stands in the bottom dock
// until the full output pane is there.
#include <QListWidget>

#include "app/shell/output_pane.h"

namespace qv::ui {

class CLogPane : public QListWidget, public IOutputPane {
    Q_OBJECT
public:
    explicit CLogPane(QWidget* parent = nullptr) : QListWidget(parent) {}
    QWidget* PaneWidget() override { return this; }
    void AppendLogLine(const QString& line) override { addItem(line); }
    int LogRowCount() const override { return count(); }
    QStringList LogLines() const override {
        QStringList lines;
        for (int i = 0; i < count(); ++i) lines << item(i)->text();
        return lines;
    }
    void ShowPreviewFile(const QString&) override {}
    void ActivateTab(int) override {}
};

}  // namespace qv::ui
