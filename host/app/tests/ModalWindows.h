#pragma once

// The modal windows the plug-in opens from the map window, as tests meet them.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>

// The modal window the plug-in shows, not the progress window of long work,
// which goes by itself.
inline QWidget* plugInModal()
{
    QWidget* modal = QApplication::activeModalWidget();
    return modal && modal->objectName() != QStringLiteral("ProgressWindow") ? modal : nullptr;
}

// Closes the modal windows the plug-in opens (the results window), counting them.
class ModalCloser
{
public:
    ModalCloser()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (QWidget* modal = plugInModal()) {
                m_titles.append(modal->windowTitle());
                if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                    dialog->reject();
                } else {
                    modal->close();
                }
            }
        });
        m_timer.start(20);
    }
    const QStringList& titles() const { return m_titles; }

private:
    QTimer m_timer;
    QStringList m_titles;
};

// Runs handler once on the first modal window that shows within a minute,
// polling for it while context lives: on a busy machine a file dialog took
// longer than the few seconds once allowed, and then waited for ever.
inline void whenModal(QObject* context, std::function<void(QWidget* modal)> handler, int tries = 3000)
{
    QTimer::singleShot(20, context, [context, handler, tries] {
        if (QWidget* modal = plugInModal()) {
            handler(modal);
        } else if (tries > 1) {
            whenModal(context, handler, tries - 1);
        }
    });
}

// Types text, as a user would, into the field of the next modal dialog and
// presses its OK; a modal window without them is closed. *answered (when
// given, alive until the dialog has shown) tells whether the text went in.
inline void typeIntoNextDialog(QObject* context, const QString& field, const QString& text, bool* answered = nullptr)
{
    whenModal(context, [field, text, answered](QWidget* modal) {
        auto* edit = modal->findChild<QLineEdit*>(field);
        auto* ok = modal->findChild<QAbstractButton*>(QStringLiteral("ButtonOK"));
        if (!edit || !ok) {
            modal->close();
            return;
        }
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        ok->click();
        if (answered) {
            *answered = true;
        }
    });
}

// Answers the next file dialog with the file path, and any other modal
// window met instead by closing it. The answer is given again while the
// dialog shows, for up to a minute, so that a dialog that refused it (still
// listing its folder) does not wait for ever.
inline void answerFileDialog(QObject* context, const QString& path, int tries = 3000, bool seen = false)
{
    QTimer::singleShot(20, context, [context, path, tries, seen] {
        QWidget* modal = plugInModal();
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (modal && !dialog) {
            modal->close();
            return;
        }
        if (dialog) {
            // Typed, as a user would: selectFile leaves the name field as it
            // is once the field has the focus.
            if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
                name->setText(path);
            } else {
                dialog->selectFile(path);
            }
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        } else if (seen) {
            return;
        }
        if (tries > 1) {
            answerFileDialog(context, path, tries - 1, seen || dialog);
        }
    });
}
