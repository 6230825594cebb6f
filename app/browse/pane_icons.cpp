// Room app/browse/: folder pane, item grid and the folder listing.
#include "app/browse/pane_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <vector>

#include "app/browse/folder_tree_builder.h"
#include "app/browse/message_class_table.h"

namespace qv::ui {
namespace {

// The base shape of a 16 by 16 glyph. HookArrow and DownArrow draw nothing in DrawBase, since
// their strip indices are painted by DrawArrow.
enum class Base {
    Envelope, OpenEnvelope, Clipboard, Note, Phone, People, Card, Calendar, Page, Report,
    Mobile, HookArrow, DownArrow, Clip, Flag, Book, Square, PostNote,
};
// A small overlay painted after the base on the same 16 by 16 grid; None paints nothing.
enum class Mark { None, RedTick, BlueTick, RedCross, Envelope, Question, People, Recall, Gears,
                  Seal, Padlock, Pen, Picture, Text, Rss, Clock, Arrow };

// One entry of the cell strip: a base with an optional mark on top.
struct Glyph {
    Base base;
    Mark mark = Mark::None;
    QColor colour = QColor(70, 110, 170);
};

// Shared by ticks, crosses, arrows, the seal and the flag, so red and blue match across icons.
const QColor kRed(200, 40, 40);
const QColor kBlue(40, 90, 200);

void DrawMark(QPainter& p, Mark mark) {
    // Saving here and restoring at the end keeps the pen, brush, font and the Gears rotation from
    // leaking into what the caller paints next, such as in DrawFolder.
    p.save();
    switch (mark) {
        case Mark::None: break;
        case Mark::RedTick:
        case Mark::BlueTick:
            p.setPen(QPen(mark == Mark::RedTick ? kRed : kBlue, 2));
            // The three points make a check mark: a short stroke down to the right, then a longer
            // one up.
            p.drawPolyline(QPolygonF({QPointF(8, 11), QPointF(10.5, 14), QPointF(15, 8)}));
            break;
        case Mark::RedCross:
            p.setPen(QPen(kRed, 2));
            p.drawLine(9, 9, 15, 15);
            p.drawLine(15, 9, 9, 15);
            break;
        case Mark::Envelope:
            p.setPen(QColor(90, 90, 90));
            p.setBrush(QColor(250, 240, 200));
            p.drawRect(8, 10, 7, 5);
            p.drawPolyline(QPolygonF({QPointF(8, 10), QPointF(11.5, 13), QPointF(15, 10)}));
            break;
        case Mark::Question:
            p.setPen(kBlue);
            // A 7-point bold face of the painter's current family keeps the question mark inside
            // its 8 by 9 box.
            p.setFont(QFont(p.font().family(), 7, QFont::Bold));
            p.drawText(QRect(8, 7, 8, 9), Qt::AlignCenter, QStringLiteral("?"));
            break;
        case Mark::People:
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(60, 120, 60));
            p.drawEllipse(8, 9, 3, 3);
            p.drawEllipse(12, 9, 3, 3);
            p.drawRect(7, 12, 9, 3);
            break;
        case Mark::Recall:
            p.setPen(QPen(kBlue, 1.5));
            // drawArc takes sixteenths of a degree. The arc starts at 30° and runs 280°, leaving
            // an 80° gap that reads as a circling arrow.
            p.drawArc(QRectF(8, 8, 7, 7), 30 * 16, 280 * 16);
            break;
        case Mark::Gears:
            p.setPen(QPen(QColor(90, 90, 90), 1.5));
            p.drawEllipse(QPointF(11.5, 11.5), 2.5, 2.5);
            // Each pass draws one tooth above the centre, then rotates the painter 90° about
            // (11.5, 11.5), so four teeth land at quarter turns. The rotations add up, and only
            // restore() undoes them.
            for (int i = 0; i < 4; ++i) {
                p.drawLine(QPointF(11.5, 7.5), QPointF(11.5, 8.5));
                p.translate(11.5, 11.5);
                p.rotate(90);
                p.translate(-11.5, -11.5);
            }
            break;
        case Mark::Seal:
            p.setPen(Qt::NoPen);
            p.setBrush(kRed);
            p.drawEllipse(9, 9, 6, 6);
            break;
        case Mark::Padlock:
            p.setPen(QColor(120, 90, 0));
            p.setBrush(QColor(230, 190, 40));
            p.drawRect(9, 11, 6, 4);
            p.setBrush(Qt::NoBrush);
            // A half ellipse from 0° to 180° forms the shackle above the body.
            p.drawArc(QRectF(10, 8, 4, 6), 0, 180 * 16);
            break;
        case Mark::Pen:
            p.setPen(QPen(QColor(60, 60, 60), 2));
            p.drawLine(9, 15, 15, 9);
            break;
        case Mark::Picture:
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(60, 160, 60));
            p.drawPolygon(QPolygonF({QPointF(6, 10), QPointF(8, 7), QPointF(10, 10)}));
            break;
        case Mark::Text:
            p.setPen(QColor(40, 40, 40));
            p.drawLine(6, 6, 10, 6);
            p.drawLine(6, 8, 10, 8);
            break;
        case Mark::Rss:
            p.setPen(QPen(QColor(240, 130, 20), 1.5));
            // Two quarter arcs of different radius plus a dot form the feed symbol.
            p.drawArc(QRectF(5, 9, 8, 8), 0, 90 * 16);
            p.drawArc(QRectF(3, 7, 12, 12), 0, 90 * 16);
            p.drawPoint(QPointF(6, 14));
            break;
        case Mark::Clock:
            p.setPen(QColor(40, 40, 40));
            p.setBrush(Qt::white);
            p.drawEllipse(9, 9, 6, 6);
            p.drawLine(12, 12, 12, 10);
            break;
        case Mark::Arrow:
            p.setPen(QPen(kBlue, 1.5));
            p.drawLine(8, 12, 14, 12);
            p.drawLine(11, 9, 14, 12);
            p.drawLine(11, 15, 14, 12);
            break;
    }
    p.restore();
}

