#pragma once
// Room tests/app/util/: helpers shared by the UI tests.
// A started program that has scanned a file of the test-file builder as the Open command
// does, without its dialog, and waits for the jobs it starts.
#include <QString>
#include <QtTest>

#include "app/scan/open_command.h"
#include "app/shell/halberd_app.h"
#include "app/shell/main_frame.h"
#include "tests/app/util/app_test_util.h"
#include "tests/app/util/test_notifier.h"
#include "tests/fixtures/ost_builder.h"

namespace qvuitest {

struct ScannedApp : StartedApp {
    // Until no job is active (a job started by the end of another counts as going on).
    bool WaitIdle() {
        return QTest::qWaitFor([this] { return !app->Jobs().IsActive(); }, 60000);
    }
    // Writes the model into the temporary folder and scans it; the scan's own notice is
    // cleared.
    bool Open(const qvfix::Model& model, int mode) {
        const QString path = dir.filePath("box.ost");
        if (!qvfix::Build(model).Write(path.toStdString())) return false;
        app->m_strOstFilePath = path;
        app->m_nRecoveryMode = mode;
        app->m_nOstFileType = 2;
        app->m_nEncryptionType = 0;
        qv::ui::COpenCommand open(*app, *frame, frame->ScanViews());
        open.m_fnRunDialog = [] { return true; };
        open.OnOpenOstFile();
        const bool ok = WaitIdle() && frame->Engine() != nullptr;
        notifier->Clear();
        return ok;
    }
};

}  // namespace qvuitest
