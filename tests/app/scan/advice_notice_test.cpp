// Room tests/app/scan/: tests of the settings dialog, Open and the scan workers.
// Advice that holds: what a Standard scan proposes reads more, in the real main window with
// the real engine, and ostscan gives the same facts as warning lines. One table: a file of
// one type scanned as the other (its index is whole: Standard Mode with the type the file
// shows reads it all; Deep, which carves whatever the type, warns of nothing), a lost node
// index page (Deep Mode first, which finds the items no surviving page lists, while
// Advanced lists no more than Standard), a file cut short that Standard cannot read (said
// as such, and Deep first where it runs). Builder files of each layout, and the named
// samples where they are present.
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include "app/scan/ost_detect.h"
#include "app/scan/scan_warnings.h"
#include "app/scan/scan_worker.h"
#include "tests/app/util/scan_notice_util.h"

using namespace qv::ui;
using namespace qvuitest;

namespace {

using Program = qvuitest::ScanNoticeProgram;

enum class Damage { OtherType, LostNodePage, CutShort };

constexpr int kInbox = 12;

qvfix::Model MailModel() {
    qvfix::Model m = InboxModel(kInbox);
    m.AddFolder(u"Sent Items").messages.push_back(qvfix::Mail(u"Sent one", u"Body"));
    return m;
}

QString Names(int type, int setting) {
    return QStringLiteral("file type %1 and %2").arg(FileTypeName(type), EncryptionName(setting));
}

QString ModeArg(int mode) {
    return mode == kModeDeep ? QStringLiteral("deep") : mode == kModeAdvanced ? QStringLiteral("advanced")
                                                                              : QStringLiteral("standard");
}
QString TypeArg(int type) { return type == kFileAnsi ? QStringLiteral("ansi") : QStringLiteral("unicode"); }
QString EncodingArg(int setting) {
    static const char* const names[] = {"none", "compressible", "high", "4k"};
    return QString::fromLatin1(names[setting]);
}

std::optional<OstscanRun> Scan(const QString& file, int mode, int type, int setting) {
    return Ostscan({"--mode", ModeArg(mode), "--type", TypeArg(type), "--encoding", EncodingArg(setting), "--threads",
                    "2", file});
}

// The message count of ostscan's total line (-1 when there is none).
int Messages(const OstscanRun& r) {
    const QRegularExpressionMatch m = QRegularExpression("messages=(\\d+)").match(Total(r));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The file of a row, written into dir: a builder file of the layout with the damage, or
// the named sample with it (empty when the sample is absent). type and setting: what the
// file is read with; cMessages: what a whole scan lists.
struct Case {
    QString file;
    int type = kFileUnicode;
    int setting = kEncNone;
    int cMessages = 0;
};

std::optional<Case> BuilderCase(Program& p, qvfix::Layout l, Damage damage) {
    qvfix::BuiltFile f = qvfix::Build(MailModel(), {.layout = l, .encoding = EncodingFor(l), .btreeFanout = 4});
    if (damage == Damage::LostNodePage) {
        const qvfix::PageInfo* leaf = qvfix::MessageLeafWithSibling(f);
        if (!leaf) return std::nullopt;
        qvfix::ZeroPage(f, leaf->offset);
    }
    // The builder writes its indexes after the items: half of the file holds no page of them.
    if (damage == Damage::CutShort) qvfix::Truncate(f.bytes, f.bytes.size() / 2);
    Case c{p.Path("box.ost"), TypeOf(l), SettingOf(l), kInbox + 1};
    if (!f.Write(c.file.toStdString())) return std::nullopt;
    return c;
}

// The sample with its own damage: 512 bytes of a node page zeroed, or cut at 45 %.
std::optional<Case> SampleCase(Program& p, const QString& name, int type, int setting, int cMessages,
                               Damage damage) {
    QFile in(CorpusDir() + QStringLiteral("/simiden__pst2john/samples/") + name);
    if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = in.readAll();
    if (damage == Damage::LostNodePage) bytes.replace(0x49ba00, 512, QByteArray(512, '\0'));
    if (damage == Damage::CutShort) bytes.truncate(bytes.size() * 45 / 100);
    Case c{p.Path(name), type, setting, cMessages};
    QFile out(c.file);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) return std::nullopt;
    return c;
}

}  // namespace

