// Room app/scan/: scan settings dialog, Auto Detect, Open and the scan workers.
#include "app/scan/scan_warnings.h"

#include <algorithm>

#include <QStringList>

#include "app/scan/ost_detect.h"
#include "app/scan/scan_worker.h"

namespace qv::ui::scan_text {

namespace {

QString SettingsNames(int nFileType, int nCryptSetting) {
    return QStringLiteral("file type %1 and %2")
        .arg(FileTypeName(nFileType), EncryptionName(nCryptSetting));
}

void Add(QString& text, const QString& sentence) {
    if (sentence.isEmpty()) return;
    if (!text.isEmpty()) text += QLatin1Char(' ');
    text += sentence;
}

// Whether Deep Mode runs on the file: the Open command refuses it with the high and the
// 4 KB encodings (those Auto Detect finds, else those selected).
bool DeepRuns(const qv::FileDetection& detected, const CScanSettings& settings) {
    const int nCrypt = detected.status == qv::FileDetection::Status::Ok ? detected.nCryptSetting
                                                                         : settings.nEncryptionType;
    return nCrypt != kEncHigh && nCrypt != kEncDeflect;
}

// ", with" the settings Auto Detect finds; empty when it finds none.
QString WithDetected(const qv::FileDetection& detected) {
    if (detected.status != qv::FileDetection::Status::Ok) return {};
    return QStringLiteral(", with ") + SettingsNames(detected.nFileType, detected.nCryptSetting);
}

QString CutShort(const qv::ScanFacts& f) {
    if (f.cbMissing == 0) return {};
    return QStringLiteral("The file is cut short: %1 bytes are missing from its end.").arg(f.cbMissing);
}

// What the page scan could not give of what the file's own index lists, in one sentence
// with the step that reads more: Deep Mode, which reads the items' heaps wherever they
// lie, where the encryption lets it run.
QString PageScanWarning(const qv::ScanFacts& f, const qv::FileDetection& detected,
                        const CScanSettings& settings) {
    QStringList parts;
    // Counted from a share of a long list: said as about as many.
    const QString about = f.cLiveItemsTried < f.cLiveItems ? QStringLiteral("about ") : QString();
    if (f.cLostIndexPages != 0)
        parts << QStringLiteral("%1 page(s) of the file's index failed their checks, and the items "
                                "they list may be missing")
                     .arg(f.cLostIndexPages);
    if (f.cItemsWithoutData != 0)
        parts << QStringLiteral("the data of %1%2 of the %3 folder(s) and item(s) the index lists "
                                "was not found")
                     .arg(about)
                     .arg(f.cItemsWithoutData)
                     .arg(f.cLiveItems);
    // Where most of what was found cannot be read, the sentence of that fact says it.
    if (f.cLiveItemsUnreadable != 0 && f.cUnreadableItems == 0)
        parts << QStringLiteral("%1%2 of the %3 folder(s) and item(s) the index lists could not be read")
                     .arg(about)
                     .arg(f.cLiveItemsUnreadable)
                     .arg(f.cLiveItems);
    // Entries whose node id is damaged: no tree shows them under any id; Deep Mode reads
    // their heaps wherever they lie.
    if (f.cItemsOfDamagedId != 0)
        parts << QStringLiteral("%1 item(s) the index lists under a damaged node id could not be shown")
                     .arg(f.cItemsOfDamagedId);
    if (f.bListedNothing)
        parts << QStringLiteral("no folder or item could be listed from the pages of the file");
    // Messages the index lists (its damaged pages read as they stand) that the result has
    // no row for: the listing shows that many fewer.
    if (f.cItemsNotListed != 0)
        parts << QStringLiteral("%1 message(s) the index lists could not be listed").arg(f.cItemsNotListed);
    if (parts.isEmpty()) return {};
    QString text = parts.join(QStringLiteral("; "));
    text[0] = text[0].toUpper();
    if (!DeepRuns(detected, settings)) return text + QLatin1Char('.');
    return text + QStringLiteral(": ") + kAdviceDeep;
}

// The Standard scan's account of its index: node pages read though their checksum fails,
// what the index lists that the folder tree cannot show, and the steps that read them.
// Empty when the index is sound and the tree shows all of it.
QString IndexAccountWarning(const qv::ScanFacts& f, const qv::FileDetection& detected,
                            const CScanSettings& settings) {
    QString text;
    // Nodes a damaged page no longer lists are in no index: Deep finds their items.
    if (f.cNodePagesFailingChecksum != 0)
        Add(text, QStringLiteral("%1 page(s) of the file's index fail their checksum and were read as they "
                                 "stand, so any items they no longer list are missing: ")
                          .arg(f.cNodePagesFailingChecksum) +
                      kAdviceDeep);
    // Items the tree lists whose data cannot be read: shown, but not whole.
    if (f.cUnreadItems != 0)
        Add(text, (f.bUnshownEstimated ? QStringLiteral("About ") : QString()) +
                      QStringLiteral("%1 of the %2 item(s) that the file's index lists are listed, but their data "
                                     "could not be read: ")
                          .arg(f.cUnreadItems)
                          .arg(f.cIndexItems) +
                      UnreadableNextStep(detected, settings, true));
    if (f.cUnshownFolders == 0 && f.cUnshownItems == 0) return text;
    QStringList parts;
    if (f.cUnshownFolders != 0)
        parts << QStringLiteral("%1 of the %2 folder(s)").arg(f.cUnshownFolders).arg(f.cIndexFolders);
    if (f.cUnshownItems != 0)
        parts << QStringLiteral("%1 of the %2 item(s)").arg(f.cUnshownItems).arg(f.cIndexItems);
    QString s = (f.bUnshownEstimated ? QStringLiteral("About ") : QString()) + parts.join(QStringLiteral(" and ")) +
                QStringLiteral(" that the file's index lists could not be shown: ");
    // Data that cannot be read where the index puts it: other settings read it where Auto
    // Detect finds them; else Advanced lists what lies outside the tree, and Deep searches
    // the whole file for what a rebuilt index places no better.
    const QString next = UnreadableNextStep(detected, settings, true);
    const std::uint64_t cUnreadFolders = f.cUnshownUnread - std::min(f.cUnshownUnread, f.cUnreadItems);
    if (cUnreadFolders != 0 && next != kAdviceDeep) {
        s += next;
    } else {
        s += QStringLiteral("select Advanced Mode, which lists those it finds outside the folder tree under \"") +
             kLostAndFound + QLatin1Char('"');
        if (cUnreadFolders != 0)
            s += QStringLiteral(", or Deep Mode, which searches the whole file for the items whose data could "
                                "not be read");
        s += QLatin1Char('.');
    }
    Add(text, s);
    return text;
}

// What the Deep carving did not find of what the file's own index lists, with Advanced
// Mode as the step that reads more where the index leads to their data intact.
QString DeepCarvingWarning(const qv::ScanFacts& f) {
    QString text;
    if (f.cDeepLostIndexPages != 0)
        Add(text, QStringLiteral("%1 page(s) of the file's index failed their checks: the folders "
                                 "and items they list may not all have been found.")
                      .arg(f.cDeepLostIndexPages));
    if (f.cDeepItemsLost != 0)
        Add(text, QStringLiteral("%1 item(s) found in the file could not be read: the links to their properties "
                                 "are damaged.")
                      .arg(f.cDeepItemsLost));
    if (f.cDeepItemsNotFound == 0) return text;
    QString s = QStringLiteral("%1 folder(s) and item(s) the file's index lists were not found")
                    .arg(f.cDeepItemsNotFound);
    if (f.cDeepItemsIntact == 0) Add(text, s + QLatin1Char('.'));
    else
        Add(text, s + QStringLiteral(": select Advanced Mode, which reads %1 of them through the file's index.")
                          .arg(f.cDeepItemsIntact));
    return text;
}

// Items whose own properties were lost, listed from their folder's row: read in part, and
// no other mode reads more of them (Deep, which has no such row, reads less), unless their
// own block is in no index: its properties may lie elsewhere, where the step that reads
// unreadable data may find them. A sample's count is said as the sample's: the save
// counts every such item.
QString ReadInPartSentence(const qv::ScanFacts& f, const qv::FileDetection& detected, const CScanSettings& settings) {
    if (f.cItemsReadInPart == 0) return {};
    const QString what = QStringLiteral(
        "their own properties could not be read, and they are listed, previewed and saved with the subject, sender "
        "and dates their folder keeps of them and the parts of them that still read.");
    QString text;
    if (f.cReadInPartTried != 0)
        text = QStringLiteral("%1 of %2 item(s) read as a sample of the %3 that the file's index lists were read in "
                              "part: ")
                   .arg(f.cItemsReadInPart)
                   .arg(f.cReadInPartTried)
                   .arg(f.cReadInPartOf) +
               what + QStringLiteral(" A save counts every such item of the file.");
    else
        text = QStringLiteral("%1 item(s) that the file's index lists were read in part: ").arg(f.cItemsReadInPart) +
               what;
    if (f.cReadInPartOwnBlockLost != 0)
        Add(text, QStringLiteral("The own properties of %1 of them are not where the file's index puts them and may "
                                 "lie elsewhere in the file: ")
                          .arg(f.cReadInPartOwnBlockLost) +
                      UnreadableNextStep(detected, settings, true));
    return text;
}

// Index pages Standard passed over, and the mode that reads more first. The nodes of a lost
// node page are in no page a rebuilt index finds, unless an older copy of the page
// survives: Deep Mode, which finds their items in the raw bytes, comes first where it
// runs (FactsWarning adds what it does not give). The entries of a lost block page
// Advanced Mode finds again in the other pages and by the blocks' own trailers.
QString LostIndexPagesWarning(const qv::ScanFacts& f, const qv::FileDetection& detected,
                              const CScanSettings& settings) {
    const QString s = QStringLiteral("Part of the file's index is damaged (%1 index page(s) could not be read) and "
                                     "the items it lists are missing: ")
                          .arg(f.cBadIndexPages);
    const QString advanced =
        QStringLiteral("select Advanced Mode, which rebuilds it from the pages of the file") + WithDetected(detected);
    if (f.cBadNodePages == 0) return s + advanced + QLatin1Char('.');
    if (!DeepRuns(detected, settings))
        return s + advanced +
               QStringLiteral(", which finds the items of a lost node page only where an older copy of the page "
                              "survives.");
    QString text = s + QStringLiteral("select Deep Mode first, which searches the whole file for the items no "
                                      "surviving page lists. Advanced Mode, which rebuilds the index from the pages "
                                      "of the file") +
                   WithDetected(detected);
    text += f.cBadNodePages < f.cBadIndexPages
                ? QStringLiteral(", reads the items of the lost block index page(s), but finds those of a lost node "
                                 "index page only where an older copy of the page survives.")
                : QStringLiteral(", finds them only where an older copy of the lost page survives.");
    return text;
}

// The advice toward Deep Mode said once, after the last fact it reads more of: the facts
// before that one end plainly. Each sentence proposes it for its own fact; side by side
// (a file cut short whose surviving pages fail their checks too) it would be said twice.
void AdviseDeepOnce(QString& text) {
    const QString advice = QStringLiteral(": ") + kAdviceDeep;
    QStringList parts = text.split(advice);
    if (parts.size() <= 2) return;
    const QString tail = parts.takeLast();
    text = parts.join(QLatin1Char('.')) + advice + tail;
}

}  // namespace

QString FactsWarning(const qv::ScanFacts& f, const qv::FileDetection& detected,
                     const CScanSettings& settings, bool bShiftTried) {
    QString text;
    const bool bDetected = detected.status == qv::FileDetection::Status::Ok;
    if (f.bNoMailboxData) {
        Add(text, QStringLiteral("No mailbox data was found in the file: it holds neither the "
                                 "header nor any page of an OST or PST file."));
        return text;
    }
    if (f.bHeaderContradicted && f.nPagesFileType != 0 && f.nPagesCryptSetting >= 0) {
        const QString pages = SettingsNames(f.nPagesFileType, f.nPagesCryptSetting);
        if (f.nPagesFileType == settings.nOstFileType && f.nPagesCryptSetting == settings.nEncryptionType)
            Add(text, QStringLiteral("The file's header is damaged and names another file type or "
                                     "encryption than its pages: it was read with %1, which its "
                                     "pages show.")
                          .arg(pages));
        else
            Add(text, QStringLiteral("The file's header is damaged and names another file type or "
                                     "encryption than its pages, which show %1: select these and "
                                     "scan again.")
                          .arg(pages));
    } else if (f.bHeaderContradicted) {
        Add(text, QStringLiteral("The file's header is damaged."));
    }
    Add(text, CutShort(f));
    // What the page scan could not list or read, and the one step that reads more.
    if (f.cUnlistedItems != 0)
        Add(text, QStringLiteral("About %1 item(s) whose index pages lay in the missing part "
                                 "could not be listed")
                          .arg(f.cUnlistedItems) +
                      (f.cUnreadableItems == 0 ? QStringLiteral(": ") + kAdviceDeep : QStringLiteral(".")));
    if (f.cUnreadableItems != 0)
        Add(text, QStringLiteral("%1 of %2 folder(s) and item(s) found could not be read: ")
                          .arg(f.cUnreadableItems)
                          .arg(f.cListedItems) +
                      UnreadableNextStep(detected, settings, bShiftTried || f.cbMissing != 0));
    if (f.cBadIndexPages != 0) Add(text, LostIndexPagesWarning(f, detected, settings));
    if (const QString account = IndexAccountWarning(f, detected, settings); !account.isEmpty()) Add(text, account);
    if (f.bNothingFound) {
        QString s = QStringLiteral("Nothing was found in the file");
        if (bDetected && (detected.nFileType != settings.nOstFileType ||
                          detected.nCryptSetting != settings.nEncryptionType)) {
            s += QStringLiteral(": its pages show ") +
                 SettingsNames(detected.nFileType, detected.nCryptSetting) +
                 QStringLiteral(", select these and scan again");
            // Deep mode is not offered with these two: Advanced reads them.
            if (settings.nRecoveryMode == kModeDeep &&
                (detected.nCryptSetting == kEncHigh || detected.nCryptSetting == kEncDeflect))
                s += QStringLiteral(" in Advanced Mode");
        }
        Add(text, s + QLatin1Char('.'));
    }
    Add(text, PageScanWarning(f, detected, settings));
    Add(text, DeepCarvingWarning(f));
    if (f.bNameMapLost && !f.bNothingFound) Add(text, kNamedFieldsLost);
    Add(text, ReadInPartSentence(f, detected, settings));
    AdviseDeepOnce(text);
    // Wherever Deep Mode is proposed, what it does not give, said once at the end.
    if (settings.nRecoveryMode != kModeDeep && text.contains(QStringLiteral("Deep Mode"))) Add(text, kDeepGivesLess);
    return text;
}

QString RowsWithoutDataNote(const qv::ScanFacts& f) {
    const QString about = f.cTreeItemsTried < f.cTreeItems ? QStringLiteral("About ") : QString();
    QString text;
    if (f.cDeletedItemsWithoutData != 0)
        text = about + QStringLiteral("%1 listed item(s) have no readable data (deleted items whose data is gone): "
                                      "their rows show no details, and they cannot be previewed or saved.")
                           .arg(f.cDeletedItemsWithoutData);
    // Items the file's own index lists are no deleted ones. Where the index's account
    // already says their data missing or unreadable, that warning says them.
    if (f.cListedItemsWithoutData != 0 && f.cItemsWithoutData == 0 && f.cLiveItemsUnreadable == 0)
        Add(text, about + QStringLiteral("%1 item(s) that the file's index lists have no readable data: their rows "
                                         "show no details, and they cannot be previewed or saved.")
                              .arg(f.cListedItemsWithoutData));
    return text;
}

QString AdviseIndexUnread(const qv::ScanFacts& f, const qv::FileDetection& detected,
                          const CScanSettings& settings) {
    QString text = CutShort(f);
    // A header that names the other type: its index is read with the wrong layout, not
    // damaged, and Standard Mode reads it with the type the file shows. (Without a header
    // Standard Mode cannot read the file whatever the type.)
    if (detected.status == qv::FileDetection::Status::Ok && !detected.bHeaderMissing && detected.nFileType != 0 &&
        detected.nFileType != settings.nOstFileType) {
        Add(text, QStringLiteral("The file is of file type %1, not %2 as selected, so its index could not be "
                                 "read with that type: select %3 and scan again in Standard Mode.")
                      .arg(FileTypeName(detected.nFileType), FileTypeName(settings.nOstFileType),
                           SettingsNames(detected.nFileType, detected.nCryptSetting)));
        return text;
    }
    // A file cut short lost what lay past the cut, the index's upper pages among them: Deep
    // Mode finds the items whose heaps are left, while an index rebuilt from the pages left
    // lists only what they name, often items whose data lay past the cut. Where Deep Mode
    // does not run, Advanced is all there is, said with what it can give.
    if (f.cbMissing != 0) {
        const QString advanced = QStringLiteral("Advanced Mode, which rebuilds the index from the pages left") +
                                 WithDetected(detected);
        const QString gives = QStringLiteral("lists only the folders and items those pages name, and reads only those "
                                             "whose data lay before the cut.");
        if (!DeepRuns(detected, settings)) {
            Add(text, QStringLiteral("Its index could not be read: select ") + advanced + QStringLiteral("; it ") +
                          gives);
            return text;
        }
        Add(text, QStringLiteral("Its index could not be read: select Deep Mode first, which searches what is left "
                                 "of the file for items. ") +
                      advanced + QStringLiteral(", ") + gives);
        Add(text, kDeepGivesLess);
        return text;
    }
    Add(text, AdviseAdvanced(detected));
    return text;
}

QString BadIndexPagesLog(std::uint64_t cPages) {
    return QStringLiteral("%1 page(s) of the file's index failed their checks and were passed "
                          "over: the items they list are missing.")
        .arg(cPages);
}

}  // namespace qv::ui::scan_text
