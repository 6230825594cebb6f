// Room tests/app/save/: tests of saving recovered items.
// The Save command and the item rows' context menu in the running program: which folders
// a check mark saves (fully checked ones, a partly checked parent descended, Deep rows),
// the refusals, the job's end notice, and one item saved through the menu.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

#include "app/browse/file_view.h"
#include "app/browse/grid_ctrl.h"
#include "app/preview/output_wnd.h"
#include "app/save/item_save_menu.h"
#include "app/save/save_command.h"
#include "app/save/save_options_dlg.h"
#include "app/search/search_message_dlg.h"
#include "app/search/search_result_model.h"
#include "app/scan/open_command.h"
#include "app/shell/halberd_app.h"
#include "app/shell/job_state.h"
#include "app/shell/main_frame.h"
#include "app/shell/ribbon_commands.h"
#include "app/shell/ui_services.h"
#include "tests/app/util/app_test_util.h"
#include "tests/app/util/popup_picker.h"
#include "tests/fixtures/ost_builder.h"

using namespace qv;
using namespace qv::ui;

namespace {

std::uint64_t Utc(int y, int mo, int d) {
    QDateTime t(QDate(y, mo, d), QTime(12, 0), Qt::UTC);
    return static_cast<std::uint64_t>(t.toSecsSinceEpoch() + 11644473600LL) * 10000000ULL;
}

qvfix::Model SampleModel() {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    for (const char16_t* s : {u"One", u"Two"}) {
        auto mail = qvfix::Mail(s, u"body");
        mail.deliveryTime = Utc(2024, 5, 1);
        inbox.messages.push_back(mail);
    }
    inbox.AddFolder(u"Sub").messages.push_back(qvfix::Mail(u"Three", u"body"));
    inbox.AddFolder(u"Empty");
    m.AddFolder(u"Other").messages.push_back(qvfix::Mail(u"Four", u"body"));
    return m;
}

struct Started : qvuitest::StartedApp {
    QTemporaryDir out;

    bool WaitIdle() {
        return QTest::qWaitFor([this] { return !app->Jobs().IsActive(); }, 60000);
    }
    // damage, when given, changes the built bytes before they are written.
    bool Open(const qvfix::Model& model, int mode, const std::function<void(qvfix::BuiltFile&)>& damage = {}) {
        const QString path = dir.filePath("box.ost");
        qvfix::BuiltFile built = qvfix::Build(model, {});
        if (damage) damage(built);
        if (!built.Write(path.toStdString())) return false;
        app->m_strOstFilePath = path;
        app->m_nRecoveryMode = mode;
        app->m_nOstFileType = 2;
        app->m_nEncryptionType = 0;
        app->m_bHandleAlignment = 0;
        app->m_bNonEnglishChars = 0;
        COpenCommand open(*app, *frame, frame->ScanViews());
        open.m_fnRunDialog = [] { return true; };
        open.OnOpenOstFile();
        const bool ok = WaitIdle() && frame->Engine() != nullptr;
        notifier->Clear();
        return ok;
    }
    QTreeWidgetItem* Folder(const QString& text, Qt::MatchFlags how = Qt::MatchExactly) const {
        const auto items = FileView(*frame)->GetTree()->findItems(text, how | Qt::MatchRecursive);
        return items.isEmpty() ? nullptr : items.first();
    }
    CSaveCommand* Command() const { return frame->findChild<CSaveCommand*>(); }
    // Runs Save with EML into out; answers the files written, relative to the new folder.
    QStringList Save(save::Format format = save::Format::Eml) {
        CSaveChoice choice;
        choice.format = format;
        choice.strOutputFolder = out.path();
        Command()->m_fnAskChoice = [choice] { return choice; };
        Command()->m_fnNow = [] { return QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)); };
        frame->RunCommand(kCmdSave);
        if (!WaitIdle()) return {QStringLiteral("timeout")};
        QStringList files;
        const QString root = QDir(out.path()).filePath(QStringLiteral("box.ost recovered 2026-01-02 03-04-05"));
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) files << QDir(root).relativeFilePath(it.next());
        files.sort();
        QDir(root).removeRecursively();
        return files;
    }
};

QStringList Names(const QStringList& paths) {
    QStringList names;
    for (const QString& p : paths) names << p.section(QLatin1Char('/'), -1);
    names.sort();
    return names;
}

}  // namespace

class SaveCommandTest : public QObject {
    Q_OBJECT
private slots:
    void refusesWithoutResultOrCheckMarks() {
        Started s;
        QVERIFY(s.frame);
        s.frame->RunCommand(kCmdSave);
        QCOMPARE(s.notifier->Texts(), QStringList{"Please select OST file to recover data."});
        s.notifier->Clear();
        QVERIFY(s.Open(SampleModel(), kModeStandard));
        for (QTreeWidgetItemIterator it(FileView(*s.frame)->GetTree()); *it; ++it) (*it)->setCheckState(0, Qt::Unchecked);
        bool asked = false;
        s.Command()->m_fnAskChoice = [&asked] { asked = true; return std::optional<CSaveChoice>(); };
        s.frame->RunCommand(kCmdSave);
        QCOMPARE(s.notifier->Texts(), QStringList{"Please check folders in tree to save the items."});
        QVERIFY(!asked);
    }

