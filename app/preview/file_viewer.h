#pragma once
// Room app/preview/: output pane, log, preview viewer, browser, RTF reader and the preview worker.
// The preview viewer of the output pane: a painted header box (subject, sender, recipients,
// date, attachment caption) above the attachment list, and below it either the HTML view or
// the rich-text view with the plain-text box or the Name/Value property list beside it.
//
// All operations belong to the UI thread. A worker hands values over with
// QMetaObject::invokeMethod(viewer, "...", Qt::BlockingQueuedConnection, ...), so a paint
// never sees a header text half replaced.
#include <QIcon>
#include <QPlainTextEdit>
#include <QString>
#include <QTextEdit>
#include <QWidget>

#include "app/preview/header_box.h"

class QListWidget;
class QTableWidget;

namespace qv::ui {

class CCorvaneWebBrowser;

// The role of an attachment row's data that holds its number in the item (from 1; 0: none).
inline constexpr int kAttachmentNumberRole = Qt::UserRole + 1;

// Small file icons by name: only the extension decides, the file need not exist.
class CUseShGetFileInfo {
public:
    virtual ~CUseShGetFileInfo() = default;
    static QIcon IconForName(const QString& strName);
};

// The read-only rich-text view. It never loads anything a document refers to (images,
// style sheets), local or remote.
class CRichTextView : public QTextEdit {
    Q_OBJECT
public:
    explicit CRichTextView(QWidget* parent = nullptr);

protected:
    QVariant loadResource(int type, const QUrl& name) override;
};

class CCorvaneStaticViewer : public QWidget {
    Q_OBJECT
public:
    explicit CCorvaneStaticViewer(QWidget* parent = nullptr);

    // Child rectangles for a viewer of cx by cy. They may be empty or inverted when the
    // viewer is small; inverted ones are given zero size. Without the rich edit (an item
    // with no RTF body) the plain edit and the property list take its place too; with the
    // rich edit alone (bRichAlone) it takes the whole width.
    struct Layout {
        CEdgeRect attachments, browser, richEdit, textEdit, properties;
    };
    // cyHeaderExtra: what the header box grows by (the damaged parts' line).
    static Layout ComputeLayout(int cx, int cy, bool bBrowserFullPane, bool bRichEdit = true,
                                bool bRichAlone = false, int cyHeaderExtra = 0);
    static constexpr int kDamagedLineHeight = 20;

    // Empties the viewer for the next item: header texts, attachment rows, property rows and
    // the plain text; shows the (empty) attachment list and hides the property list and both
    // text views. The browser keeps its page but moves below the header.
    Q_INVOKABLE void ResetView();
    // Shows or hides the browser, and the rich edit, plain edit and property list together.
    Q_INVOKABLE void ShowBrowser(bool bShowBrowser, bool bShowOthers);
    // Shows a file path or URL in the browser (remote addresses are not fetched).
    Q_INVOKABLE void NavigateTo(const QString& strUrl);

    Q_INVOKABLE void SetHeaderTexts(const QString& strSubject, const QString& strFrom,
                                    const QString& strTo, const QString& strAttachments,
                                    const QString& strDate);
    // The line below the header's other texts naming the item's damaged parts; the header
    // box grows by a line for it and the views below move down. Empty: no line.
    Q_INVOKABLE void SetDamagedPartsText(const QString& strText);
    Q_INVOKABLE void AddAttachment(const QString& strName);
    // A row for attachment n of the item (from 1), which its actions save or open.
    Q_INVOKABLE void AddAttachment(const QString& strName, int n);
    Q_INVOKABLE void AddProperty(const QString& strName, const QString& strValue);
    Q_INVOKABLE void ClearProperties();
    // Shows an RTF document in the rich edit (HTML or text wrapped in it is unwrapped).
    Q_INVOKABLE void SetRichText(const QByteArray& rtf);
    // Reads an RTF file into the rich edit; a missing file empties it.
    Q_INVOKABLE void LoadRichTextFile(const QString& strPath);
    Q_INVOKABLE void SetPlainText(const QString& strText);
    // Shows the rich edit with either the plain edit or the property list beside it;
    // whichever shows alone takes the whole width.
    Q_INVOKABLE void ShowTextViews(bool bRich, bool bPlain, bool bProperties);
    // Limits the browser to files in this folder (the program's work folder).
    void SetLocalRoot(const QString& strFolder);

    QPlainTextEdit* GetTextEdit() const { return m_editText; }
    QListWidget* AttachmentList() const { return m_listAttachments; }
    QTableWidget* PropertyList() const { return m_listProperties; }
    CRichTextView* RichEdit() const { return m_richEdit; }
    CCorvaneWebBrowser* Browser() const { return m_wndBrowser; }

    QString HeaderSubject() const { return m_strHeaderSubject; }
    QString HeaderFrom() const { return m_strHeaderFrom; }
    QString HeaderTo() const { return m_strHeaderTo; }
    QString HeaderAttachments() const { return m_strHeaderAttachments; }
    QString HeaderDate() const { return m_strHeaderDate; }
    QString HeaderDamagedParts() const { return m_strHeaderDamaged; }
    CEdgeRect HeaderRect() const { return m_rcHeader; }
    bool IsBrowserFullPane() const { return m_bBrowserFullPane; }

    static constexpr int kBorderWidth = 6;
    static QColor BorderOuter() { return QColor(138, 146, 166); }
    static QColor BorderInner() { return QColor(106, 112, 128); }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    void ApplyLayout();

    QString m_strHeaderSubject;
    QString m_strHeaderFrom;
    QString m_strHeaderTo;
    QString m_strHeaderAttachments;
    QString m_strHeaderDate;
    QString m_strHeaderDamaged;
    QFont m_fontBold;
    QFont m_fontNormal;
    CEdgeRect m_rcHeader;
    CCorvaneWebBrowser* m_wndBrowser = nullptr;
    QListWidget* m_listAttachments = nullptr;
    QTableWidget* m_listProperties = nullptr;
    bool m_bBrowserFullPane = true;
    // The text views are shown without the rich edit (no RTF body): the plain edit or
    // the property list takes its place as well.
    bool m_bRichEditOmitted = false;
    bool m_bRichAlone = false;  // the rich edit without a view beside it
    CRichTextView* m_richEdit = nullptr;
    QPlainTextEdit* m_editText = nullptr;
};

}  // namespace qv::ui