// Sets its own pen and brush but saves nothing, so a caller that needs its state back wraps the
// call in save/restore, as DrawFolder does.
void DrawBase(QPainter& p, const Glyph& g) {
    const QPen outline(QColor(80, 80, 80));
    switch (g.base) {
        case Base::Envelope:
            p.setPen(outline);
            p.setBrush(QColor(250, 240, 200));
            p.drawRect(1, 4, 14, 9);
            p.drawPolyline(QPolygonF({QPointF(1, 4), QPointF(8, 9.5), QPointF(15, 4)}));
            break;
        case Base::OpenEnvelope:
            p.setPen(outline);
            p.setBrush(QColor(250, 240, 200));
            p.drawRect(1, 7, 14, 8);
            p.setBrush(Qt::white);
            p.drawRect(4, 2, 8, 8);
            p.setBrush(QColor(240, 225, 180));
            p.drawPolygon(QPolygonF({QPointF(1, 7), QPointF(8, 12), QPointF(15, 7), QPointF(15, 15),
                                     QPointF(1, 15)}));
            break;
        case Base::Clipboard:
            p.setPen(outline);
            p.setBrush(QColor(200, 160, 110));
            p.drawRect(2, 2, 11, 13);
            p.setBrush(Qt::white);
            p.drawRect(4, 4, 7, 10);
            p.setBrush(QColor(150, 150, 150));
            p.drawRect(5, 1, 5, 2);
            break;
        case Base::Note:
            p.setPen(QColor(170, 150, 40));
            p.setBrush(QColor(255, 240, 120));
            p.drawRect(2, 2, 12, 12);
            break;
        case Base::Phone:
            p.setPen(outline);
            p.setBrush(QColor(150, 150, 150));
            p.drawRoundedRect(2, 7, 12, 7, 2, 2);
            p.drawRoundedRect(1, 3, 14, 3, 1, 1);
            break;
        case Base::People:
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(70, 120, 190));
            p.drawEllipse(2, 2, 5, 5);
            p.drawEllipse(9, 2, 5, 5);
            p.setBrush(QColor(50, 90, 160));
            p.drawRoundedRect(1, 8, 6, 7, 2, 2);
            p.drawRoundedRect(8, 8, 7, 7, 2, 2);
            break;
        case Base::Card:
            p.setPen(outline);
            p.setBrush(QColor(235, 235, 250));
            p.drawRect(1, 3, 14, 10);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(70, 110, 170));
            p.drawEllipse(3, 5, 4, 4);
            p.drawRect(3, 9, 4, 2);
            p.setPen(outline);
            p.drawLine(9, 6, 13, 6);
            p.drawLine(9, 9, 13, 9);
            break;
        case Base::Calendar:
            p.setPen(outline);
            p.setBrush(Qt::white);
            p.drawRect(1, 2, 14, 13);
            p.setBrush(QColor(200, 60, 50));
            p.drawRect(1, 2, 14, 3);
            p.setPen(QColor(150, 150, 150));
            // Three ruled lines at y = 7, 10 and 13.
            for (int y = 7; y <= 13; y += 3) p.drawLine(3, y, 13, y);
            break;
        case Base::Page:
            p.setPen(outline);
            p.setBrush(Qt::white);
            p.drawPolygon(QPolygonF({QPointF(3, 1), QPointF(10, 1), QPointF(13, 4), QPointF(13, 15),
                                     QPointF(3, 15)}));
            break;
        case Base::Report:
            p.setPen(outline);
            p.setBrush(Qt::white);
            p.drawRect(3, 1, 10, 14);
            p.setPen(QColor(40, 120, 40));
            // Five green lines at y = 4, 6, 8, 10 and 12.
            for (int y = 4; y <= 12; y += 2) p.drawLine(5, y, 11, y);
            break;
        case Base::Mobile:
            p.setPen(outline);
            p.setBrush(QColor(60, 60, 70));
            p.drawRoundedRect(4, 1, 8, 14, 2, 2);
            p.setBrush(QColor(190, 220, 250));
            p.drawRect(5, 3, 6, 8);
            break;
        case Base::HookArrow:
        // Left blank: the only strip entries with these bases (53, 54 and 58) are replaced by
        // DrawArrow output in MakeCellIcons.
        case Base::DownArrow:
            break;
        case Base::Clip: {
            p.setPen(QPen(QColor(90, 90, 100), 1.5));
            p.setBrush(Qt::NoBrush);
            QPainterPath path;
            path.moveTo(6, 12);
            path.lineTo(6, 4);
            // QPainterPath::arcTo takes whole degrees, unlike drawArc. Starting at 180° with a
            // sweep of -180 rounds the top clockwise; the second arc rounds the bottom the same
            // way.
            path.arcTo(6, 1, 5, 5, 180, -180);
            path.lineTo(11, 12);
            path.arcTo(4, 10, 7, 5, 0, -180);
            p.drawPath(path);
            break;
        }
        case Base::Flag:
            p.setPen(outline);
            p.drawLine(3, 1, 3, 15);
            p.setBrush(kRed);
            p.drawRect(3, 2, 10, 6);
            break;
        case Base::Book:
            p.setPen(outline);
            p.setBrush(QColor(60, 150, 70));
            p.drawRect(2, 2, 11, 13);
            break;
        case Base::Square:
            p.setPen(QPen(kRed, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRect(2, 2, 12, 12);
            p.drawLine(2, 14, 14, 2);
            break;
        case Base::PostNote:
            p.setPen(outline);
            p.setBrush(QColor(255, 250, 210));
            p.drawRect(1, 2, 12, 12);
            break;
    }
}