    void savesFullyCheckedFoldersAndDescendsPartlyCheckedOnes() {
        Started s;
        QVERIFY(s.Open(SampleModel(), kModeStandard));
        QTreeWidgetItem* top = FileView(*s.frame)->GetTree()->topLevelItem(0);
        top->setCheckState(0, Qt::Unchecked);
        // Only Sub: its parent Inbox is partly checked, descended but not saved.
        s.Folder("Sub")->setCheckState(0, Qt::Checked);
        QCOMPARE(s.Folder("Inbox")->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(Names(s.Save()), QStringList{"1 Three.eml"});
        QVERIFY(s.notifier->Texts().last().startsWith("Saving completed. 1 item saved"));
        // Inbox checked: it and Sub, each in its own folder along the tree path.
        s.Folder("Inbox")->setCheckState(0, Qt::Checked);
        const QStringList files = s.Save();
        QCOMPARE(Names(files), (QStringList{"1 Three.eml", "1 Two.eml", "2 One.eml"}));
        QVERIFY(files.filter(QRegularExpression("(^|/)Inbox/Sub/1 Three\\.eml$")).size() == 1);
        // Everything: all four, MBOX one file per folder.
        top->setCheckState(0, Qt::Checked);
        QCOMPARE(Names(s.Save()).size(), 4);
        // One mbox file per saved folder that holds items; none for an empty one.
        const QStringList mboxes = Names(s.Save(save::Format::Mbox));
        for (const char* name : {"Inbox.mbox", "Other.mbox", "Sub.mbox"})
            QVERIFY2(mboxes.contains(name), qPrintable(mboxes.join(',')));
        for (const char* name : {"Empty.mbox", "Deleted Items.mbox"})
            QVERIFY2(!mboxes.contains(name), qPrintable(mboxes.join(',')));
    }

    // The status bar's progress shows the whole save: one range for the items of every
    // checked folder together, a value that only grows and reaches the end once.
    void progressCoversTheWholeSave() {
        Started s;
        QVERIFY(s.Open(SampleModel(), kModeStandard));
        FileView(*s.frame)->GetTree()->topLevelItem(0)->setCheckState(0, Qt::Checked);
        auto* bar = s.frame->findChild<QProgressBar*>(QStringLiteral("ProgressBar"));
        QVERIFY(bar);
        std::vector<std::pair<int, int>> seen;  // value, maximum
        // Each state the bar shows, once: the save's bar starts at 0, so its range can
        // change without its value.
        auto record = [&] {
            const std::pair<int, int> now{bar->value(), bar->maximum()};
            if (seen.empty() || seen.back() != now) seen.push_back(now);
        };
        connect(bar, &QProgressBar::valueChanged, this, record);
        connect(&s.app->Services(), &CUiServices::ProgressState, this, record);
        QCOMPARE(Names(s.Save()).size(), 4);
        // From the start of the save's range (what the bar showed before does not count);
        // until it came, the bar showed nothing done.
        const auto start = std::find_if(seen.begin(), seen.end(), [](const auto& p) { return p.second == 4; });
        QVERIFY(start != seen.end());
        QVERIFY(start != seen.begin() && std::prev(start)->first == 0);
        QCOMPARE(seen.back(), std::make_pair(4, 4));
        int atEnd = 0;
        for (auto it = start; it != seen.end(); ++it) {
            QCOMPARE(it->second, 4);
            if (it->first == 4) ++atEnd;
            if (it != start) QVERIFY(it->first >= std::prev(it)->first);
        }
        QCOMPARE(atEnd, 1);
    }

    // Whatever the bar showed before (full, at the end of a scan), the save's bar comes up
    // empty under the save's own caption while its folders are listed.
    void theSaveBarStartsEmpty() {
        Started s;
        QVERIFY(s.Open(SampleModel(), kModeStandard));
        FileView(*s.frame)->GetTree()->topLevelItem(0)->setCheckState(0, Qt::Checked);
        QProgressBar* bar = s.frame->ProgressBar();
        s.frame->OnSetProgressRange(0, 100);
        s.frame->OnSetProgressPos(100);
        QCOMPARE(bar->value(), bar->maximum());
        s.frame->OnUpdateStatusText("Click on folder to see recovered emails.");
        struct Shown {
            int value, minimum, maximum;
            QString caption;
        };
        std::vector<Shown> shown;
        connect(&s.app->Services(), &CUiServices::ProgressShown, this, [&](bool visible) {
            if (visible) shown.push_back({bar->value(), bar->minimum(), bar->maximum(), s.frame->CaptionBar()->text()});
        });
        QCOMPARE(Names(s.Save()).size(), 4);
        QVERIFY(!shown.empty());
        QCOMPARE(shown[0].value, shown[0].minimum);
        QVERIFY(shown[0].maximum > shown[0].minimum);
        QCOMPARE(shown[0].caption, QString::fromUtf8("Listing folders\u2026"));
    }

    void deepLostAndFoundSavesEveryRow() {
        Started s;
        QVERIFY(s.Open(SampleModel(), kModeDeep));
        QTreeWidgetItem* lost = s.Folder("Lost & Found", Qt::MatchStartsWith);
        QVERIFY(lost);
        lost->setCheckState(0, Qt::Checked);
        const int rows = ItemGrid(*s.frame)->GetRowCount();
        QVERIFY(rows >= 4);
        const QStringList files = s.Save();
        QCOMPARE(files.size(), rows);
        QVERIFY(files.first().startsWith("Lost & Found/"));
    }

    void theRowMenuSavesOneItem() {
        Started s;
        QVERIFY(s.Open(SampleModel(), kModeStandard));
        s.frame->OnFolderSelected(s.Folder("Inbox"));
        QVERIFY(s.WaitIdle());
        const CGridRow* row = ItemGrid(*s.frame)->GetRowById(0);
        QCOMPARE(row->cells[kColSubject].text, QString("Two"));
        QVERIFY(row);
        CItemSaveMenu* menu = CItemSaveMenu::Of(*s.frame);
        QVERIFY(menu);
        const QString target = QDir(s.out.path()).filePath("picked.eml");
        QString suggested;
        menu->m_fnAskPath = [&](const QString& name, const QString&) { suggested = name; return target; };
        std::unique_ptr<QMenu> m = menu->MakeMenu(SaveItemOfRow(*s.frame, *row, 1));
        QAction* eml = nullptr;
        for (QAction* a : m->actions())
            if (a->text() == "Save as EML") eml = a;
        QVERIFY(eml);
        eml->trigger();
        QVERIFY(s.WaitIdle());
        QVERIFY(suggested.endsWith("/Two.eml"));
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().contains("Subject: Two"));
        QVERIFY(s.notifier->Texts().isEmpty());
        // Where it went is said on the status line, not only in the log.
        QCOMPARE(s.frame->CaptionBar()->text(), "Item saved as " + target + ".");

        // "Save as MSG" writes the compound file under the chosen name.
        const QString msgTarget = QDir(s.out.path()).filePath("picked.msg");
        menu->m_fnAskPath = [&](const QString& name, const QString&) { suggested = name; return msgTarget; };
        std::unique_ptr<QMenu> m2 = menu->MakeMenu(SaveItemOfRow(*s.frame, *row, 1));
        QAction* msg = nullptr;
        for (QAction* a : m2->actions())
            if (a->text() == "Save as MSG") msg = a;
        QVERIFY(msg && msg->isVisible());
        msg->trigger();
        QVERIFY(s.WaitIdle());
        QVERIFY(suggested.endsWith("/Two.msg"));
        QFile fm(msgTarget);
        QVERIFY(fm.open(QIODevice::ReadOnly));
        QCOMPARE(fm.read(8), QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
        QVERIFY(s.notifier->Texts().isEmpty());
    }

    // An item saved from its row's menu with a part from a damaged block (its attachment's
    // middle data block, whose CRC no longer matches): the status line and the log name the
    // damaged parts after "Item saved as", in the words the save of its folder logs them.
    void theRowMenuSaveNamesTheItemsDamagedParts() {
        std::vector<std::uint8_t> bytes(20000);  // three data blocks that do not repeat
        std::uint32_t x = 12345;
        for (auto& b : bytes) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
        qvfix::Model m = SampleModel();
        auto hurt = qvfix::Mail(u"Hurt", u"body of the damaged one");
        hurt.attachments.push_back({u"data.bin", bytes, nullptr, u"application/octet-stream", u"", {}});
        m.folders.front().messages.push_back(hurt);
        Started s;
        QVERIFY(s.Open(m, kModeStandard, [&bytes](qvfix::BuiltFile& f) {
            const auto it = std::search(f.bytes.begin(), f.bytes.end(), bytes.begin() + 10000, bytes.begin() + 10064);
            const auto at = static_cast<std::uint64_t>(it - f.bytes.begin());
            for (const qvfix::BlockInfo& b : f.map.blocks)
                if (!b.internal && b.offset <= at && at < b.offset + b.rawSize)
                    QVERIFY(qvfix::DamageBlock(f, b.bid, qvfix::BlockDamage::FlipCrc));
        }));
        s.frame->OnFolderSelected(s.Folder("Inbox"));
        QVERIFY(s.WaitIdle());
        CItemSaveMenu* menu = CItemSaveMenu::Of(*s.frame);
        QVERIFY(menu);
        for (const QString subject : {"Hurt", "Two"}) {
            const CGridRow* row = nullptr;
            int number = 0;  // S.No.: the row's id + 1
            for (int id = 0; id < ItemGrid(*s.frame)->GetRowCount() && !row; ++id)
                if (ItemGrid(*s.frame)->GetRowById(id)->cells[kColSubject].text == subject) {
                    row = ItemGrid(*s.frame)->GetRowById(id);
                    number = id + 1;
                }
            QVERIFY(row);
            for (const QString action : {"Save as EML", "Save as MSG"}) {
                const QString target =
                    QDir(s.out.path()).filePath(subject + (action.endsWith("EML") ? ".eml" : ".msg"));
                menu->m_fnAskPath = [&](const QString&, const QString&) { return target; };
                std::unique_ptr<QMenu> m2 = menu->MakeMenu(SaveItemOfRow(*s.frame, *row, number));
                for (QAction* a : m2->actions())
                    if (a->text() == action) a->trigger();
                QVERIFY(s.WaitIdle());
                QVERIFY(QFileInfo::exists(target));
                const QString said = "Item saved as " + target +
                                     (subject == "Hurt" ? ". It was saved with damaged parts: attachment \"data.bin\"."
                                                        : QStringLiteral("."));
                QCOMPARE(s.frame->CaptionBar()->text(), said);
                QTRY_COMPARE(static_cast<COutputWnd*>(s.frame->GetOutputWnd())->LogLines().last(), said);
                QVERIFY(s.notifier->Texts().isEmpty());
            }
        }
        // The save of its folder names the same parts.
        for (QTreeWidgetItemIterator it(FileView(*s.frame)->GetTree()); *it; ++it) (*it)->setCheckState(0, Qt::Unchecked);
        s.Folder("Inbox")->setCheckState(0, Qt::Checked);
        s.Save();
        const QStringList log = static_cast<COutputWnd*>(s.frame->GetOutputWnd())->LogLines();
        QCOMPARE(log.filter(QRegularExpression("^Item \\d+ \"Hurt\" of .*Inbox saved with damaged parts: "
                                               "attachment \"data\\.bin\"\\.$")).size(), 1);
    }

    // A save stopped after its fifth item (Stop asked on the job's thread as the fifth
    // item's status goes out, so the stop falls at the same item every time): its end text
    // keeps its counts and then says how many of the listed items were not saved.
    void aStoppedSaveCountsTheItemsItDidNotSave() {
        qvfix::Model m;
        auto& inbox = m.AddFolder(u"Inbox");
        for (int i = 0; i < 20; ++i)
            inbox.messages.push_back(qvfix::Mail(u"Mail " + QString::number(i).toStdU16String(), u"body"));
        Started s;
        QVERIFY(s.Open(m, kModeStandard));
        for (QTreeWidgetItemIterator it(FileView(*s.frame)->GetTree()); *it; ++it) (*it)->setCheckState(0, Qt::Unchecked);
        s.Folder("Inbox")->setCheckState(0, Qt::Checked);
        CHalberdApp* app = s.app.get();
        const QMetaObject::Connection stop = connect(
            &app->Services(), &CUiServices::StatusText, app,
            [app](const QString& text) {
                if (text.endsWith("[5 / 20]")) app->Jobs().RequestStop();
            },
            Qt::DirectConnection);
        QCOMPARE(s.Save().size(), 5);
        disconnect(stop);
        const QString end = s.notifier->Texts().last();
        QVERIFY2(end.startsWith("Saving stopped. 5 items saved in "), qPrintable(end));
        QVERIFY2(end.endsWith(". 15 of the 20 listed items not saved: the save stopped before them."), qPrintable(end));
        QCOMPARE(s.frame->CaptionBar()->text(), end);
        QCOMPARE(static_cast<COutputWnd*>(s.frame->GetOutputWnd())->LogLines().last(), end);
    }

    // Mail whose body did not come back is counted at the end, and the store's
    // configuration items are left out: in the program's notice and in the scan driver's
    // counts alike.
    void bodilessAndSystemItemsAreCounted() {
        qvfix::Model m = SampleModel();
        qvfix::Folder& inbox = m.folders.front();
        inbox.messages.push_back(qvfix::Mail(u"No body", u""));
        qvfix::Message settings = qvfix::Mail(u"Settings", u"");
        settings.messageClass = u"IPM.Configuration.Categories";
        inbox.messages.push_back(settings);
        Started s;
        QVERIFY(s.Open(m, kModeStandard));
        for (QTreeWidgetItemIterator it(FileView(*s.frame)->GetTree()); *it; ++it) (*it)->setCheckState(0, Qt::Unchecked);
        s.Folder("Sub")->setCheckState(0, Qt::Checked);
        s.Folder("Other")->setCheckState(0, Qt::Checked);
        QCOMPARE(Names(s.Save()), (QStringList{"1 Four.eml", "1 Three.eml"}));  // no body missing
        QVERIFY2(!s.notifier->Texts().last().contains("body"), qPrintable(s.notifier->Texts().last()));
        s.Folder("Inbox")->setCheckState(0, Qt::Checked);
        QCOMPARE(Names(s.Save()).size(), 5);
        const QString end = s.notifier->Texts().last();
        QVERIFY2(end.startsWith("Saving completed. 5 items saved, 1 of them without a body, "
                                "1 system item (IPM.Configuration) left out in "),
                 qPrintable(end));
        QCOMPARE(s.frame->CaptionBar()->text(), end);
        QCOMPARE(static_cast<COutputWnd*>(s.frame->GetOutputWnd())->LogLines().last(), end);

        const QString ostscan = QStringLiteral(QV_OSTSCAN);
        if (ostscan.isEmpty() || !QFileInfo::exists(ostscan)) QSKIP("scan driver not built");
        QProcess driver;
        driver.start(ostscan, {"--save", s.out.path(), "--stamp", "driver", s.dir.filePath("box.ost")});
        QVERIFY(driver.waitForFinished(120000));
        QCOMPARE(driver.exitCode(), 0);
        const QString said = QString::fromUtf8(driver.readAllStandardOutput());
        QVERIFY2(said.contains("save\tsaved=5\tfailed=0\toutside=0\tstopped=0\tdiskfull=0\tbodiless=1\tsystem=1\tnotreached=0\n"),
                 qPrintable(said));
    }

    // Deep's save leaves the store's configuration items out and names each of them in the
    // log, as it names the items it could not save; so does the scan driver's save, on
    // standard error.
    void deepSaveNamesTheItemsItLeavesOut() {
        qvfix::Model m = SampleModel();
        for (const char16_t* cls : {u"IPM.Configuration.Categories", u"IPM.Configuration.WorkHours"}) {
            qvfix::Message settings = qvfix::Mail(cls + 18, u"");
            settings.messageClass = cls;
            m.folders.front().messages.push_back(settings);
        }
        Started s;
        QVERIFY(s.Open(m, kModeDeep));
        QTreeWidgetItem* lost = s.Folder("Lost & Found", Qt::MatchStartsWith);
        QVERIFY(lost);
        lost->setCheckState(0, Qt::Checked);
        s.Save();
        const QString end = s.notifier->Texts().last();
        QVERIFY2(end.contains(", 2 system items (IPM.Configuration) left out in "), qPrintable(end));
        const QStringList log = static_cast<COutputWnd*>(s.frame->GetOutputWnd())->LogLines();
        const QRegularExpression named("^Item \\d+ \"(\\w+)\" of Lost & Found left out: a system item "
                                       "\\(IPM\\.Configuration\\.(\\w+)\\)\\.$");
        QStringList leftOut;
        for (const QString& line : log)
            if (const auto match = named.match(line); match.hasMatch() && match.captured(1) == match.captured(2))
                leftOut << match.captured(1);
        leftOut.sort();
        QCOMPARE(leftOut, (QStringList{"Categories", "WorkHours"}));

        const QString ostscan = QStringLiteral(QV_OSTSCAN);
        if (ostscan.isEmpty() || !QFileInfo::exists(ostscan)) QSKIP("scan driver not built");
        QProcess driver;
        driver.start(ostscan, {"--mode", "deep", "--save", s.out.path(), "--stamp", "driver", s.dir.filePath("box.ost")});
        QVERIFY(driver.waitForFinished(120000));
        const QString said = QString::fromUtf8(driver.readAllStandardOutput());
        QVERIFY2(said.contains("\tsystem=2\tnotreached=0\n"), qPrintable(said));
        const QStringList err = QString::fromUtf8(driver.readAllStandardError()).split('\n');
        QStringList driverLeftOut;
        for (const QString& line : err)
            if (line.startsWith("log\t") && named.match(line.mid(4)).hasMatch()) driverLeftOut << line.mid(4);
        QCOMPARE(driverLeftOut.size(), 2);
    }

    // Every item a saved folder lists is saved or counted as not saved, with its reason: a
    // mail of which nothing reads (its data block and its folder's contents table zeroed).
    // The notice, the caption and the log's last line give
    // the reason after the counts, the item's own log line says it, and the folder's log
    // line counts the item as the scan driver's folder line does; the driver warns of it
    // and ends with status 4.
    void itemsNotSavedAreCountedWithTheirReason() {
        qvfix::Model m = SampleModel();
        m.folders.front().messages.push_back(qvfix::Mail(u"Lost", u"body"));  // the third of Inbox
        Started s;
        QVERIFY(s.Open(m, kModeStandard, [](qvfix::BuiltFile& f) {
            const qvfix::NodeInfo* node = f.map.FindNode(f.map.messageNids.at(2));
            for (const std::uint64_t bid : {node->bidData, f.map.FindNode((node->nidParent & ~0x1Fu) | 0x0E)->bidData}) {
                const qvfix::BlockInfo* block = f.map.FindBlock(bid);
                qvfix::ZeroRange(f.bytes, block->offset, block->storedSize);
            }
        }));
        for (QTreeWidgetItemIterator it(FileView(*s.frame)->GetTree()); *it; ++it) (*it)->setCheckState(0, Qt::Unchecked);
        s.Folder("Inbox")->setCheckState(0, Qt::Checked);
        // Listed last added first: Lost takes number 1 and is not saved.
        QCOMPARE(Names(s.Save()), (QStringList{"1 Three.eml", "2 Two.eml", "3 One.eml"}));
        const QString end = s.notifier->Texts().last();
        QVERIFY2(end.startsWith("Saving finished with errors. 3 saved, 1 not saved in "), qPrintable(end));
        QVERIFY2(end.endsWith(". 1 item not saved: 1 no readable data."), qPrintable(end));
        QCOMPARE(s.frame->CaptionBar()->text(), end);
        const QStringList log = static_cast<COutputWnd*>(s.frame->GetOutputWnd())->LogLines();
        QCOMPARE(log.last(), end);
        QCOMPARE(log.filter(QRegularExpression("^Item \\d+ \".*\" of .*Inbox not saved: no readable data\\.$")).size(), 1);
        const QStringList folderLines = log.filter(QRegularExpression("^Saving folder .*Inbox: \\d+ items\\.$"));
        QCOMPARE(folderLines.size(), 1);
        // The window lists the items the save counted.
        s.frame->OnFolderSelected(s.Folder("Inbox"));
        QVERIFY(s.WaitIdle());
        QCOMPARE(ItemGrid(*s.frame)->GetRowCount(), 3);

        const QString ostscan = QStringLiteral(QV_OSTSCAN);
        if (ostscan.isEmpty() || !QFileInfo::exists(ostscan)) QSKIP("scan driver not built");
        QProcess driver;
        driver.start(ostscan, {"--save", s.out.path(), "--stamp", "driver", s.dir.filePath("box.ost")});
        QVERIFY(driver.waitForFinished(120000));
        QCOMPARE(driver.exitCode(), 4);
        const QString said = QString::fromUtf8(driver.readAllStandardOutput());
        QVERIFY2(said.contains("save\tsaved=4\tfailed=1\t"), qPrintable(said));  // every folder
        QVERIFY2(said.contains("\nwarning\titems-not-saved\t1\n"), qPrintable(said));
        QVERIFY2(said.contains("/Inbox\t3\n"), qPrintable(said));
        QVERIFY2(folderLines.first().endsWith(": 3 items."), qPrintable(folderLines.first()));
    }

    // Items listed right under the top item (their parent link names the root folder) are
    // the top item's own: the window's save and the scan driver's save them into the new
    // folder itself, or count them as not saved; every row listed is saved or counted.
    void itemsListedUnderTheTopItemAreSavedOrCounted_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("standard") << int(kModeStandard);
        QTest::newRow("advanced") << int(kModeAdvanced);
    }
    void itemsListedUnderTheTopItemAreSavedOrCounted() {
        QFETCH(int, mode);
        qvfix::Model m = SampleModel();
        for (const char16_t* subject : {u"At top", u"Lost at top"})  // the third and fourth of Inbox
            m.folders.front().messages.push_back(qvfix::Mail(subject, u"body"));
        Started s;
        QVERIFY(s.Open(m, mode, [](qvfix::BuiltFile& f) {
            constexpr std::uint32_t kRootFolder = 0x122;
            QVERIFY(qvfix::SetNodeParent(f, f.map.messageNids.at(2), kRootFolder));
            QVERIFY(qvfix::SetNodeParent(f, f.map.messageNids.at(3), kRootFolder));
            const qvfix::BlockInfo* heap = f.map.FindBlock(f.map.FindNode(f.map.messageNids.at(3))->bidData);
            qvfix::ZeroRange(f.bytes, heap->offset, heap->storedSize);
        }));
        QTreeWidget* tree = FileView(*s.frame)->GetTree();
        QTreeWidgetItem* top = tree->topLevelItem(0);
        QCOMPARE(CFileView::MessageCountOfItem(top), 2);
        top->setCheckState(0, Qt::Checked);
        std::int64_t cListed = 0;
        for (QTreeWidgetItemIterator it(tree); *it; ++it) cListed += CFileView::MessageCountOfItem(*it);
        QCOMPARE(cListed, 6);
        const QStringList files = s.Save();
        QCOMPARE(files.size(), 5);
        // The top item's own item lies in the new folder itself.
        QCOMPARE(files.filter(QRegularExpression("^\\d+ At top\\.eml$")).size(), 1);
        const QString end = s.notifier->Texts().last();
        QVERIFY2(end.startsWith("Saving finished with errors. 5 saved, 1 not saved in "), qPrintable(end));
        QVERIFY2(end.endsWith(". 1 item not saved: 1 no readable data."), qPrintable(end));
        const QStringList log = static_cast<COutputWnd*>(s.frame->GetOutputWnd())->LogLines();
        QCOMPARE(log.filter(QRegularExpression("^Saving folder box\\.ost: 2 items\\.$")).size(), 1);
        QCOMPARE(log.filter(QRegularExpression("^Item \\d+ \".*\" of box\\.ost not saved: no readable data\\.$")).size(), 1);

        const QString ostscan = QStringLiteral(QV_OSTSCAN);
        if (ostscan.isEmpty() || !QFileInfo::exists(ostscan)) QSKIP("scan driver not built");
        QProcess driver;
        driver.start(ostscan, {"--mode", mode == kModeAdvanced ? "advanced" : "standard", "--save", s.out.path(),
                               "--stamp", "driver", s.dir.filePath("box.ost")});
        QVERIFY(driver.waitForFinished(120000));
        QCOMPARE(driver.exitCode(), 4);
        const QString said = QString::fromUtf8(driver.readAllStandardOutput());
        QVERIFY2(said.startsWith("folder\t\t2\n"), qPrintable(said));
        QVERIFY2(said.contains("save\tsaved=5\tfailed=1\t"), qPrintable(said));
        QVERIFY2(said.contains("\nwarning\titems-not-saved\t1\n"), qPrintable(said));
        const QDir driverOut(QDir(s.out.path()).filePath("box.ost recovered driver"));
        QCOMPARE(driverOut.entryList({"* At top.eml"}, QDir::Files).size(), 1);
    }

