/*
 * Drives the database login form in two ways: as a plain widget whose texts and buttons are read
 * directly, and as the modal dialog behind LoginDialog. A modal call does not return until its
 * dialog closes, so answerLogin queues the user's reply first and the dialog's own event loop
 * carries it out. The table test then compares the returned flag and the two strings passed by
 * reference after OK and after Cancel.
 */
#include "sx/databases/DbLogin.h"
#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Answers the next modal dialog: types the password and presses the button.
void answerLogin(const QString& password, bool confirm)
{
    // The timer fires once an event loop runs, here the one inside the dialog, so answerLogin has
    // to be called before LoginDialog. By then answerLogin has returned, which is why the lambda
    // captures copies.
    QTimer::singleShot(0, [=] {
        auto* form = qobject_cast<TDatabaseLoginForm*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        form->EditPassword->setText(password);
        (confirm ? form->ButtonOK : form->ButtonCancel)->click();
    });
}

TEST(DbLogin, TheFormShowsTheTextsAndHidesThePassword)
{
    TDatabaseLoginForm form;
    form.EditDatabase->setText(QStringLiteral("Склад"));
    form.EditUserName->setText(QStringLiteral("sysdba"));
    form.EditPassword->setText(QStringLiteral("secret"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Подключение к базе данных"));
    EXPECT_FALSE(form.EditDatabase->isEnabled());
    EXPECT_EQ(form.EditPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form.ButtonOK->text(), QStringLiteral("OK"));
    EXPECT_TRUE(form.ButtonOK->isDefault());
    EXPECT_EQ(form.ButtonCancel->text(), QStringLiteral("Отмена"));
    QStringList labels;
    for (const QLabel* label : form.findChildren<QLabel*>()) {
        labels << label->text();
    }
    // Comparing whole lists pins the order of the labels and their number as well as their texts.
    EXPECT_EQ(labels, QStringList({"База данных:", "Имя пользователя:", "Пароль пользователя:"}));
    EXPECT_TRUE(form.grab().save(outputPath(QStringLiteral("DatabaseLoginForm.png"))));
}

TEST(DbLogin, ConfirmingGivesTheEditsAndCancellingKeepsTheValues)
{
    struct Row
    {
        const char* name;
        bool confirm;
        const char* password;
        bool result;
        const char* userName;
        const char* passwordAfter;
    };
    const Row rows[] = {
        {"Confirmed", true, "pw", true, "admin", "pw"},
        {"ConfirmedEmpty", true, "", true, "admin", ""},
        {"Cancelled", false, "pw", false, "admin", "old"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString userName = QStringLiteral("admin");
        QString password = QStringLiteral("old");
        answerLogin(QString::fromUtf8(row.password), row.confirm);
        EXPECT_EQ(LoginDialog(QStringLiteral("Склад"), userName, password), row.result);
        EXPECT_EQ(userName, QString::fromUtf8(row.userName));
        // Cancelled types "pw" but must leave "old" here, while ConfirmedEmpty replaces "old" with
        // an empty password.
        EXPECT_EQ(password, QString::fromUtf8(row.passwordAfter));
    }
}

} // namespace