// Builds the importance icons. hooked picks the curved arrow over the straight one, thick a
// 3-pixel pen over 1.5, and round caps soften the line ends.
QPixmap DrawArrow(bool hooked, bool thick, const QColor& colour) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, thick ? 3 : 1.5, Qt::SolidLine, Qt::RoundCap));
    if (hooked) {
        QPainterPath path;
        path.moveTo(12, 3);
        // The curve runs from the upper right, bows to the left and ends at (10, 12), where both
        // head strokes meet.
        path.cubicTo(4, 3, 4, 12, 10, 12);
        p.drawPath(path);
        p.drawLine(QPointF(10, 12), QPointF(7, 9));
        p.drawLine(QPointF(10, 12), QPointF(7, 15));
    } else {
        // The straight arrow points down, with its head at (8, 14).
        p.drawLine(8, 2, 8, 13);
        p.drawLine(8, 14, 4, 9);
        p.drawLine(8, 14, 12, 9);
    }
    return pixmap;
}

// The transparent fill lets the row background show around the shape, and antialiasing smooths the
// fractional coordinates; the mark is painted over the base.
QPixmap DrawGlyph(const Glyph& g) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    DrawBase(p, g);
    DrawMark(p, g.mark);
    return pixmap;
}

// The cell strip, by index; see the message-class table for what each index stands for.
std::vector<QPixmap> MakeCellIcons() {
    using B = Base;
    using M = Mark;
    // Entry i is the icon for index i, so this list must keep its order and its 59 entries in step
    // with kGridIconCount and the message-class table.
    const std::vector<Glyph> glyphs = {
        {B::Clipboard, M::RedTick},      // 0 task
        {B::Clipboard, M::Envelope},     // 1
        {B::Clipboard, M::Envelope},     // 2
        {B::Clipboard, M::RedCross},     // 3
        {B::Clipboard, M::BlueTick},     // 4
        {B::Clipboard, M::Envelope},     // 5
        {B::Clipboard, M::RedTick},      // 6 (unused)
        {B::Note},                       // 7 sticky note
        {B::Phone},                      // 8 journal
        {B::People},                     // 9 distribution list
        {B::Card},                       // 10 contact
        {B::Envelope},                   // 11
        {B::Envelope},                   // 12
        {B::Envelope},                   // 13
        {B::Calendar, M::Question},      // 14
        {B::Calendar, M::BlueTick},      // 15
        {B::Calendar, M::RedCross},      // 16
        {B::Calendar, M::People},        // 17
        {B::Calendar, M::RedCross},      // 18
        {B::Envelope},                   // 19
        {B::Calendar},                   // 20 appointment
        {B::OpenEnvelope},               // 21 (unused)
        {B::Envelope},                   // 22
        {B::Envelope},                   // 23
        {B::OpenEnvelope},               // 24
        {B::Page},                       // 25
        {B::Envelope},                   // 26
        {B::Envelope, M::Recall},        // 27
        {B::Envelope, M::Gears},         // 28
        {B::OpenEnvelope},               // 29
        {B::Envelope, M::Seal},          // 30
        {B::Envelope, M::Padlock},       // 31
        {B::Mobile, M::Picture},         // 32
        {B::Mobile, M::Text},            // 33
        {B::Envelope},                   // 34
        {B::Envelope},                   // 35
        {B::Envelope},                   // 36 (unused)
        {B::OpenEnvelope},               // 37 (unused)
        {B::Envelope},                   // 38 mail
        {B::Envelope, M::Pen},           // 39
        {B::Envelope, M::Padlock},       // 40
        {B::Envelope},                   // 41
        {B::Envelope},                   // 42
        {B::Envelope, M::Recall},        // 43
        {B::Envelope},                   // 44
        {B::Envelope},                   // 45
        {B::Envelope},                   // 46
        {B::PostNote, M::Arrow},         // 47 post
        {B::Report},                     // 48 report
        {B::Page, M::Rss},               // 49
        {B::Square},                     // 50 (unused)
        {B::Envelope},                   // 51 (unused)
        {B::OpenEnvelope},               // 52 (unused)
        {B::HookArrow},                  // 53 importance high
        {B::DownArrow},                  // 54 importance normal
        {B::Flag},                       // 55 (unused)
        {B::Clip},                       // 56 attachment
        {B::Book, M::Clock},             // 57 (unused)
        {B::HookArrow},                  // 58 other importance
    };
    std::vector<QPixmap> icons;
    icons.reserve(glyphs.size());
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        // Three indices are replaced by arrows: high gets a thick red hooked arrow, normal a thick
        // blue down arrow, and other a thin blue hooked one. Their glyph entries only hold the
        // places.
        if (i == kIconImportanceHigh) icons.push_back(DrawArrow(true, true, kRed));
        else if (i == kIconImportanceNormal) icons.push_back(DrawArrow(false, true, kBlue));
        else if (i == kIconImportanceOther) icons.push_back(DrawArrow(true, false, kBlue));
        else icons.push_back(DrawGlyph(glyphs[i]));
    }
    return icons;
}

