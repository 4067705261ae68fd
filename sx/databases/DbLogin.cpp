/*
 * Asks for the user name and password of a database in a modal form. LoginDialog fills the form,
 * runs it and copies the edits back once it is accepted. The constructor builds the edits and
 * their captions and leaves the password masking and the closing buttons to two free helpers,
 * which work on any QDialog.
 */
#include "sx/databases/DbLogin.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

void MakePasswordEdit(QLineEdit& edit)
{
    edit.setEchoMode(QLineEdit::Password);
    // The style sheet takes a character code, and 42 is the code of "*".
    edit.setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
}

QHBoxLayout* OkCancelRow(QDialog& dialog, QPushButton& ok, QPushButton& cancel)
{
    ok.setDefault(true);
    QObject::connect(&ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(&cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(&ok);
    row->addWidget(&cancel);
    return row;
}

TDatabaseLoginForm::TDatabaseLoginForm(QWidget* parent)
    : QDialog(parent)
    , EditDatabase(new QLineEdit(this))
    , EditUserName(new QLineEdit(this))
    , EditPassword(new QLineEdit(this))
    , ButtonOK(new QPushButton(QStringLiteral("OK"), this))
    , ButtonCancel(new QPushButton(QStringLiteral("Отмена"), this))
{
    setWindowTitle(QStringLiteral("Подключение к базе данных"));
    // The database name is only shown: a disabled edit takes neither typing nor focus, so the tab
    // chain below starts at the user name.
    EditDatabase->setEnabled(false);
    EditDatabase->setBackgroundRole(QPalette::Button);
    MakePasswordEdit(*EditPassword);

    auto* layout = new QVBoxLayout(this);
    const std::pair<const char*, QLineEdit*> rows[]
        = {{"База данных:", EditDatabase}, {"Имя пользователя:", EditUserName}, {"Пароль пользователя:", EditPassword}};
    for (const auto& [caption, edit] : rows) {
        auto* label = new QLabel(QString::fromUtf8(caption), this);
        label->setBuddy(edit);
        layout->addWidget(label);
        layout->addWidget(edit);
    }
    layout->addLayout(OkCancelRow(*this, *ButtonOK, *ButtonCancel));
    setTabOrder(EditUserName, EditPassword);
    setTabOrder(EditPassword, ButtonOK);
    setTabOrder(ButtonOK, ButtonCancel);
    // The form keeps the size its layout asks for, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

bool LoginDialog(const QString& databaseName, QString& userName, QString& password)
{
    TDatabaseLoginForm form(QApplication::activeWindow());
    form.EditDatabase->setText(databaseName);
    form.EditUserName->setText(userName);
    // Escape or closing the window ends as Cancel does, and the return comes before either
    // reference is written.
    if (form.exec() != QDialog::Accepted) {
        return false;
    }
    userName = form.EditUserName->text();
    password = form.EditPassword->text();
    return true;
}
