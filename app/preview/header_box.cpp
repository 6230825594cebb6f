// Room app/preview/: output pane, log, preview viewer, browser, RTF reader and the preview worker.
#include "app/preview/header_box.h"

#include <QPainter>
#include <algorithm>

namespace qv::ui {

namespace {

// Widths or heights of zero or less draw nothing, so the shrinking border lines of a very small
// rectangle simply vanish.
void Fill(QPainter& dc, int x, int y, int w, int h, QColor c) {
    if (w <= 0 || h <= 0) return;
    dc.fillRect(QRect(x, y, w, h), c);
}

// Integer interpolation that truncates toward zero. For example, a 138, b 106, k 1, d 6 gives 138
// + (-32 * 1) / 6 = 138 - 5 = 133.
int Step(int a, int b, int k, int d) { return a + (b - a) * k / d; }

}  // namespace

QColor StepColour(QColor a, QColor b, int k, int d) {
    // A d of zero returns a unchanged instead of dividing by zero.
    if (d == 0) return a;
    return QColor(Step(a.red(), b.red(), k, d), Step(a.green(), b.green(), k, d),
                  Step(a.blue(), b.blue(), k, d));
}

// With n 6, m is 5: six shaded lines run along the top, five along each other side, and the black
// frame lies 5 pixels in.
void DrawGradientBorder(QPainter& dc, CEdgeRect rect, int n, QColor outer, QColor inner) {
    const int w = rect.Width();
    const int h = rect.Height();
    const int m = n - 1;
    for (int i = 0; i < n; ++i)
        Fill(dc, rect.left + i, rect.top + i, w - i, 1, StepColour(outer, inner, i, n));
    for (int i = 0; i < m; ++i)
        Fill(dc, rect.left + m - i, rect.bottom - m + i, w + m - i, 1,
             StepColour(inner, outer, i, m));
    for (int i = 0; i < m; ++i)
        Fill(dc, rect.left + i, rect.top + i, 1, h - 2 * i, StepColour(outer, inner, i, m));
    for (int i = 0; i < m; ++i)
        Fill(dc, rect.right - m + i, rect.top + m - i, 1, h - 2 * (m - i),
             StepColour(inner, outer, i, m));
    // The black frame, one pixel wide, inside the rectangle moved in by m on each side.
    const CEdgeRect f{rect.left + m, rect.top + m, rect.right - m, rect.bottom - m};
    // The frame is skipped when the rectangle is no larger than twice m in either direction.
    if (f.Width() <= 0 || f.Height() <= 0) return;
    Fill(dc, f.left, f.top, f.Width(), 1, Qt::black);
    Fill(dc, f.left, f.bottom - 1, f.Width(), 1, Qt::black);
    Fill(dc, f.left, f.top, 1, f.Height(), Qt::black);
    Fill(dc, f.right - 1, f.top, 1, f.Height(), Qt::black);
}

// For example, left 6, right 794, text 100 wide gives min(664, 686) = 664. A text 200 wide gives
// 586, so it ends 8 pixels inside the box.
int HeaderDateX(int left, int right, int textWidth) {
    constexpr int kRightMargin = 8;  // clear of the box's shadowed edge
    return std::max(left + 10, std::min(right - 130, right - kRightMargin - textWidth));
}

// The top and left lines stop one pixel short, so the bottom-right colour owns both far corners.
void Draw3dRect(QPainter& dc, CEdgeRect rect, QColor topLeft, QColor bottomRight) {
    const int w = rect.Width();
    const int h = rect.Height();
    Fill(dc, rect.left, rect.top, w - 1, 1, topLeft);
    Fill(dc, rect.left, rect.top, 1, h - 1, topLeft);
    Fill(dc, rect.right - 1, rect.top, 1, h, bottomRight);
    Fill(dc, rect.left, rect.bottom - 1, w, 1, bottomRight);
}

}  // namespace qv::ui
