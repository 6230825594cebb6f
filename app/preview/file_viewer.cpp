// Room app/preview/: output pane, log, preview viewer, browser, RTF reader and the preview worker.
#include "app/preview/file_viewer.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QListWidget>
#include <QMimeDatabase>
#include <QPainter>
#include <QTableWidget>
#include <algorithm>

#include "items/rtf/rtf_reader.h"
#include "app/preview/web_browser.h"
#include "platform/text.h"

namespace qv::ui {

namespace {

// A decompressed RTF body larger than this is not a mail body; show its beginning.
constexpr qint64 kMaxRtfBytes = 64 * 1024 * 1024;

// Turns an edge-exclusive layout rectangle into a QRect, clamping a negative width or height to
// zero so an inverted rectangle becomes an empty widget. For example, in a viewer 110 pixels wide
// the attachment rectangle {120, 75, 100, 115} gets width 0 instead of -20.
QRect ToQRect(const CEdgeRect& r) {
    return QRect(r.left, r.top, std::max(0, r.Width()), std::max(0, r.Height()));
}

}  // namespace

// QMimeDatabase matches by extension only, so the file is never read. The icon falls back in
// order: the theme icon of the MIME type, then its generic icon, then the provider's plain file
// icon.
QIcon CUseShGetFileInfo::IconForName(const QString& strName) {
    const QFileIconProvider provider;
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(strName, QMimeDatabase::MatchExtension);
    const QIcon fallback = provider.icon(QFileIconProvider::File);
    return QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName(), fallback));
}

// Nothing can be edited here, long lines wrap at the view's width, and right clicks open no menu.
CRichTextView::CRichTextView(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setContextMenuPolicy(Qt::NoContextMenu);
}

// Every resource request gets an empty QVariant, so no image or style sheet named by a shown HTML
// or RTF document is ever fetched, local or remote.
QVariant CRichTextView::loadResource(int, const QUrl&) { return {}; }

CCorvaneStaticViewer::CCorvaneStaticViewer(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Preview"));
    setContextMenuPolicy(Qt::PreventContextMenu);
    // Both header fonts come from the message-box font; paintEvent draws the subject and sender in
    // bold and the other lines in normal weight.
    m_fontNormal = QApplication::font("QMessageBox");
    m_fontNormal.setWeight(QFont::Normal);
    m_fontBold = m_fontNormal;
    m_fontBold.setWeight(QFont::Bold);

    // The browser is made first so that the text views, when shown, lie above it.
    m_wndBrowser = new CCorvaneWebBrowser(this);

    // The attachment list fills columns top to bottom and re-flows them on resize.
    // PreventContextMenu keeps its right clicks from reaching the viewer's contextMenuEvent.
    m_listAttachments = new QListWidget(this);
    m_listAttachments->setViewMode(QListView::ListMode);
    m_listAttachments->setFlow(QListView::TopToBottom);
    m_listAttachments->setWrapping(true);
    m_listAttachments->setResizeMode(QListView::Adjust);
    m_listAttachments->setIconSize(QSize(16, 16));
    m_listAttachments->setContextMenuPolicy(Qt::PreventContextMenu);

    // A two-column, read-only table that selects whole rows singly. It starts hidden until
    // ShowBrowser or ShowTextViews shows it.
    m_listProperties = new QTableWidget(0, 2, this);
    m_listProperties->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value")});
    m_listProperties->setColumnWidth(0, 200);
    m_listProperties->setColumnWidth(1, 200);
    m_listProperties->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_listProperties->verticalHeader()->hide();
    m_listProperties->setShowGrid(true);
    m_listProperties->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listProperties->setSelectionMode(QAbstractItemView::SingleSelection);
    m_listProperties->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listProperties->setContextMenuPolicy(Qt::PreventContextMenu);
    m_listProperties->hide();

    m_richEdit = new CRichTextView(this);
    m_richEdit->hide();

    m_editText = new QPlainTextEdit(this);
    // A plain body's paragraphs are single long lines: wrapped at the edit's width they
    // read without scrolling sideways.
    m_editText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_editText->setContextMenuPolicy(Qt::PreventContextMenu);
    m_editText->hide();

    // At start only the browser is visible, and it spans the whole pane inside the 10-pixel margin
    // until ResetView moves it below the header.
    m_listAttachments->hide();
    m_bBrowserFullPane = true;
    ApplyLayout();
}

