/*
 * Both public calls turn their address into a QUrl and pass it to one helper, which asks the
 * process-wide opener whether links can be opened, then opens the URL and throws the caller's
 * message on failure.
 */
#include "sx/controls/GotoWebs.h"

#include <QDesktopServices>
#include <QStandardPaths>

namespace {

TLinkOpener& linkOpener()
{
    static TLinkOpener opener = DesktopLinkOpener();
    return opener;
}

void openLink(const QUrl& url, const char16_t* failure)
{
    const TLinkOpener& opener = linkOpener();
    if (!opener.available()) {
        throw Exception(QString::fromUtf16(NoBrowserMessage));
    }
    if (!url.isValid() || !opener.open(url)) {
        throw Exception(QString::fromUtf16(failure));
    }
}

} // namespace

TGotoWeb::TGotoWeb(QObject* owner)
    : QObject(owner)
{
}

TLinkOpener DesktopLinkOpener()
{
    return {[] { return !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty(); },
        [](const QUrl& url) { return QDesktopServices::openUrl(url); }};
}

void SetLinkOpener(TLinkOpener opener)
{
    // An opener lacking either function counts as empty, since calling an empty std::function
    // would throw.
    linkOpener() = opener.available && opener.open ? std::move(opener) : DesktopLinkOpener();
}

void OpenUrl(const QString& address)
{
    // fromUserInput gives a bare host name the http scheme.
    openLink(QUrl::fromUserInput(address), BrowserStartMessage);
}

void SendMailTo(const QString& address)
{
    openLink(QUrl(QStringLiteral("mailto:") + address), MailStartMessage);
}
