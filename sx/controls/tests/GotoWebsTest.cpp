#include "sx/controls/GotoWebs.h"

#include <QScopeGuard>
#include <QVariant>

#include <gtest/gtest.h>

namespace {

struct FakeDesktop
{
    bool available = true;
    bool opens = true;
    QList<QUrl> opened;

    // Both lambdas hold this, so the opener must not be called once the desktop is gone.
    void install()
    {
        SetLinkOpener({[this] { return available; },
            [this](const QUrl& url) {
                // Recorded before the answer is given, so a refused open still counts as an
                // attempt.
                opened.append(url);
                return opens;
            }});
    }
};

// An empty result means that nothing was thrown with a text, so a call that wrongly succeeds fails
// the comparison too.
QString messageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Exception& e) {
        return e.message();
    }
    return QString();
}

} // namespace

TEST(GotoWebsTest, AddressesGoToTheDesktop)
{
    FakeDesktop desktop;
    desktop.install();
    // Declared after the desktop and so destroyed before it: the opener is emptied while the
    // object its lambdas point to still lives.
    const auto restore = qScopeGuard([] { SetLinkOpener({}); });
    OpenUrl(QStringLiteral("https://www.brennovik.example"));
    OpenUrl(QStringLiteral("www.brennovik.example/torrevane"));
    SendMailTo(QStringLiteral("support@brennovik.example"));
    ASSERT_EQ(desktop.opened.size(), 3);
    EXPECT_EQ(desktop.opened[0], QUrl(QStringLiteral("https://www.brennovik.example")));
    EXPECT_EQ(desktop.opened[1], QUrl(QStringLiteral("http://www.brennovik.example/torrevane")));
    EXPECT_EQ(desktop.opened[2], QUrl(QStringLiteral("mailto:support@brennovik.example")));
}

TEST(GotoWebsTest, FailuresNameWhatFailed)
{
    const struct
    {
        const char* name;
        bool available;
        bool opens;
        bool mail;
        const char* expected;
    } cases[] = {
        {"NoBrowserForAPage", false, true, false, "Не найден ни один установленный браузер Интернет"},
        {"NoBrowserForAMail", false, true, true, "Не найден ни один установленный браузер Интернет"},
        {"PageNotOpened", true, false, false, "Ошибка запуска браузера Интернет"},
        {"MailNotStarted", true, false, true, "Ошибка работы с электронной почтой"},
    };
    const auto restore = qScopeGuard([] { SetLinkOpener({}); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDesktop desktop;
        desktop.available = c.available;
        desktop.opens = c.opens;
        desktop.install();
        const QString message = messageOf([&] {
            if (c.mail) {
                SendMailTo(QStringLiteral("support@brennovik.example"));
            } else {
                OpenUrl(QStringLiteral("https://www.brennovik.example"));
            }
        });
        EXPECT_EQ(message, QString::fromUtf8(c.expected));
        // Nothing is started when no browser exists.
        EXPECT_EQ(desktop.opened.size(), c.available ? 1 : 0);
    }
}

TEST(GotoWebsTest, TheComponentOnlyCarriesItsAddresses)
{
    TGotoWeb web;
    // Set by property name and read back through the getters: an undeclared name would only create
    // a dynamic property and leave the getters unchanged.
    web.setProperty("Url", QStringLiteral("https://www.brennovik.example"));
    web.setProperty("EMail", QStringLiteral("support@brennovik.example"));
    EXPECT_EQ(web.Url(), QStringLiteral("https://www.brennovik.example"));
    EXPECT_EQ(web.EMail(), QStringLiteral("support@brennovik.example"));
}
