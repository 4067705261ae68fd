#include "sx/databases/DbLogin.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TDatabaseLoginForm::TDatabaseLoginForm(QWidget* parent)
    : QDialog(parent)
    , EditDatabase(new QLineEdit(this))
    , EditUserName(new QLineEdit(this))
    , EditPassword(new QLineEdit(this))
    , ButtonOK(new QPushButton(QStringLiteral("OK"), this))
    , ButtonCancel(new QPushButton(QStringLiteral("Отмена"), this))
{
    setWindowTitle(QStringLiteral("Подключение к базе данных"));
    EditDatabase->setEnabled(false);
    EditDatabase->setBackgroundRole(QPalette::Button);
    EditPassword->setEchoMode(QLineEdit::Password);
    // The password character is "*" whatever the style would draw.
    EditPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    ButtonOK->setDefault(true);
    connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    const std::pair<const char*, QLineEdit*> rows[]
        = {{"База данных:", EditDatabase}, {"Имя пользователя:", EditUserName}, {"Пароль пользователя:", EditPassword}};
    for (const auto& [caption, edit] : rows) {
        auto* label = new QLabel(QString::fromUtf8(caption), this);
        label->setBuddy(edit);
        layout->addWidget(label);
        layout->addWidget(edit);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ButtonOK);
    buttons->addWidget(ButtonCancel);
    layout->addLayout(buttons);
    setTabOrder(EditUserName, EditPassword);
    setTabOrder(EditPassword, ButtonOK);
    setTabOrder(ButtonOK, ButtonCancel);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

bool LoginDialog(const QString& databaseName, QString& userName, QString& password)
{
    TDatabaseLoginForm form(QApplication::activeWindow());
    form.EditDatabase->setText(databaseName);
    form.EditUserName->setText(userName);
    if (form.exec() != QDialog::Accepted) {
        return false;
    }
    userName = form.EditUserName->text();
    password = form.EditPassword->text();
    return true;
}
