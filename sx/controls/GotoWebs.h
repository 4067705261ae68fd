#pragma once

// Opens a web address in the desktop's browser or starts a mail to an address
// in its mail program, through the desktop's own link handling.

#include "platform/core/Exception.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

inline constexpr char16_t NoBrowserMessage[] = u"Не найден ни один установленный браузер Интернет";
inline constexpr char16_t BrowserStartMessage[] = u"Ошибка запуска браузера Интернет";
inline constexpr char16_t MailStartMessage[] = u"Ошибка работы с электронной почтой";

// A component that only carries a web and a mail address for the form that holds it.
class TGotoWeb : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Url MEMBER m_url)
    Q_PROPERTY(QString EMail MEMBER m_email)
public:
    explicit TGotoWeb(QObject* owner = nullptr);

    QString Url() const { return m_url; }
    QString EMail() const { return m_email; }

private:
    QString m_url;
    QString m_email;
};

// How links leave the process: whether anything can open them, and the opening itself.
struct TLinkOpener
{
    std::function<bool()> available;
    std::function<bool(const QUrl&)> open;
};
// The desktop's: the link handler program "xdg-open" on the path, and QDesktopServices.
TLinkOpener DesktopLinkOpener();
// Replaces the opener for the process (tests); an empty one restores the desktop's.
void SetLinkOpener(TLinkOpener opener);

// Opens address in the browser. Raises Exception "Не найден ни один
// установленный браузер Интернет" when nothing opens links, "Ошибка запуска
// браузера Интернет" when opening fails.
void OpenUrl(const QString& address);
// Starts a mail to address. The same first message; "Ошибка работы с
// электронной почтой" when it fails.
void SendMailTo(const QString& address);