class AdviceNoticeTest : public QObject {
    Q_OBJECT
private slots:
    void standardAdviceReadsMore_data() {
        QTest::addColumn<int>("damage");
        QTest::addColumn<int>("layout");  // -1: the sample
        QTest::addColumn<QString>("sample");
        QTest::addColumn<int>("sampleType");
        QTest::addColumn<int>("sampleSetting");
        QTest::addColumn<int>("sampleMessages");
        const int other = int(Damage::OtherType), lost = int(Damage::LostNodePage), cut = int(Damage::CutShort);
        for (const auto& [name, l] : {std::pair{"ansi", qvfix::Layout::Ansi}, {"unicode512", qvfix::Layout::Unicode512},
                                      {"unicode4k", qvfix::Layout::Unicode4K}}) {
            QTest::addRow("%s read as the other type", name) << other << int(l) << QString() << 0 << 0 << 0;
            QTest::addRow("%s lost node page", name) << lost << int(l) << QString() << 0 << 0 << 0;
            QTest::addRow("%s cut short", name) << cut << int(l) << QString() << 0 << 0 << 0;
        }
        const QString fox = QStringLiteral("2003_no-encryption_quickbrownfox.pst");
        QTest::newRow("quickbrownfox read as ansi") << other << -1 << fox << int(kFileUnicode) << 0 << 76;
        QTest::newRow("97_outlook read as unicode") << other << -1 << QStringLiteral("97_outlook_qwerty12345.pst")
                                                    << int(kFileAnsi) << int(kEncCompressible) << 180;
        QTest::newRow("quickbrownfox node page 0x49ba00") << lost << -1 << fox << int(kFileUnicode) << 0 << 76;
        QTest::newRow("quickbrownfox cut at 45%") << cut << -1 << fox << int(kFileUnicode) << 0 << 76;
    }
    void standardAdviceReadsMore() {
        QFETCH(int, damage);
        QFETCH(int, layout);
        QFETCH(QString, sample);
        QFETCH(int, sampleType);
        QFETCH(int, sampleSetting);
        QFETCH(int, sampleMessages);
        const auto d = Damage(damage);
        Program p;
        const std::optional<Case> c =
            layout >= 0 ? BuilderCase(p, qvfix::Layout(layout), d)
                        : SampleCase(p, sample, sampleType, sampleSetting, sampleMessages, d);
        if (!c) QSKIP("the sample is not present");
        const int otherType = c->type == kFileAnsi ? kFileUnicode : kFileAnsi;
        const int readType = d == Damage::OtherType ? otherType : c->type;

        QVERIFY(p.Scan(c->file, kModeStandard, readType, c->setting));
        const QStringList texts = p.notifier->Texts();
        // The scan's own end text comes last (the engine's box of an index it cannot read
        // may come before it).
        QVERIFY(!texts.isEmpty());
        const QString notice = texts.last();
        auto standard = Scan(c->file, kModeStandard, readType, c->setting);
        if (!standard) QSKIP("ostscan is not built");

        switch (d) {
            case Damage::OtherType: {
                // The index is whole: the type the file shows is proposed for Standard Mode,
                // which then reads every message.
                QCOMPARE(notice, scan_text::kAborted +
                                     QStringLiteral(" The file is of file type %1, not %2 as selected, so its index "
                                                    "could not be read with that type: select %3 and scan again in "
                                                    "Standard Mode.")
                                         .arg(FileTypeName(c->type), FileTypeName(otherType),
                                              Names(c->type, c->setting)));
                QVERIFY(!notice.contains("Advanced"));
                QCOMPARE(standard->status, 1);
                QCOMPARE(Warnings(*standard), QStringList{QStringLiteral("warning\tother-file-type\t%1").arg(c->type)});
                QVERIFY(p.Scan(c->file, kModeStandard, c->type, c->setting));
                QCOMPARE(p.notifier->Texts(), QStringList{scan_text::kCompleted});
                auto proposed = Scan(c->file, kModeStandard, c->type, c->setting);
                QCOMPARE(proposed->status, 0);
                QCOMPARE(Messages(*proposed), c->cMessages);
                if (c->setting < kEncHigh) {
                    // Deep carves the heaps whatever the type, and counts nothing against an
                    // index of the other layout, which it cannot read: no warning but the
                    // name map, which it may not find through that index either.
                    auto deep = Scan(c->file, kModeDeep, otherType, c->setting);
                    QStringList deepWarnings = Warnings(*deep);
                    deepWarnings.removeAll(QStringLiteral("warning\tnamed-fields\t1"));
                    QVERIFY2(deep->status == (Warnings(*deep).isEmpty() ? 0 : 4) && deepWarnings.isEmpty(),
                             qPrintable(Warnings(*deep).join('|')));
                    QVERIFY2(Messages(*deep) >= c->cMessages, qPrintable(Total(*deep)));
                }
                break;
            }
            case Damage::LostNodePage: {
                const int cStandard = Messages(*standard);
                QVERIFY2(cStandard >= 0 && cStandard < c->cMessages, qPrintable(Total(*standard)));
                QVERIFY2(notice.startsWith(scan_text::kCompleted + QStringLiteral(" Part of the file's index is "
                                                                                  "damaged (1 index page(s)")),
                         qPrintable(notice));
                auto advanced = Scan(c->file, kModeAdvanced, c->type, c->setting);
                // No older copy of the page survives: Advanced lists no more than Standard.
                QCOMPARE(Messages(*advanced), cStandard);
                if (c->setting >= kEncHigh) {
                    // Deep Mode does not run with this encoding: Advanced is all there is.
                    QVERIFY2(notice.endsWith(QStringLiteral(", which finds the items of a lost node page only where "
                                                            "an older copy of the page survives.")),
                             qPrintable(notice));
                    QVERIFY(!notice.contains("Deep"));
                    break;
                }
                // Deep first, with what it does not give; Deep finds every message.
                QVERIFY2(notice.contains(QStringLiteral(" are missing: select Deep Mode first, which searches the "
                                                        "whole file for the items no surviving page lists. Advanced "
                                                        "Mode, which rebuilds the index from the pages of the file, "
                                                        "with ") +
                                         Names(c->type, c->setting) +
                                         QStringLiteral(", finds them only where an older copy of the lost page "
                                                        "survives. ") +
                                         scan_text::kDeepGivesLess),
                         qPrintable(notice));
                auto deep = Scan(c->file, kModeDeep, c->type, c->setting);
                QVERIFY2(Messages(*deep) >= c->cMessages, qPrintable(Total(*deep)));
                break;
            }
            case Damage::CutShort: {
                // Said as Advanced and Deep say it, then the step that reads more: Deep Mode
                // where it runs (it finds the items whose heaps are left), else Advanced.
                static const QRegularExpression cutLine(QStringLiteral("^warning\tcut-short\t(\\d+)$"));
                const QRegularExpressionMatch m = cutLine.match(Warnings(*standard).value(0));
                QVERIFY2(m.hasMatch(), qPrintable(Warnings(*standard).join('|')));
                QCOMPARE(standard->status, 1);
                const QString cut =
                    scan_text::kAborted +
                    QStringLiteral(" The file is cut short: %1 bytes are missing from its end. ").arg(m.captured(1));
                auto advanced = Scan(c->file, kModeAdvanced, c->type, c->setting);
                QCOMPARE(advanced->status, 4);
                QVERIFY(Warnings(*advanced).contains(Warnings(*standard).front()));
                QVERIFY(p.Scan(c->file, kModeAdvanced, c->type, c->setting));
                QVERIFY2(p.notifier->Texts().value(0).contains(cut.mid(scan_text::kAborted.size() + 1).trimmed()),
                         qPrintable(p.notifier->Texts().join('|')));
                const QString gives = QStringLiteral("lists only the folders and items those pages name, and "
                                                     "reads only those whose data lay before the cut.");
                if (c->setting >= kEncHigh) {
                    // Deep Mode does not run with this encoding: Advanced, with what it gives.
                    QCOMPARE(notice, cut +
                                         QStringLiteral("Its index could not be read: select Advanced Mode, which "
                                                        "rebuilds the index from the pages left, with ") +
                                         Names(c->type, c->setting) + QStringLiteral("; it ") + gives);
                    break;
                }
                QCOMPARE(notice, cut +
                                     QStringLiteral("Its index could not be read: select Deep Mode first, which "
                                                    "searches what is left of the file for items. Advanced Mode, "
                                                    "which rebuilds the index from the pages left, with ") +
                                     Names(c->type, c->setting) +
                                     QStringLiteral(", ") + gives + QLatin1Char(' ') + scan_text::kDeepGivesLess);
                auto deep = Scan(c->file, kModeDeep, c->type, c->setting);
                QVERIFY(Warnings(*deep).contains(Warnings(*standard).front()));
                QVERIFY2(Messages(*deep) > Messages(*advanced), qPrintable(Total(*deep) + " " + Total(*advanced)));
                break;
            }
        }
    }
};

QTEST_MAIN(AdviceNoticeTest)
#include "advice_notice_test.moc"