// Worked example for cx 800, cy 600, not full pane, with the rich edit beside another view and no
// damaged line: top is 125, the browser is {10, 125, 790, 580}, the rich edit is {10, 125, 500,
// 590}, and the plain edit and property list are {500, 125, 790, 590}. A damaged line makes top
// 145; the attachment list keeps {120, 75, 790, 115}.
CCorvaneStaticViewer::Layout CCorvaneStaticViewer::ComputeLayout(int cx, int cy,
                                                                 bool bBrowserFullPane,
                                                                 bool bRichEdit, bool bRichAlone,
                                                                 int cyHeaderExtra) {
    Layout l;
    l.attachments = {120, 75, cx - 10, 115};
    const int top = 125 + cyHeaderExtra;
    l.browser = bBrowserFullPane ? CEdgeRect{10, 10, cx - 10, cy - 10}
                                 : CEdgeRect{10, top, cx - 10, cy - 20};
    // Beside another view the rich edit keeps its fixed right edge even in a narrow viewer.
    l.richEdit = {10, top, bRichAlone ? cx - 10 : 500, cy - 10};
    // The plain edit and property list start at 500, beside the rich edit, unless the rich edit is
    // omitted; then they start at 10.
    const int left = bRichEdit ? 500 : 10;
    l.textEdit = {left, top, cx - 10, cy - 10};
    l.properties = {left, top, cx - 10, cy - 10};
    return l;
}

// ApplyLayout runs after every visibility change and on each resize. A non-empty damaged-parts
// text pushes the views down by kDamagedLineHeight (20 pixels).
void CCorvaneStaticViewer::ApplyLayout() {
    const Layout l = ComputeLayout(width(), height(), m_bBrowserFullPane, !m_bRichEditOmitted, m_bRichAlone,
                                   m_strHeaderDamaged.isEmpty() ? 0 : kDamagedLineHeight);
    m_listAttachments->setGeometry(ToQRect(l.attachments));
    m_wndBrowser->setGeometry(ToQRect(l.browser));
    m_richEdit->setGeometry(ToQRect(l.richEdit));
    m_editText->setGeometry(ToQRect(l.textEdit));
    m_listProperties->setGeometry(ToQRect(l.properties));
    m_wndBrowser->update();
}

void CCorvaneStaticViewer::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    ApplyLayout();
}

// The event is accepted and nothing is shown, so a right click on the viewer's own surface opens
// no menu and is not passed to the parent.
void CCorvaneStaticViewer::contextMenuEvent(QContextMenuEvent* e) { e->accept(); }

// ResetView clears m_bBrowserFullPane, so from the first item on the browser sits below the header
// box instead of over it.
void CCorvaneStaticViewer::ResetView() {
    m_bBrowserFullPane = false;
    m_strHeaderFrom.clear();
    m_strHeaderTo.clear();
    m_strHeaderSubject.clear();
    m_strHeaderDate.clear();
    m_strHeaderAttachments.clear();
    m_strHeaderDamaged.clear();
    m_listAttachments->show();
    m_listAttachments->clear();
    m_listProperties->setRowCount(0);
    m_editText->setPlainText(QString());
    m_listProperties->hide();
    m_richEdit->hide();
    m_editText->hide();
    m_bRichEditOmitted = false;
    m_bRichAlone = false;
    // Move the browser below the header now: left for the next resize, the first preview's
    // header would stay hidden under it.
    ApplyLayout();
    update();
}

// ShowBrowser resets both layout flags, so visible text views return to the split layout: the rich
// edit from 10 to 500 and the others from 500.
void CCorvaneStaticViewer::ShowBrowser(bool bShowBrowser, bool bShowOthers) {
    m_wndBrowser->setVisible(bShowBrowser);
    m_editText->setVisible(bShowOthers);
    m_richEdit->setVisible(bShowOthers);
    m_listProperties->setVisible(bShowOthers);
    m_bRichEditOmitted = false;
    m_bRichAlone = false;
    ApplyLayout();
}

// The flags follow from the three switches. (false, true, false) omits the rich edit, so the plain
// edit starts at x 10. (true, false, false) makes the rich edit alone, spanning to cx - 10. (true,
// true, false) splits the width at 500. All false sets neither flag.
void CCorvaneStaticViewer::ShowTextViews(bool bRich, bool bPlain, bool bProperties) {
    m_richEdit->setVisible(bRich);
    m_editText->setVisible(bPlain);
    m_listProperties->setVisible(bProperties);
    m_bRichEditOmitted = !bRich && (bPlain || bProperties);
    m_bRichAlone = bRich && !bPlain && !bProperties;
    ApplyLayout();
}

void CCorvaneStaticViewer::NavigateTo(const QString& strUrl) { m_wndBrowser->Navigate(strUrl); }

void CCorvaneStaticViewer::SetLocalRoot(const QString& strFolder) {
    m_wndBrowser->SetLocalRoot(strFolder);
}

void CCorvaneStaticViewer::SetHeaderTexts(const QString& strSubject, const QString& strFrom,
                                          const QString& strTo, const QString& strAttachments,
                                          const QString& strDate) {
    m_strHeaderSubject = strSubject;
    m_strHeaderFrom = strFrom;
    m_strHeaderTo = strTo;
    m_strHeaderAttachments = strAttachments;
    m_strHeaderDate = strDate;
    update();
}

// Returning early on an unchanged text skips a relayout and repaint. Switching between empty and
// non-empty moves every view below the header by 20 pixels, which is why ApplyLayout is needed.
void CCorvaneStaticViewer::SetDamagedPartsText(const QString& strText) {
    if (strText == m_strHeaderDamaged) return;
    m_strHeaderDamaged = strText;
    ApplyLayout();
    update();
}

