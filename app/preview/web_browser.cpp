// Room app/preview/: output pane, log, preview viewer, browser, RTF reader and the preview worker.
#include "app/preview/web_browser.h"

#include <QChildEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>

namespace qv::ui {

namespace {

// Expects a scheme already in lower case, as IsAllowed passes it. data:, cid:, about: and blob:
// name nothing to fetch from a host, so they pass with no root check; every other scheme is
// refused.
bool IsLocalScheme(const QString& scheme) {
    return scheme == QLatin1String("file") || scheme == QLatin1String("data") ||
           scheme == QLatin1String("cid") || scheme == QLatin1String("about") ||
           scheme == QLatin1String("blob");
}

// Refuses navigation away to anything remote (a clicked link in a previewed mail).
class CLocalPage : public QWebEnginePage {
public:
    explicit CLocalPage(QWebEngineProfile* profile) : QWebEnginePage(profile) {}
    QString m_strRoot;

protected:
    // Every navigation, clicked links included, gets the same test as Navigate, using the page's
    // own copy of the root that SetLocalRoot keeps in step with the interceptor's; a refused one
    // leaves the current page shown.
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        return CLocalOnlyInterceptor::IsAllowed(url, m_strRoot);
    }
    // Returning null means a link or script asking for a new window or tab opens nothing.
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                  const QString&) override {}
};

}  // namespace

bool CLocalOnlyInterceptor::IsAllowed(const QUrl& url, const QString& strRoot) {
    const QString scheme = url.scheme().toLower();
    if (!IsLocalScheme(scheme)) return false;
    // A non-file local scheme always passes, and with no root set so does any local file path.
    if (scheme != QLatin1String("file") || strRoot.isEmpty()) return true;
    if (!url.host().isEmpty()) return false;  // file://server/share is the network too
    const QString path = QDir::cleanPath(url.toLocalFile());
    const QString root = QDir::cleanPath(strRoot);
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

void CLocalOnlyInterceptor::SetRoot(const QString& strFolder) { m_strRoot = strFolder; }

// Sees each request the profile makes, including a page's images, style sheets and frames, not
// only navigations. Each refusal adds one to the count, which nothing here resets.
void CLocalOnlyInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (!IsAllowed(info.requestUrl(), m_strRoot)) {
        info.block(true);
        ++m_nBlocked;
    }
}

CCorvaneWebBrowser::CCorvaneWebBrowser(QWidget* parent) : QWebEngineView(parent) {
    // An off-the-record profile of our own: no cookies, cache or history on disk, and the
    // request filter applies to this view only.
    m_pProfile = new QWebEngineProfile(this);
    // The interceptor is a child of the profile and the profile a child of the view, so both are
    // deleted with the view.
    m_pInterceptor = new CLocalOnlyInterceptor(m_pProfile);
    m_pProfile->setUrlRequestInterceptor(m_pInterceptor);
    QWebEngineSettings* s = m_pProfile->settings();
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    // The page is built on this profile so that the interceptor and settings above apply to it. It
    // has no parent, so the destructor must delete it.
    setPage(new CLocalPage(m_pProfile));
    setContextMenuPolicy(Qt::NoContextMenu);
    setAcceptDrops(false);
}

CCorvaneWebBrowser::~CCorvaneWebBrowser() {
    // The page must go before its profile.
    QWebEnginePage* p = page();
    // Detaching first leaves the view holding no pointer to the page it is about to delete.
    setPage(nullptr);
    delete p;
}

// The root is kept in two places, the interceptor for requests and the page for navigations and
// Navigate, so both are set together here.
void CCorvaneWebBrowser::SetLocalRoot(const QString& strFolder) {
    m_pInterceptor->SetRoot(strFolder);
    static_cast<CLocalPage*>(page())->m_strRoot = strFolder;
}

void CCorvaneWebBrowser::Navigate(const QString& strUrl) {
    QUrl url;
    if (strUrl.isEmpty()) {
        url = QUrl(QStringLiteral("about:blank"));
    } else if (strUrl.startsWith(QLatin1Char('/'))) {
        url = QUrl::fromLocalFile(strUrl);
    } else {
        url = QUrl(strUrl);
        if (url.scheme().isEmpty()) url = QUrl::fromLocalFile(QFileInfo(strUrl).absoluteFilePath());
    }
    // Refused addresses load a blank page rather than leaving the previous item's content on
    // screen.
    if (!CLocalOnlyInterceptor::IsAllowed(url, static_cast<CLocalPage*>(page())->m_strRoot))
        url = QUrl(QStringLiteral("about:blank"));
    load(url);
}

bool CCorvaneWebBrowser::event(QEvent* e) {
    // The page draws into a child widget made by the engine; right clicks and Alt keys
    // reach that child, so watch each one as it arrives.
    if (e->type() == QEvent::ChildPolished || e->type() == QEvent::ChildAdded) {
        // Both event types are watched, so the engine's child gets the filter whether it shows up
        // when added or only when polished.
        if (auto* ce = static_cast<QChildEvent*>(e); ce->child() && ce->child()->isWidgetType())
            ce->child()->installEventFilter(this);
    }
    return QWebEngineView::event(e);
}

// Returning true swallows the event: right button presses, releases and double clicks, any context
// menu event, and any key or shortcut check with Alt held. Everything else goes on to the base
// class.
bool CCorvaneWebBrowser::eventFilter(QObject* watched, QEvent* e) {
    switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            if (static_cast<QMouseEvent*>(e)->button() == Qt::RightButton) return true;
            break;
        case QEvent::ContextMenu:
            return true;
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride:
            if (static_cast<QKeyEvent*>(e)->modifiers() & Qt::AltModifier) return true;
            break;
        default:
            break;
    }
    return QWebEngineView::eventFilter(watched, e);
}

// Accepting with no menu is a second guard beside the NoContextMenu policy set in the constructor.
void CCorvaneWebBrowser::contextMenuEvent(QContextMenuEvent* e) { e->accept(); }

}  // namespace qv::ui
