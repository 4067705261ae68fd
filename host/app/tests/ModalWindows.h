#pragma once

// The modal windows the plug-in opens from the map window, as tests meet them.

#include <QApplication>
#include <QDialog>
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
