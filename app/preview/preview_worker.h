#pragma once
// Room app/preview/: output pane, log, preview viewer, browser, RTF reader and the preview worker.
// The item preview: the whole item is read through the engine on the job's thread, its
// files are written into the work folder (a blank page, the item as a MIME archive for the
// HTML view, the RTF body, a contact picture) and what the viewer shows is gathered into
// one value, CPreviewResult; the viewer is then filled from that value on the UI thread.
// No decoded record leaves the job's thread.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/shell/grid_row.h"
#include "app/preview/item_detail_lists.h"

namespace qv {
class PstClass;
struct MessageRecord;
}

namespace qv::ui {

class CCorvaneStaticViewer;
class CMainFrame;

// The kind of item on preview; the numbers are those the application keeps.
enum class PreviewKind : int { None = 0, Contact = 1, Appointment = 2, Mail = 3, DistList = 4 };

// What the plain edit shows for a carved mail whose body Deep mode cannot read.
inline const QString kBodyOutOfReach = QStringLiteral(
    "The body of this item is kept in blocks that Deep mode cannot reach; scan the file in "
    "Standard or Advanced mode to see it.");

// What the header says, after any damaged parts, of an item whose read a stop cut short:
// what shows is what was read before the stop, not damage of the file.
inline const QString kReadStopped = QStringLiteral("Stopped: the item was read in part.");

// What the plain edit shows, before the reason, for a row whose item cannot be read.
inline const QString kItemUnreadable = QStringLiteral("This item's data could not be read: ");

// The kind by the item type code and the message class (compared exactly). An item whose
// type code is none of the known ones (no class was read) is shown as mail: it gets the
// body files of its own, never the display of the item shown before it.
PreviewKind PreviewKindOf(std::uint32_t nItemType, const QString& strMessageClass);

// What the shown result was read with: its recovery mode, never the settings the dialog
// holds now. Whether record texts are 8-bit the engine itself says (HasAnsiText).
struct CPreviewSource {
    int nRecoveryMode = 1;  // 3: the row datum indexes the carved heaps
    int bEmlPlainTextBody = 0;
};

struct CPreviewResult {
    bool bRead = false;              // a record with an envelope came back
    PreviewKind kind = PreviewKind::None;
    QString strBlankPage;            // the empty page shown first
    QString strSubject, strFrom, strTo, strDate;
    QString strAttachmentsCaption;   // "Attachments: " when the item has attachment records
    QStringList attachmentRows;      // names listed (no empty names, no "rtf-body.rtf")
    QList<int> attachmentNumbers;    // each listed row's attachment in the item, from 1
    bool bHtmlBody = false;
    QString strMhtFile;              // written MIME archive; empty when none was written
    QString strRtfFile;              // written RTF body; empty when none
    QString strPlainBody;
    QString strPicture;              // the saved contact picture; empty when none
    // Deep mode: the mail shows no body because its bodies are kept in subnodes of the
    // carved heap, which Deep mode cannot read; the plain edit says so.
    bool bBodyOutOfReach = false;
    std::optional<DetailRows> details;  // contact, appointment and list rows
    // "Damaged parts: HTML body, attachment \"x.pdf\"" when parts of the item came from
    // damaged blocks; empty for a whole item.
    QString strDamagedParts;
    // A stop cut a long value's read short (an attachment, a body): the item shows in part,
    // and the header and the log say it was stopped.
    bool bStopped = false;
    // For a row whose item could not be read (bRead false): kItemUnreadable and why, which
    // the plain edit shows on the empty page (kReadStopped when a stop cut the read short);
    // empty when the row names no item at all.
    QString strUnreadable;
};

// The viewer's line for the damaged parts of an item ("Damaged parts: " and the parts);
// empty for a whole item.
QString DamagedPartsLine(const qv::MessageRecord& msg);
// The header's line of a result: its damaged parts, then kReadStopped when a stop cut its
// read short; empty for an item read whole.
QString HeaderNoteLine(const CPreviewResult& result);

// Reads the item of the grid row and writes its preview files into strWorkFolder (ending in
// '/'). onBlankPage is told the blank page's path as soon as it exists (before the item's
// own files). Never throws for a bad item: a row whose datum is no index of the result, a
// read that fails or a record without an envelope give bRead false (with the reason for the
// last two), and so does a record with nothing of an item in it (no message class, no
// envelope text, no body), the row of a listing's item without readable data.
CPreviewResult BuildItemPreview(qv::PstClass& engine, const CPreviewSource& source,
                                const CGridRow& row, const QString& strWorkFolder,
                                const std::function<void(const QString&)>& onBlankPage = {});

// Fills the viewer from a result (UI thread). showFile shows a file in the HTML view.
void ApplyItemPreview(CCorvaneStaticViewer& viewer, const CPreviewResult& result,
                      const std::function<void(const QString&)>& showFile);

// The whole preview of one row from a job's thread: files, the blank page and the
// "File Viewer" tab, then the viewer filled on the UI thread; the kind is stored in the
// application, and the log names the item's damaged parts and says a read that a stop cut
// short. A missing row does nothing.
void ShowItemPreview(CMainFrame& frame, qv::PstClass& engine, const CPreviewSource& source,
                     const std::optional<CGridRow>& row);

// "ContactPicture.jpg" in any case of the letters A to Z.
bool IsContactPictureName(const QString& strName);
// A name from the mailbox made safe as one file name: no path separators, no control
// characters or NUL, never "." or ".."; empty when nothing usable is left.
QString CleanFileName(const QString& strName);

}  // namespace qv::ui
