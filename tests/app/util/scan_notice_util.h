#pragma once
// Room tests/app/util/: helpers shared by the UI tests.
// What the scan notice tests share: a started program whose Open command scans a file
// with given settings (no dialog), the builder's layouts as test rows with the settings
// that read them, and ostscan run on the same file.
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QtTest>
#include <memory>
#include <optional>

#include "app/scan/open_command.h"
#include "app/shell/halberd_app.h"
#include "app/shell/main_frame.h"
#include "app/shell/scan_settings.h"
#include "tests/app/util/app_test_util.h"
#include "tests/app/util/test_notifier.h"
#include "tests/fixtures/ost_builder.h"

namespace qvuitest {

struct ScanNoticeProgram : StartedApp {
    std::unique_ptr<qv::ui::COpenCommand> open;
    qv::ui::CScanSettings next;  // what the dialog answers

    ScanNoticeProgram() {
        open = std::make_unique<qv::ui::COpenCommand>(*app, *frame, frame->ScanViews());
        open->m_fnRunDialog = [this] {
            next.CommitTo(*app);
            return true;
        };
        next.strTempPath = dir.path();
    }
    QString Path(const QString& name) const { return dir.path() + "/" + name; }
    bool Scan(const QString& path, int mode, int type, int encryption) {
        next.strOstFilePath = path;
        next.nRecoveryMode = mode;
        next.nOstFileType = type;
        next.nEncryptionType = encryption;
        notifier->Clear();
        open->OnOpenOstFile();
        return QTest::qWaitFor([this] { return !app->Jobs().IsActive(); }, 60000);
    }
};

// A mailbox of one folder "Inbox" with cMails messages "Mail 0", "Mail 1", ...
inline qvfix::Model InboxModel(int cMails) {
    qvfix::Model m;
    auto& in = m.AddFolder(u"Inbox");
    for (int i = 0; i < cMails; ++i)
        in.messages.push_back(qvfix::Mail(u"Mail " + QString::number(i).toStdU16String(), u"Body"));
    return m;
}

// The builder's encoding for a layout: the engine never decodes a 4 KB file's blocks.
inline qvfix::Encoding EncodingFor(qvfix::Layout l) {
    return l == qvfix::Layout::Unicode4K ? qvfix::Encoding::None : qvfix::Encoding::Permute;
}
inline int TypeOf(qvfix::Layout l) { return l == qvfix::Layout::Ansi ? qv::ui::kFileAnsi : qv::ui::kFileUnicode; }
inline int SettingOf(qvfix::Layout l) { return l == qvfix::Layout::Unicode4K ? 3 : int(EncodingFor(l)); }

inline void AddLayoutRows() {
    QTest::addColumn<int>("layout");
    QTest::newRow("ansi") << int(qvfix::Layout::Ansi);
    QTest::newRow("unicode512") << int(qvfix::Layout::Unicode512);
    QTest::newRow("unicode4k") << int(qvfix::Layout::Unicode4K);
}

struct OstscanRun {
    int status = -1;
    QStringList out, err;
};

// ostscan (the test program's QV_OSTSCAN) on the file; nullopt when it is not built.
inline std::optional<OstscanRun> Ostscan(const QStringList& args) {
    const QString program = QStringLiteral(QV_OSTSCAN);
    if (program.isEmpty()) return std::nullopt;
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000)) return OstscanRun{};
    return OstscanRun{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
                      QString::fromUtf8(p.readAllStandardError()).split('\n', Qt::SkipEmptyParts)};
}

inline QStringList Warnings(const OstscanRun& r) { return r.out.filter(QRegularExpression("^warning\t")); }
inline QString Total(const OstscanRun& r) {
    const QStringList t = r.out.filter(QRegularExpression("^total\t"));
    return t.isEmpty() ? QString() : t.front();
}

}  // namespace qvuitest
