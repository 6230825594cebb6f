// Room tests/app/shell/: tests of the application shell.
// One copy per user: two programs started together, exactly one runs; a refused copy
// leaves the running copy's work folder alone. Runs the real start-up in child processes.
#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <fstream>

#include "app/shell/app_texts.h"
#include "app/shell/single_instance.h"

namespace fs = std::filesystem;

namespace {

QProcessEnvironment ProbeEnvironment(const QString& root) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", root + "/run");
    env.insert("XDG_CONFIG_HOME", root + "/config");
    env.insert("TMPDIR", root + "/tmp");
    return env;
}

// A probe that holds the lock, once it has it, until its standard input is closed.
void StartProbe(QProcess& process, const QString& root) {
    process.setProcessEnvironment(ProbeEnvironment(root));
    process.start(QV_INSTANCE_PROBE);
}

// Waits until the probe has said whether it runs or was refused; returns what it printed.
QString Verdict(QProcess& process) {
    QString out;
    QDeadlineTimer deadline(60000);
    for (;;) {
        out += QString::fromUtf8(process.readAllStandardOutput());
        if (out.contains("RUNNING") || out.contains("REFUSED") || deadline.hasExpired()) return out;
        if (!process.waitForReadyRead(static_cast<int>(deadline.remainingTime())) &&
            process.state() == QProcess::NotRunning) {
            return out + QString::fromUtf8(process.readAllStandardOutput());
        }
    }
}

// Lets a running probe end and waits for it.
bool Release(QProcess& process) {
    process.closeWriteChannel();
    return process.waitForFinished(60000);
}

}  // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT
private slots:
    void lockInOneProcess() {
        QTemporaryDir dir;
        auto first = std::make_unique<qv::ui::CSingleInstanceMutex>(dir.path());
        QVERIFY(!first->IsAnotherInstanceRunning());
        {
            qv::ui::CSingleInstanceMutex second(dir.path());
            QVERIFY(second.IsAnotherInstanceRunning());
        }
        first.reset();
        qv::ui::CSingleInstanceMutex third(dir.path());
        QVERIFY(!third.IsAnotherInstanceRunning());
        // A lock that cannot be made for another reason does not count as a copy.
        qv::ui::CSingleInstanceMutex nowhere(dir.path() + "/missing/folder");
        QVERIFY(!nowhere.IsAnotherInstanceRunning());
    }

    void twoStartedTogetherOneRuns() {
        QTemporaryDir dir;
        const QString root = dir.path();
        QVERIFY(QDir().mkpath(root + "/run") && QDir().mkpath(root + "/tmp"));
        QFile::setPermissions(root + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner);
        QProcess a, b;
        StartProbe(a, root);
        StartProbe(b, root);
        // The copy that runs keeps the lock until both have spoken.
        QString outA = Verdict(a);
        QString outB = Verdict(b);
        QVERIFY(Release(a));
        QVERIFY(Release(b));
        outA += QString::fromUtf8(a.readAllStandardOutput());
        outB += QString::fromUtf8(b.readAllStandardOutput());
        const int running = int(outA.contains("RUNNING")) + int(outB.contains("RUNNING"));
        const int refused = int(outA.contains("REFUSED")) + int(outB.contains("REFUSED"));
        QCOMPARE(running, 1);
        QCOMPARE(refused, 1);
        const QString& loser = outA.contains("REFUSED") ? outA : outB;
        QVERIFY2(loser.contains("NOTICE: " + qv::ui::kAnotherInstance), qPrintable(loser));
        QCOMPARE((outA.contains("REFUSED") ? a : b).exitCode(), 3);
    }

    void refusedCopyLeavesWorkFolderAlone() {
        QTemporaryDir dir;
        const QString root = dir.path();
        QVERIFY(QDir().mkpath(root + "/run") && QDir().mkpath(root + "/tmp"));
        QProcess first;
        StartProbe(first, root);
        const QString firstOut = Verdict(first);
        QVERIFY2(firstOut.contains("RUNNING"), qPrintable(firstOut));
        // The running copy's work file, as a scan would have it.
        const fs::path work = fs::path(root.toStdString()) / "tmp" / "CorvaneQuelvarTmpv6";
        fs::create_directories(work);
        std::ofstream(work / "stdTmp.txt") << "records";

        QProcess second;
        StartProbe(second, root);
        second.closeWriteChannel();  // were it to run, it would end at once
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitCode(), 3);
        QVERIFY(fs::exists(work / "stdTmp.txt"));
        QVERIFY(Release(first));
        QCOMPARE(first.exitCode(), 0);
    }
};

QTEST_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
