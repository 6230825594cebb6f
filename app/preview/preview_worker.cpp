// Room app/preview/: output pane, log, preview viewer, browser, RTF reader and the preview worker.
#include "app/preview/preview_worker.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QMetaObject>
#include <QTableWidget>
#include <QThread>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "app/preview/attachment_actions.h"
#include "app/preview/file_viewer.h"
#include "app/shell/halberd_app.h"
#include "app/shell/main_frame.h"
#include "app/preview/output_wnd.h"
#include "app/preview/preview_files.h"
#include "items/damaged_parts.h"
#include "items/message_record.h"
#include "platform/file.h"
#include "platform/text.h"
#include "reader/PstClass.h"
#include "reader/messaging/item_readable.h"
#include "reader/messaging/message_ptr.h"

namespace qv::ui {
namespace {

using qv::MessagePtr;

// Attachment lists come from the decoder and end; the bound only keeps a damaged record
// from costing more than a preview is worth.
constexpr int kMaxAttachmentRecords = 100000;

QString QFromU16(const std::u16string& s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

// The plain body as the text box shows it: up to its first zero character, never past
// the byte count the record gives (of which the low 32 bits count).
QString PlainBodyText(const MessageEnvelope& env, RecordTextForm form) {
    if (!env.pPlainBody) return {};
    const auto cb = static_cast<std::size_t>(static_cast<std::uint32_t>(env.llPlainBodySize));
    if (form == RecordTextForm::Ansi) {
        const char* p = reinterpret_cast<const char*>(env.pPlainBody);
        return QFromU16(text::FromAnsi(std::string_view(p, ::strnlen(p, cb))));
    }
    return QFromU16(text::FromUtf16Le(env.pPlainBody, cb, true));
}

// The RTF body decompressed into path; false when there is none or it cannot be written.
bool WriteRtfFile(const MessageEnvelope& env, const QString& strPath) {
    if (strPath.isEmpty() || !env.pRtfCompressed || env.llRtfCompressedSize == 0) return false;
    std::size_t cbText = 0;
    std::unique_ptr<char, decltype(&std::free)> rtf(
        qv::PstClass::DecompressRtf(env.pRtfCompressed, static_cast<std::size_t>(env.llRtfCompressedSize),
                                    &cbText),
        &std::free);
    if (!rtf) return false;
    // The text as decompressed: a stream cut short keeps the braces that close its groups.
    return preview::WriteNewFile(strPath, QByteArray(rtf.get(), static_cast<qsizetype>(cbText)));
}

// A new folder of our own in the work folder, for a file that keeps its mailbox name.
QString MakeUniqueFolder(const QString& strWorkFolder) {
    QString base = strWorkFolder;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    if (base.isEmpty()) return {};
    QByteArray tmpl = QFile::encodeName(base) + "/TmpXXXXXX";
    if (!::mkdtemp(tmpl.data())) return {};
    return QFile::decodeName(tmpl);
}

// Why the item of a row could not be read, in the plain edit's words. Told by one lookup
// of the node's data block in the engine's index (Standard and Advanced results): a block
// no index holds any more is the data of a deleted item gone; one that is held but gives
// no item was overwritten or is damaged. A carved heap was readable when it was found.
QString UnreadableText(qv::PstClass& engine, bool bDeep, std::uint64_t nid) {
    if (bDeep) return kItemUnreadable + QStringLiteral("its heap in the file is damaged.");
    bool bIndexed = true;
    try {
        BlockRecord* block = engine.FindDataBlock(nid);
        bIndexed = block != nullptr;
        std::free(block);
    } catch (const FileError&) {
    } catch (const std::bad_alloc&) {
    }
    return kItemUnreadable +
           (bIndexed ? QStringLiteral("the block that holds it was overwritten or is damaged.")
                     : QStringLiteral("no block of the file holds it any more (a deleted item whose data is gone)."));
}

}  // namespace

PreviewKind PreviewKindOf(std::uint32_t nItemType, const QString& strMessageClass) {
    switch (nItemType) {
        case ITEM_TYPE_CONTACT: return PreviewKind::Contact;
        case ITEM_TYPE_APPOINTMENT: return PreviewKind::Appointment;
        case ITEM_TYPE_OTHER:
            if (strMessageClass == QLatin1String("IPM.DistList")) return PreviewKind::DistList;
            return PreviewKind::Mail;
        default: return PreviewKind::Mail;
    }
}

bool IsContactPictureName(const QString& strName) {
    static const QLatin1String kName("contactpicture.jpg");
    if (strName.size() != kName.size()) return false;
    for (qsizetype i = 0; i < strName.size(); ++i) {
        char16_t c = strName.at(i).unicode();
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + (u'a' - u'A'));
        if (c != static_cast<char16_t>(kName.at(i).unicode())) return false;
    }
    return true;
}

QString CleanFileName(const QString& strName) {
    QString out;
    out.reserve(strName.size());
    for (QChar c : strName) {
        const char16_t u = c.unicode();
        if (u == u'/' || u == u'\\' || u < 0x20 || u == 0x7F) out += QLatin1Char('_');
        else out += c;
    }
    if (out == QLatin1String(".") || out == QLatin1String("..")) return {};
    // One name of a file system holds at most 255 bytes.
    while (QFile::encodeName(out).size() > 255) out.chop(1);
    return out;
}

CPreviewResult BuildItemPreview(qv::PstClass& engine, const CPreviewSource& source,
                                const CGridRow& row, const QString& strWorkFolder,
                                const std::function<void(const QString&)>& onBlankPage) {
    CPreviewResult r;
    const bool bDeep = source.nRecoveryMode == 3;
    const RecordTextForm form = engine.HasAnsiText() ? RecordTextForm::Ansi : RecordTextForm::Utf16;

    // The row datum indexes the list that this result was made with; it is checked
    // against that list, so a row of one mode can never read an entry of the other.
    MessagePtr msg(nullptr, FreeMessageFn{&engine});
    std::uint64_t nid = 0;
    std::optional<DeepScanHit> carved;
    // A stop during a long value's read (the item, or its attachments while its files are
    // written) cuts the value short without naming damage: the result says it instead.
    const StoppedReadWatch stopped(engine);
    try {
        if (row.datum >= 0) {
            const auto index = static_cast<std::uint64_t>(row.datum);
            if (bDeep) {
                if (index < engine.m_vecCarvedHeaps.size()) {
                    carved = engine.m_vecCarvedHeaps[index];
                    msg.reset(engine.ReadMessageAt(carved->ib, carved->cb));
                }
            } else if (index < engine.m_vecNodes.size()) {
                nid = engine.m_vecNodes[index].nid;
                msg.reset(engine.ReadMessageWithEntryId(nid));
            }
        }
    } catch (const FileError&) {
        msg.reset();
    } catch (const std::bad_alloc&) {
        msg.reset();
    }

    // Every preview, a failed one too, starts from an empty page in the viewer.
    r.strBlankPage = preview::CreateBlankPreviewPage(strWorkFolder);
    if (onBlankPage) onBlankPage(r.strBlankPage);
    // The one rule of the listing's count and the save: an item of which nothing but its
    // class reads is not shown as one.
    bool bReadable = false;
    try {
        bReadable = msg && qv::HasReadableData(engine, *msg, nid);
        // What reads of it is shown under an empty header where none was read.
        if (bReadable && !msg->pEnvelope) msg->pEnvelope = NewRecord<MessageEnvelope>();
    } catch (const std::bad_alloc&) {
        bReadable = false;
    }
    if (!bReadable) {
        // A row of this result whose item cannot be read says why its pane is empty; one
        // whose read a stop cut short says that, not damage.
        r.bStopped = stopped.Seen();
        if (r.bStopped) r.strUnreadable = kReadStopped;
        else if (carved || nid != 0) r.strUnreadable = UnreadableText(engine, bDeep, nid);
        return r;
    }
    r.bRead = true;
    // The item's 8-bit texts in its own code page, for every text this preview shows.
    const qv::text::ItemCodePageScope codePage(msg->nTextCodePage);
    const MessageEnvelope& env = *msg->pEnvelope;
    const QString strClass = RecordString(msg->pMessageClass, form);
    r.kind = PreviewKindOf(msg->nItemType, strClass);

    // Header and attachment names first: they need no file and show even when writing fails.
    r.strTo = RecordString(env.pDisplayTo, form);
    r.strFrom = row.cells[kColFrom].text;
    r.strSubject = row.cells[kColSubject].text;
    r.strDate = row.cells[kColDateTime].text;
    QStringList names;
    int nRecords = 0;
    for (const AttachmentRecord* a = msg->pAttachments; a && nRecords < kMaxAttachmentRecords;
         a = a->pNext, ++nRecords) {
        // Attachment texts are UTF-16 in records of either file type.
        QString name = RecordString(a->pLongFileName, RecordTextForm::Utf16);
        if (name.isEmpty()) name = RecordString(a->pFileName, RecordTextForm::Utf16);
        names << name;
    }
    if (!names.isEmpty()) r.strAttachmentsCaption = QStringLiteral("Attachments: ");
    for (int n = 0; n < names.size(); ++n) {
        const QString& name = names[n];
        if (!name.isEmpty() && name.compare(QLatin1String("rtf-body.rtf"), Qt::CaseInsensitive) != 0) {
            r.attachmentRows << name;
            r.attachmentNumbers << n + 1;
        }
    }

    const QString stem = preview::ReservePreviewStem(strWorkFolder);
    const QString strMht = stem.isEmpty() ? QString() : stem + QStringLiteral(".mht");
    const QString strRtf = stem.isEmpty() ? QString() : stem + QStringLiteral(".rtf");
    try {
        engine.m_pathWorkFolder = std::filesystem::path(QFile::encodeName(strWorkFolder).toStdString());
        engine.m_bEmlPlainTextBody = source.bEmlPlainTextBody;
        switch (r.kind) {
            case PreviewKind::Mail:
            case PreviewKind::None:
                // A body counts when it has bytes: a carved heap gives the bodies it keeps
                // in subnodes without their text, and the one it holds itself is shown.
                r.bHtmlBody = env.pHtmlBody != nullptr && env.llHtmlBodySize > 0;
                if (!strMht.isEmpty()) {
                    const std::filesystem::path mhtPath(QFile::encodeName(strMht).toStdString());
                    engine.SaveAsEml(msg.get(), mhtPath, nid, 0, strWorkFolder.toStdU16String());
                    if (QFile::exists(strMht)) r.strMhtFile = strMht;
                }
                r.strPlainBody = PlainBodyText(env, form);
                if (WriteRtfFile(env, strRtf)) r.strRtfFile = strRtf;
                if (carved && !r.bHtmlBody && r.strPlainBody.isEmpty() && r.strRtfFile.isEmpty())
                    r.bBodyOutOfReach = engine.CarvedBodyInSubnode(carved->ib, carved->cb);
                break;
            case PreviewKind::Contact:
            case PreviewKind::Appointment:
                if (WriteRtfFile(env, strRtf)) r.strRtfFile = strRtf;
                break;
            case PreviewKind::DistList:
                break;
        }

        if (r.kind == PreviewKind::Contact || r.kind == PreviewKind::Appointment ||
            r.kind == PreviewKind::DistList) {
            // Only the first contact picture is saved, under its own name in a folder of its
            // own, so that it can never meet another file of that name.
            for (int n = 0; n < names.size(); ++n) {
                if (!IsContactPictureName(names[n])) continue;
                const QString folder = MakeUniqueFolder(strWorkFolder);
                const QString name = CleanFileName(names[n]);
                if (!folder.isEmpty() && !name.isEmpty()) {
                    const QString path = folder + QLatin1Char('/') + name;
                    const std::filesystem::path saved = engine.SaveAttachment(
                        msg.get(), std::filesystem::path(QFile::encodeName(path).toStdString()), n + 1,
                        bDeep ? 0 : nid);
                    const QString savedPath = QFile::decodeName(QByteArray::fromStdString(saved.string()));
                    if (!saved.empty() && QFile::exists(savedPath)) r.strPicture = savedPath;
                }
                break;
            }
            if (r.kind == PreviewKind::Contact && msg->pContact)
                r.details = ContactDetailRows(msg.get(), form);
            else if (r.kind == PreviewKind::Appointment)
                r.details = CalendarDetailRows(msg.get(), form);
            else if (r.kind == PreviewKind::DistList)
                r.details = DistListMemberRows(msg.get());
        }
    } catch (const FileError&) {
        // A file that could not be written whole: what was gathered so far is shown.
    } catch (const std::bad_alloc&) {
    }
    // Taken once the files are written: attachment data is read (and checked) while the
    // item is written.
    r.strDamagedParts = DamagedPartsLine(*msg);
    r.bStopped = stopped.Seen();
    return r;
}

QString HeaderNoteLine(const CPreviewResult& r) {
    if (!r.bStopped) return r.strDamagedParts;
    return r.strDamagedParts.isEmpty() ? kReadStopped : r.strDamagedParts + QStringLiteral("  ") + kReadStopped;
}

QString DamagedPartsLine(const qv::MessageRecord& msg) {
    if (!HasDamagedParts(msg)) return {};
    return QStringLiteral("Damaged parts: ") + QString::fromStdString(DamagedPartsText(msg));
}

void ApplyItemPreview(CCorvaneStaticViewer& viewer, const CPreviewResult& r,
                      const std::function<void(const QString&)>& showFile) {
    if (!r.bRead) {
        // The header stays empty; the plain edit over the empty page says why.
        if (!r.strUnreadable.isEmpty()) {
            viewer.ShowTextViews(false, true, false);
            viewer.SetPlainText(r.strUnreadable);
        }
        return;
    }
    viewer.SetHeaderTexts(r.strSubject, r.strFrom, r.strTo, r.strAttachmentsCaption, r.strDate);
    viewer.SetDamagedPartsText(HeaderNoteLine(r));
    for (qsizetype i = 0; i < r.attachmentRows.size(); ++i)
        viewer.AddAttachment(r.attachmentRows[i], i < r.attachmentNumbers.size() ? r.attachmentNumbers[i] : 0);
    switch (r.kind) {
        case PreviewKind::Mail:
        case PreviewKind::None:
            if (r.bHtmlBody) {
                // Without the archive the empty page stays.
                if (!r.strMhtFile.isEmpty()) {
                    viewer.ShowBrowser(true, false);
                    if (showFile) showFile(r.strMhtFile);
                }
            } else {
                // The rich edit shows only when there is an RTF body to put in it, and the
                // plain edit beside it only with a text of its own to show.
                const bool bRich = !r.strRtfFile.isEmpty();
                viewer.ShowTextViews(bRich, !bRich || !r.strPlainBody.isEmpty() || r.bBodyOutOfReach, false);
                if (!r.strPlainBody.isEmpty()) viewer.SetPlainText(r.strPlainBody);
                else if (r.bBodyOutOfReach) viewer.SetPlainText(kBodyOutOfReach);
                viewer.LoadRichTextFile(r.strRtfFile);
            }
            break;
        case PreviewKind::Contact:
        case PreviewKind::Appointment:
        case PreviewKind::DistList:
            viewer.ShowTextViews(!r.strRtfFile.isEmpty(), false, true);
            viewer.LoadRichTextFile(r.strRtfFile);
            viewer.ClearProperties();
            if (r.details) {
                for (const CDetailRow& d : *r.details) viewer.AddProperty(d.name, d.value);
                // The list opens at its first rows (the name, the start), not at the
                // empty ones at its end.
                viewer.PropertyList()->scrollToTop();
            }
            break;
    }
}

void ShowItemPreview(CMainFrame& frame, qv::PstClass& engine, const CPreviewSource& source,
                     const std::optional<CGridRow>& row) {
    if (!row) return;
    CHalberdApp& app = frame.App();
    CUiServices& services = app.Services();
    const QString folder = app.GetTempWorkFolder();
    const CPreviewResult r = BuildItemPreview(engine, source, *row, folder, [&services](const QString& page) {
        services.PreviewFile(page);
        services.OutputTab(COutputWnd::kViewerTab);
    });
    app.m_nPreviewItemKind = static_cast<int>(r.kind);
    if (!r.bRead && r.strUnreadable.isEmpty()) return;
    if (!r.strDamagedParts.isEmpty())
        services.Log(QStringLiteral("Item \"%1\": %2").arg(r.strSubject, r.strDamagedParts));
    if (r.bStopped) services.Log(QStringLiteral("Item \"%1\": %2").arg(r.strSubject, kReadStopped));
    CMainFrame* pFrame = &frame;
    // The attachment rows' actions read the item again by the same key.
    qv::save::SaveItem item;
    item.llNumber = row->datum + 1;
    if (source.nRecoveryMode == 3)
        item.llHit = row->datum;
    else
        item.llNode = row->datum;
    auto apply = [pFrame, &r, &item] {
        auto* output = dynamic_cast<COutputWnd*>(pFrame->GetOutputWnd());
        if (!output || !output->GetFileViewer()) return;
        if (CAttachmentActions* actions = CAttachmentActions::Of(*pFrame)) actions->SetItem(item);
        ApplyItemPreview(*output->GetFileViewer(), r,
                         [pFrame](const QString& path) { pFrame->OnShowPreviewFile(path); });
    };
    if (QThread::currentThread() == frame.thread())
        apply();
    else
        QMetaObject::invokeMethod(pFrame, apply, Qt::BlockingQueuedConnection);
}

}  // namespace qv::ui