    void theOutputTypeDialogOffersTheBuiltFormats() {
        Started s;
        CSaveOptionsDlg dlg(*s.notifier, s.frame);
        QStringList names;
        for (int i = 0; i < dlg.FormatCombo()->count(); ++i) names << dlg.FormatCombo()->itemText(i);
        QCOMPARE(names, QStringList({"EML", "MSG", "MBOX"}));
    }

    // A wrong output folder is refused with what is wrong with it; the dialog stays open.
    void theOutputFolderRefusalSaysWhy_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");  // %1: the path typed
        QTest::newRow("empty") << "empty" << "Please select valid folder path.";
        QTest::newRow("missing") << "missing"
                                 << "The folder %1 does not exist. Please select an existing folder to save the items in.";
        QTest::newRow("a file") << "file" << "%1 is not a folder. Please select a folder to save the items in.";
    }
    void theOutputFolderRefusalSaysWhy() {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        Started s;
        QString path;
        if (kind == "missing") path = s.out.filePath("no/such/folder");
        if (kind == "file") {
            path = s.out.filePath("a file");
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        CSaveOptionsDlg dlg(*s.notifier, s.frame);
        dlg.FolderEdit()->setText(path);
        dlg.OkButton()->click();
        QCOMPARE(s.notifier->Texts(), QStringList{text.contains("%1") ? text.arg(path) : text});
        QVERIFY(dlg.result() != QDialog::Accepted);
        QVERIFY(!QFileInfo::exists(s.out.filePath("no")));
        // An existing folder is taken.
        s.notifier->Clear();
        dlg.FolderEdit()->setText(s.out.path());
        dlg.OkButton()->click();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(s.notifier->requests.isEmpty());
    }

    // A double-clicked search result is opened where the window's commands reach it: its
    // folder is listed and its row selected in the grid (through a filter that hid it), so
    // the grid's "Save as EML" on the selected row writes the message on screen.
    void aDoubleClickedResultIsTheGridsSelectedRow() {
        Started s;
        QVERIFY(s.Open(SampleModel(), kModeStandard));
        s.frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(s.frame));
        CCorvaneGridCtrl* grid = ItemGrid(*s.frame);
        CItemSaveMenu* menu = CItemSaveMenu::Of(*s.frame);
        QVERIFY(grid && menu);
        // Another folder is shown with its first row selected, as the user left it.
        s.frame->OnFolderSelected(s.Folder("Other"));
        QVERIFY(s.WaitIdle());
        QCOMPARE(grid->GetRowById(0)->cells[kColSubject].text, QString("Four"));
        s.frame->RunCommand(kCmdSearch);
        auto* dlg = s.frame->findChild<CCorvaneSearchMessageDlg*>();
        QVERIFY(dlg && dlg->isVisible());
        for (QTreeWidgetItemIterator it(dlg->m_tree); *it; ++it) (*it)->setCheckState(0, Qt::Checked);
        dlg->m_editSubject->setText("T");
        dlg->OnFind();
        QVERIFY(QTest::qWaitFor([dlg] { return !dlg->IsSearching(); }, 60000));
        QCOMPARE(dlg->Results()->RowCount(), 2);  // "Two" in Inbox, "Three" in Sub

        auto selectedSubject = [grid]() -> QString {
            const QModelIndexList rows = grid->View()->selectionModel()->selectedRows();
            if (rows.size() != 1) return QStringLiteral("(%1 rows selected)").arg(rows.size());
            return grid->Proxy()->index(rows[0].row(), kColSubject).data().toString();
        };
        auto saveSelectedRow = [&](const QString& file) {
            const QString target = QDir(s.out.path()).filePath(file);
            menu->m_fnAskPath = [target](const QString&, const QString&) { return target; };
            const QModelIndexList rows = grid->View()->selectionModel()->selectedRows();
            if (rows.isEmpty()) return QByteArray();
            qvuitest::PopupPicker picker("Save as EML");
            const QRect cell = grid->View()->visualRect(rows[0].siblingAtColumn(kColSubject));
            QTest::mouseClick(grid->View()->viewport(), Qt::RightButton, {}, cell.center());
            if (!picker.Picked() || !s.WaitIdle()) return QByteArray();
            QFile f(target);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        auto openResult = [&](const QString& subject) {
            for (int r = 0; r < dlg->Results()->RowCount(); ++r) {
                if (dlg->Results()->Row(r)->item.cells[kColSubject].text != subject) continue;
                QTableView* list = dlg->m_listResults;
                const QRect cell = list->visualRect(list->model()->index(r, kSearchColSubject));
                QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
                return s.WaitIdle();
            }
            return false;
        };

        // In another folder: that folder is listed, the result's row selected.
        QVERIFY(openResult("Three"));
        QCOMPARE(FileView(*s.frame)->GetTree()->currentItem(), s.Folder("Sub"));
        QCOMPARE(selectedSubject(), QString("Three"));
        QVERIFY(saveSelectedRow("three.eml").contains("Subject: Three"));

        // A filter of the grid that would hide the result gives way.
        QVERIFY(openResult("Two"));
        QCOMPARE(FileView(*s.frame)->GetTree()->currentItem(), s.Folder("Inbox"));
        QCOMPARE(selectedSubject(), QString("Two"));
        grid->FilterEdit(kColSubject)->setText("One");
        QTRY_COMPARE_WITH_TIMEOUT(grid->ShownRowCount(), 1, 60000);
        QVERIFY(openResult("Two"));
        QCOMPARE(grid->ShownRowCount(), 2);
        QCOMPARE(selectedSubject(), QString("Two"));
        QVERIFY(saveSelectedRow("two.eml").contains("Subject: Two"));
        QVERIFY2(s.notifier->Texts().isEmpty(), qPrintable(s.notifier->Texts().join('|')));
        dlg->reject();
    }

    // In a Deep result the grid lists every item: the found one becomes its selected row.
    void aDoubleClickedDeepResultIsTheGridsSelectedRow() {
        Started s;
        QVERIFY(s.Open(SampleModel(), kModeDeep));
        CCorvaneGridCtrl* grid = ItemGrid(*s.frame);
        QVERIFY(grid->GetRowCount() >= 4);
        grid->SelectRowById(0);
        s.frame->RunCommand(kCmdSearch);
        auto* dlg = s.frame->findChild<CCorvaneSearchMessageDlg*>();
        QVERIFY(dlg);
        for (QTreeWidgetItemIterator it(dlg->m_tree); *it; ++it) (*it)->setCheckState(0, Qt::Checked);
        dlg->m_editSubject->setText("Three");
        dlg->OnFind();
        QVERIFY(QTest::qWaitFor([dlg] { return !dlg->IsSearching(); }, 60000));
        QCOMPARE(dlg->Results()->RowCount(), 1);
        const qint64 hit = dlg->Results()->Row(0)->item.datum;
        QVERIFY(grid->GetRowDatum(0) != hit);
        QTableView* list = dlg->m_listResults;
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 4)).center());
        QVERIFY(s.WaitIdle());
        const QModelIndexList rows = grid->View()->selectionModel()->selectedRows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(grid->Proxy()->index(rows[0].row(), kColSubject).data().toString(), QString("Three"));
        QCOMPARE(grid->GetRowDatum(grid->FindRowIdByDatum(hit)), std::optional<std::int64_t>(hit));
        dlg->reject();
    }

    // The Search dialog's rows offer the same menu: a found item is saved as the grid's is.
    void aSearchResultRowSavesItsItem() {
        Started s;
        QVERIFY(s.Open(SampleModel(), kModeStandard));
        CItemSaveMenu* menu = CItemSaveMenu::Of(*s.frame);
        QVERIFY(menu);
        const QString target = QDir(s.out.path()).filePath("found.eml");
        menu->m_fnAskPath = [&](const QString&, const QString&) { return target; };
        // The dialog opens beside the main window, which stays usable.
        s.frame->RunCommand(kCmdSearch);
        auto* dlg = s.frame->findChild<CCorvaneSearchMessageDlg*>();
        QVERIFY(dlg && dlg->isVisible());
        const auto inbox = dlg->m_tree->findItems("Inbox", Qt::MatchContains | Qt::MatchRecursive);
        if (!inbox.isEmpty()) inbox.first()->setCheckState(0, Qt::Checked);
        dlg->m_editSubject->setText("Two");
        dlg->OnFind();
        QVERIFY(QTest::qWaitFor([dlg] { return !dlg->IsSearching(); }, 60000));
        QCOMPARE(dlg->Results()->RowCount(), 1);
        // The menu runs its own loop: pick "Save as EML" from inside it.
        qvuitest::PopupPicker picker("Save as EML");
        QTableView* list = dlg->m_listResults;
        const QRect cell = list->visualRect(list->model()->index(0, 3));
        QTest::mouseClick(list->viewport(), Qt::RightButton, {}, cell.center());
        QVERIFY(QTest::qWaitFor([&s] { return !s.app->Jobs().IsActive(); }, 60000));
        dlg->reject();
        QVERIFY(picker.Picked());
        QVERIFY(s.WaitIdle());
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().contains("Subject: Two"));
    }
};

QTEST_MAIN(SaveCommandTest)
#include "save_command_test.moc"
