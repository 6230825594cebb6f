#pragma once
// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
// Dialog units of a dialog template (a quarter of the average character width across, an
// eighth of the line height down) in pixels of the dialog's font. Templates were laid out
// for a narrower font than most desktops use; the unit across grows until every text fits
// the width the template gives it, so the layout keeps its proportions.
#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QString>

namespace qv::ui {

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font) : m_metrics(font) {
        m_x = m_metrics.averageCharWidth() / 4.0;
        m_y = m_metrics.height() / 8.0;
    }
    // Widens the unit so that text (plus extra pixels of decoration) fits dlu units.
    void Fit(const QString& text, int dlu, int extra) { Fit(m_metrics, text, dlu, extra); }
    // The same for a text drawn in another font than the dialog's.
    void Fit(const QFontMetrics& metrics, const QString& text, int dlu, int extra) {
        const double need = (metrics.horizontalAdvance(text) + extra + 2.0) / dlu;
        if (need > m_x) m_x = need;
    }
    QRect Rect(int x, int y, int w, int h) const { return {X(x), Y(y), X(w), Y(h)}; }
    int X(int dlu) const { return static_cast<int>(dlu * m_x + 0.5); }
    int Y(int dlu) const { return static_cast<int>(dlu * m_y + 0.5); }

private:
    QFontMetrics m_metrics;
    double m_x = 1.5, m_y = 1.625;
};

}  // namespace qv::ui
