#pragma once
// Room app/preview/: output pane, log, preview viewer, browser, RTF reader and the preview worker.
// The viewer's HTML view. It shows the preview files the program writes into its work folder
// (.html pages and .mht mail archives) and nothing from the network: a mail's remote images,
// style sheets and frames would tell the sender that the mailbox is being read.
#include <QString>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <atomic>

class QWebEngineProfile;

namespace qv::ui {

// Lets through only local content (files, data: and cid: parts of the archive, blank pages).
// With a root folder set, files outside it are refused too.
class CLocalOnlyInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
    void SetRoot(const QString& strFolder);
    static bool IsAllowed(const QUrl& url, const QString& strRoot);
    int BlockedCount() const { return m_nBlocked.load(); }

private:
    QString m_strRoot;
    std::atomic<int> m_nBlocked{0};
};

class CCorvaneWebBrowser : public QWebEngineView {
    Q_OBJECT
public:
    explicit CCorvaneWebBrowser(QWidget* parent = nullptr);
    ~CCorvaneWebBrowser() override;

    // Shows a local file path or a URL. Remote addresses show a blank page instead.
    void Navigate(const QString& strUrl);
    // Files outside this folder are not shown (empty: any local file).
    void SetLocalRoot(const QString& strFolder);
    CLocalOnlyInterceptor* Interceptor() const { return m_pInterceptor; }

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    QWebEngineProfile* m_pProfile = nullptr;
    CLocalOnlyInterceptor* m_pInterceptor = nullptr;
};

}  // namespace qv::ui