// Number 0 marks a row with no attachment number in the item.
void CCorvaneStaticViewer::AddAttachment(const QString& strName) { AddAttachment(strName, 0); }

// The number is stored under kAttachmentNumberRole, so code holding only the row can find the
// attachment in the item.
void CCorvaneStaticViewer::AddAttachment(const QString& strName, int n) {
    auto* row = new QListWidgetItem(CUseShGetFileInfo::IconForName(strName), strName);
    row->setData(kAttachmentNumberRole, n);
    m_listAttachments->addItem(row);
}

// Each property is appended as a new last row. Tooltips carry the full texts, which the 200-pixel
// columns may cut off.
void CCorvaneStaticViewer::AddProperty(const QString& strName, const QString& strValue) {
    const int row = m_listProperties->rowCount();
    m_listProperties->insertRow(row);
    auto* name = new QTableWidgetItem(strName);
    auto* value = new QTableWidgetItem(strValue);
    name->setToolTip(strName);
    value->setToolTip(strValue);
    m_listProperties->setItem(row, 0, name);
    m_listProperties->setItem(row, 1, value);
}

void CCorvaneStaticViewer::ClearProperties() { m_listProperties->setRowCount(0); }

// ReadRtf decodes the bytes with the system ANSI code page. Content of the HTML kind is rendered
// as HTML; any other kind is shown as plain text.
void CCorvaneStaticViewer::SetRichText(const QByteArray& rtf) {
    const qv::rtf::RtfDisplay d = qv::rtf::ReadRtf(
        std::string_view(rtf.constData(), static_cast<std::size_t>(rtf.size())),
        qv::text::AnsiCodePage());
    const QString content = QString::fromStdU16String(d.strContent);
    if (d.kind == qv::rtf::RtfKind::Html)
        m_richEdit->setHtml(content);
    else
        m_richEdit->setPlainText(content);
}

// At most kMaxRtfBytes (64 MiB) are read, so a larger file shows only its beginning. An empty path
// or a file that fails to open clears the rich edit.
void CCorvaneStaticViewer::LoadRichTextFile(const QString& strPath) {
    QFile f(strPath);
    if (strPath.isEmpty() || !f.open(QIODevice::ReadOnly)) {
        m_richEdit->setPlainText(QString());
        return;
    }
    SetRichText(f.read(kMaxRtfBytes));
}

void CCorvaneStaticViewer::SetPlainText(const QString& strText) { m_editText->setPlainText(strText); }

// The header texts are drawn clipped to the header box, so long texts stop at its edge. The y
// offsets are text tops, turned into baselines by adding the font ascent. The date shares the
// recipients' line at t + 45.
void CCorvaneStaticViewer::paintEvent(QPaintEvent*) {
    QPainter dc(this);
    const QColor window = palette().color(QPalette::Base);
    dc.fillRect(rect(), window);

    // The header box is 110 pixels high, or 130 with a damaged-parts line. m_rcHeader is refreshed
    // here, so HeaderRect() reports the last painted box.
    m_rcHeader = CEdgeRect{6, 6, width() - 6, 6 + 110 + (m_strHeaderDamaged.isEmpty() ? 0 : kDamagedLineHeight)};
    dc.fillRect(ToQRect(m_rcHeader), window);
    Draw3dRect(dc, m_rcHeader, palette().color(QPalette::Light), palette().color(QPalette::Dark));

    const int l = m_rcHeader.left, t = m_rcHeader.top, r = m_rcHeader.right;
    dc.save();
    dc.setClipRect(ToQRect(m_rcHeader));
    dc.setPen(palette().color(QPalette::Text));
    auto draw = [&](const QFont& font, int x, int y, const QString& s) {
        if (s.isEmpty()) return;
        dc.setFont(font);
        dc.drawText(QPoint(x, y + QFontMetrics(font).ascent()), s);  // y is the text's top
    };
    draw(m_fontBold, l + 9, t + 4, m_strHeaderSubject);
    draw(m_fontBold, l + 9, t + 23, m_strHeaderFrom);
    draw(m_fontNormal, l + 10, t + 45, m_strHeaderTo);
    draw(m_fontNormal, l + 10, t + 72, m_strHeaderAttachments);
    // HeaderDateX keeps the date near the right edge but never left of the recipients' start at l
    // + 10.
    draw(m_fontNormal, HeaderDateX(l, r, QFontMetrics(m_fontNormal).horizontalAdvance(m_strHeaderDate)),
         t + 45, m_strHeaderDate);
    // Below the attachment list, across the box.
    draw(m_fontNormal, l + 10, t + 112, m_strHeaderDamaged);
    dc.restore();

    // The 6-pixel shaded border is painted last, around the whole widget; the children begin 10
    // pixels in, clear of it.
    DrawGradientBorder(dc, CEdgeRect{0, 0, width(), height()}, kBorderWidth, BorderOuter(),
                       BorderInner());
}

}  // namespace qv::ui
