#pragma once
// Room app/preview/: output pane, log, preview viewer, browser, RTF reader and the preview worker.
// Painting helpers of the preview viewer: the shaded border around the viewer and the sunken
// header box. Rectangles are edge-exclusive (right and bottom lie just outside), as the
// viewer's layout numbers are written.
#include <QColor>

class QPainter;

namespace qv::ui {

struct CEdgeRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const CEdgeRect&) const = default;
};

// Colour k of d steps from a to b, each channel a + (b - a) * k / d truncated toward zero.
QColor StepColour(QColor a, QColor b, int k, int d);

// n shaded lines per side from outer to inner colour, then a black frame n - 1 pixels in.
void DrawGradientBorder(QPainter& dc, CEdgeRect rect, int n, QColor outer, QColor inner);

// Left edge of the date on the header's third line: 130 pixels in from the box's right
// edge, or further left when the text would not end inside the box, never left of the
// recipients' start.
int HeaderDateX(int left, int right, int textWidth);

// A one-pixel raised rectangle: top and left in one colour, bottom and right in the other.
void Draw3dRect(QPainter& dc, CEdgeRect rect, QColor topLeft, QColor bottomRight);

}  // namespace qv::ui
