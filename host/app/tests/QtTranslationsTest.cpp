// Qt's own texts in the host's and the plug-in's windows read Russian.

#include "host/app/QtTranslations.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace {

QString buttonText(QMessageBox::StandardButton button)
{
    // Never shown, only built for its buttons. It must hold every button the cases ask for:
    // button() returns null for one not added, and the next line dereferences it.
    QMessageBox box(QMessageBox::Question, QStringLiteral("Geldarro"), QStringLiteral("?"),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel | QMessageBox::Ok | QMessageBox::Yes
            | QMessageBox::No);
    // Drops the mnemonic marker, so "&Да" compares equal to "Да".
    return box.button(button)->text().remove(u'&');
}

TEST(QtTranslations, StandardButtonsOfMessageBoxesSpeakRussian)
{
    // Runs before any box is built, since buttons take their text on creation; a failure ends the
    // test here.
    ASSERT_TRUE(InstallQtTranslations(*qApp));
    const struct
    {
        QMessageBox::StandardButton button;
        const char16_t* text;
    } cases[] = {
        {QMessageBox::Save, u"Сохранить"},
        {QMessageBox::Discard, u"Отклонить"},
        {QMessageBox::Cancel, u"Отмена"},
        {QMessageBox::Yes, u"Да"},
        {QMessageBox::No, u"Нет"},
    };
    for (const auto& c : cases) {
        // Names the failing case, as all share one EXPECT_EQ.
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        EXPECT_EQ(buttonText(c.button), QString::fromUtf16(c.text));
    }
}

} // namespace
