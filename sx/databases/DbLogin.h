#pragma once

// The login dialog of a linked database whose connection asks for a user name
// and password and whose application did not answer.

#include <QDialog>

class QHBoxLayout;
class QLineEdit;
class QPushButton;

class TDatabaseLoginForm : public QDialog
{
    Q_OBJECT
public:
    explicit TDatabaseLoginForm(QWidget* parent = nullptr);

    QLineEdit* EditDatabase;
    QLineEdit* EditUserName;
    QLineEdit* EditPassword;
    QPushButton* ButtonOK;
    QPushButton* ButtonCancel;
};

// What the library's connection dialogs share: a password edit that shows
// "*" whatever the style would draw, and the row of the default OK button
// and the Cancel button, right-aligned, that close the dialog.
void MakePasswordEdit(QLineEdit& edit);
QHBoxLayout* OkCancelRow(QDialog& dialog, QPushButton& ok, QPushButton& cancel);

// Shows the dialog for the database with the user name; on OK both receive
// the edits' texts and the result is true, on Cancel both stay as they were.
bool LoginDialog(const QString& databaseName, QString& userName, QString& password);