// A folder with a tab, optionally holding a shrunken base glyph. inner is drawn only when
// withInner is true, and the mark always goes on top.
QPixmap DrawFolder(const QColor& colour, Mark mark, Base inner = Base::Square, bool withInner = false) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(colour.darker(150));
    p.setBrush(colour);
    // The outline rises to a tab from x 1 to 7.5 before the body widens at y 5.
    p.drawPolygon(QPolygonF({QPointF(1, 3), QPointF(6, 3), QPointF(7.5, 5), QPointF(15, 5),
                             QPointF(15, 14), QPointF(1, 14)}));
    if (withInner) {
        p.save();
        // Translating to (6, 6) and scaling by 0.6 maps the 16-unit glyph onto about 6 to 15.6, in
        // the folder's lower right.
        p.translate(6, 6);
        p.scale(0.6, 0.6);
        DrawBase(p, Glyph{inner});
        // Restoring drops the scale, so the mark below is drawn at full size.
        p.restore();
    }
    DrawMark(p, mark);
    return pixmap;
}

// Writes entries 0 to 17, so kFolderImageCount must be at least 18; any entries beyond those stay
// null pixmaps.
std::vector<QPixmap> MakeFolderImages() {
    const QColor folder(235, 200, 90);
    std::vector<QPixmap> images(kFolderImageCount);
    {   // 0: the file itself
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QColor(50, 70, 120));
        p.setBrush(QColor(90, 130, 200));
        p.drawRoundedRect(2, 2, 12, 12, 2, 2);
        p.setBrush(QColor(250, 240, 200));
        p.drawRect(5, 6, 6, 4);
        // Entry 0 is not a folder but a rounded blue square with a light band.
        images[0] = pixmap;
    }
    images[1] = DrawFolder(folder, Mark::None, Base::Calendar, true);   // Calendar
    images[2] = DrawFolder(folder, Mark::Pen);                          // Drafts
    images[3] = DrawFolder(folder, Mark::Envelope);                     // Inbox
    images[4] = DrawFolder(folder, Mark::None, Base::Book, true);       // Journal
    images[5] = DrawFolder(folder, Mark::None, Base::Note, true);       // Notes
    images[6] = DrawFolder(folder, Mark::Arrow);                        // Outbox
    images[7] = DrawFolder(folder, Mark::BlueTick);                     // Sent Items
    images[8] = DrawFolder(folder, Mark::RedTick);                      // Tasks
    images[9] = DrawFolder(folder, Mark::None);
    images[10] = DrawFolder(folder, Mark::None);                        // any other name
    images[11] = DrawFolder(folder, Mark::None, Base::Card, true);      // Contacts
    images[12] = DrawFolder(folder, Mark::None);
    images[13] = DrawFolder(folder, Mark::None);
    images[14] = DrawFolder(folder, Mark::RedCross);                    // Junk E-mail
    // The only entry in a grey folder colour.
    images[15] = DrawFolder(QColor(200, 200, 210), Mark::Question);     // search folders
    images[16] = DrawFolder(folder, Mark::Seal);                        // Deleted Items
    images[17] = DrawFolder(folder, Mark::Rss);                         // RSS Feeds
    return images;
}

