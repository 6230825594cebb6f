#pragma once
// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
// The main window's layout over time. The output pane along the bottom keeps its share of
// the height that it and the item grid divide between them: at first enough for a mail's
// body to be read under the preview's header box, then what the user gives it by dragging
// its edge; a resized window keeps that share instead of leaving the pane a thin strip.
// The window's geometry, the pane sizes and the share are kept between runs.
#include <QObject>

class QDockWidget;
class QMainWindow;

namespace qv::ui {

class CFrameLayout : public QObject {
    Q_OBJECT
public:
    // The output pane's share at first: about half, so that the item grid shows a screen of
    // rows and the preview, under its fixed-height header box, a body of some lines.
    static constexpr double kDefaultOutputShare = 0.55;
    // A dragged edge is taken within these bounds, so neither part can vanish for good.
    static constexpr double kMinOutputShare = 0.15;
    static constexpr double kMaxOutputShare = 0.9;

    CFrameLayout(QMainWindow& frame, QDockWidget& outputDock);

    double OutputShare() const { return m_share; }
    // Reads the kept pane sizes and share (the window's docks must exist).
    void RestoreState();
    // Applies a kept window geometry; false when none was kept.
    bool RestoreGeometry();
    // Keeps the window's geometry, the pane sizes and the share.
    void Save() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Both run after the window's own layout has settled.
    void QueueApply();
    void ApplyShare();
    void TakeShareFromLayout();
    int SharedHeight() const;

    QMainWindow& m_frame;
    QDockWidget& m_dock;
    double m_share = kDefaultOutputShare;
    bool m_bApplyQueued = false;
};

}  // namespace qv::ui
