#pragma once
// Room tests/app/preview/: tests of the output pane and previews.
// Running a script in a test's web page and waiting for its answer.
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QtTest>

namespace qvuitest {

// The script's result, or an invalid value when none came within 20 seconds.
inline QVariant RunScript(QWebEnginePage* page, const QString& script) {
    QVariant result;
    bool done = false;
    page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 60000)) return {};
    return result;
}

}  // namespace qvuitest
