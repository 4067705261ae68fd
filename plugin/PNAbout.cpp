/*
 * Builds a small dialog from the plug-in's name, description and legal notice and runs it modally,
 * with a fresh dialog for each showing, destroyed on return.
 */
#include "plugin/PNAbout.h"

#include "platform/core/AnsiCodec.h"
#include "plugin/PNModule.h"
#include "sx/controls/Forms2.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

// The caller owns the dialog even when parent is set, so it must release it before parent is
// destroyed, or both would delete it.
std::unique_ptr<QDialog> CreatePluginAboutDialog(QWidget* parent)
{
    auto dialog = std::make_unique<QDialog>(parent);
    const QString name = AnsiCodec::toUnicode(PluginInfoText::Name);
    dialog->setObjectName(QStringLiteral("AboutTorrevane"));
    dialog->setWindowTitle(QStringLiteral("О модуле ") + name);

    auto* layout = new QVBoxLayout(dialog.get());
    auto* title = new QLabel(name, dialog.get());
    title->setObjectName(QStringLiteral("LabelName"));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    // Scales the default size, so 10 pt becomes 15 pt.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    title->setFont(titleFont);
    layout->addWidget(title);

    auto* description = new QLabel(AnsiCodec::toUnicode(PluginInfoText::Description), dialog.get());
    description->setObjectName(QStringLiteral("LabelDescription"));
    layout->addWidget(description);

    auto* notice = new QLabel(AnsiCodec::toUnicode(PluginInfoText::LegalNotice), dialog.get());
    notice->setObjectName(QStringLiteral("LabelLegalNotice"));
    layout->addWidget(notice);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog.get());
    // The box only emits accepted; unconnected, OK would leave the dialog open.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog.get(), &QDialog::accept);
    layout->addWidget(buttons);
    return dialog;
}

void ShowPluginAbout()
{
    // The cast also fails for a null instance or a non-widget application, where no QWidget may be
    // created.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return;
    }
    std::unique_ptr<QDialog> dialog = CreatePluginAboutDialog(QApplication::activeWindow());
    // Nobody can press OK offscreen, so the dialog is shown and closed without waiting.
    if (QGuiApplication::platformName() == u"offscreen") {
        dialog->show();
        dialog->close();
        return;
    }
    ShowModal(*dialog, poScreenCenter);
}
