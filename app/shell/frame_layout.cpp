// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
#include "app/shell/frame_layout.h"

#include <QDockWidget>
#include <QEvent>
#include <QMainWindow>
#include <QMetaObject>
#include <QSettings>
#include <algorithm>
#include <cmath>

namespace qv::ui {
namespace {

// Window geometry and dock state are kept as the opaque byte arrays that QMainWindow saves; the
// output share is kept as a plain double.
const QString kGeometryKey = QStringLiteral("Window/Geometry");
const QString kStateKey = QStringLiteral("Window/State");
const QString kShareKey = QStringLiteral("Window/OutputShare");

}  // namespace

// Parented to the frame, so it is deleted with the window. The filter on the frame is what lets
// the share follow Show, Resize and the end of an edge drag.
CFrameLayout::CFrameLayout(QMainWindow& frame, QDockWidget& outputDock)
    : QObject(&frame), m_frame(frame), m_dock(outputDock) {
    m_frame.installEventFilter(this);
}

int CFrameLayout::SharedHeight() const {
    const QWidget* central = m_frame.centralWidget();
    // Zero makes ApplyShare and TakeShareFromLayout do nothing while the pane is hidden or there
    // is no central widget.
    if (!central || !m_dock.isVisible()) return 0;
    return central->height() + m_dock.height();
}

void CFrameLayout::QueueApply() {
    // Several Resize events before the queued call runs give a single ApplyShare. The call is
    // queued so that it reads heights after the window's own layout has handled the resize.
    if (m_bApplyQueued) return;
    m_bApplyQueued = true;
    QMetaObject::invokeMethod(this, [this] { ApplyShare(); }, Qt::QueuedConnection);
}

void CFrameLayout::ApplyShare() {
    m_bApplyQueued = false;
    const int total = SharedHeight();
    if (total <= 0) return;
    // For example, a total of 700 with share 0.55 gives 385. A one-pixel difference from rounding
    // is left alone, so a layout already at its share is not resized again.
    const int wanted = static_cast<int>(std::lround(total * m_share));
    if (std::abs(wanted - m_dock.height()) <= 1) return;
    m_frame.resizeDocks({&m_dock}, {wanted}, Qt::Vertical);
}

void CFrameLayout::TakeShareFromLayout() {
    const int total = SharedHeight();
    if (total <= 0) return;
    // A 200-pixel pane in 1000 gives 0.2; a 50-pixel pane in 1000 gives 0.05, which is raised to
    // 0.15.
    m_share = std::clamp(static_cast<double>(m_dock.height()) / total, kMinOutputShare, kMaxOutputShare);
}

bool CFrameLayout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &m_frame) {
        switch (event->type()) {
            case QEvent::Show:
            case QEvent::Resize:
                QueueApply();
                break;
            // Queued as well, so the dock height read is the one after the drag has been applied.
            case QEvent::MouseButtonRelease:
                // The end of a drag of a pane's edge: the window's separators are its own.
                QMetaObject::invokeMethod(this, [this] { TakeShareFromLayout(); }, Qt::QueuedConnection);
                break;
            default:
                break;
        }
    }
    // The event is never consumed; the frame still handles every one of them.
    return QObject::eventFilter(watched, event);
}

void CFrameLayout::RestoreState() {
    QSettings settings;
    bool ok = false;
    const double share = settings.value(kShareKey).toDouble(&ok);
    // A missing or non-numeric value leaves ok false and keeps the current share. A non-finite
    // value is ignored, and a kept one is bounded like a dragged edge.
    if (ok && std::isfinite(share)) m_share = std::clamp(share, kMinOutputShare, kMaxOutputShare);
    const QByteArray state = settings.value(kStateKey).toByteArray();
    if (!state.isEmpty()) m_frame.restoreState(state);
}

bool CFrameLayout::RestoreGeometry() {
    const QByteArray geometry = QSettings().value(kGeometryKey).toByteArray();
    // False both when nothing was kept and when Qt rejects the stored data.
    return !geometry.isEmpty() && m_frame.restoreGeometry(geometry);
}

void CFrameLayout::Save() const {
    QSettings settings;
    settings.setValue(kGeometryKey, m_frame.saveGeometry());
    settings.setValue(kStateKey, m_frame.saveState());
    settings.setValue(kShareKey, m_share);
}

}  // namespace qv::ui