// Four 12 by 13 pixmaps. The values in the grid model's kHeaderIcons index this strip: 0 page, 1
// exclamation mark, 2 paper clip, 3 flag.
std::vector<QPixmap> MakeHeaderIcons() {
    std::vector<QPixmap> icons;
    for (int i = 0; i < 4; ++i) {
        QPixmap pixmap(12, 13);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        switch (i) {
            case 0:
                p.setPen(QColor(80, 80, 80));
                p.setBrush(Qt::white);
                p.drawRect(2, 1, 8, 11);
                break;
            case 1:
                p.setPen(QPen(kRed, 2));
                p.drawLine(6, 1, 6, 8);
                p.drawPoint(6, 11);
                break;
            case 2:
                // Scaling by 0.75 and 0.8 shrinks the 16-unit glyph to 12 by 12.8, inside the 12
                // by 13 pixmap.
                p.scale(0.75, 0.8);
                DrawBase(p, Glyph{Base::Clip});
                break;
            default:
                p.scale(0.75, 0.8);
                DrawBase(p, Glyph{Base::Flag});
                break;
        }
        icons.push_back(pixmap);
    }
    return icons;
}

// An index outside the strip gives a null pixmap rather than reading past the vector, so icon -1
// or a stray index shows nothing.
QPixmap Pick(const std::vector<QPixmap>& strip, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= strip.size()) return {};
    return strip[static_cast<std::size_t>(index)];
}

}  // namespace

QPixmap FolderImage(int index) {
    // Built once, on the first call; C++ makes initialising a function-local static thread-safe.
    // Later calls return QPixmap copies, which share their data implicitly.
    static const std::vector<QPixmap> strip = MakeFolderImages();
    return Pick(strip, index);
}

QPixmap GridCellIcon(int index) {
    // The same caching for the cell strip, indexed as the message-class table and the importance
    // and attachment constants give.
    static const std::vector<QPixmap> strip = MakeCellIcons();
    return Pick(strip, index);
}

QPixmap GridHeaderIcon(int index) {
    // The same caching for the header strip that headerData reads.
    static const std::vector<QPixmap> strip = MakeHeaderIcons();
    return Pick(strip, index);
}

}  // namespace qv::ui
