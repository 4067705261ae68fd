/*
 * Drives the pipe attribute dialog as a user would and checks what it shows and what it leaves in
 * the feature. Usually a test adds a pipe to a fresh layer and passes it with a callback to
 * runDialog, which lets the callback work on the open form from inside the modal loop. Controls
 * are checked in that callback, stored attributes only after the call has returned. Two tests take
 * another path: one builds the form directly to read its initial settings, the other calls
 * EditPipeAttributes itself because no form should open.
 */
#include "plugin/HPipe.h"

#include "HostFixture.h"
#include "host/core/Features.h"
#include "host/core/Layers.h"
#include "sx/editors/CmplxEdt.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>

namespace {

// Sends real key events instead of setting a value, so the edit reacts as it does to typing.
// Selecting everything first makes the keys replace the old text: 300 becomes 400, not a mix of
// both.
void retypeByKeys(TCustomComplexEdit* edit, const QString& text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

class HPipeTest : public HostFixture
{
protected:
    void SetUp() override
    {
        // The base fixture must be set up first, since addMap and addPipeLayer work on the host it
        // prepares.
        HostFixture::SetUp();
        m_item = addMap(true, true);
        m_layer = addPipeLayer(m_item->map());
    }

    // A pipe of three vertices with every attribute of its dialog.
    Feature* addPipe(double d, double d2, const OleVariant& expDate = OleVariant::date(44197))
    {
        // The first and last vertices, (10, 20) and (110, 40), are the points the flash test
        // expects. The default date 44197 counts days from 30 December 1899 and so means 1 January
        // 2021.
        return addLine(m_layer, 36, {QPointF(10, 20), QPointF(60, 25), QPointF(110, 40)},
            {{QStringLiteral("Name"), OleVariant(QStringLiteral("Уч. 4"))}, {QStringLiteral("D"), OleVariant(d)},
                {QStringLiteral("D2"), OleVariant(d2)}, {QStringLiteral("L"), OleVariant(120.0)},
                {QStringLiteral("K"), OleVariant(0.5)}, {QStringLiteral("R"), OleVariant(2.0)},
                {QStringLiteral("H1"), OleVariant(141.0)}, {QStringLiteral("H2"), OleVariant(143.5)},
                {QStringLiteral("ExpDate"), expDate}});
    }

    IMap* map() const { return m_item->map(); }

    // EditPipeAttributes blocks while its form is open, so act is queued beforehand and runs from
    // the dialog's own event loop. The callback has to close the form with OK or Cancel, or the
    // call does not return. The result is that of EditPipeAttributes: true after OK, false after
    // Cancel.
    bool runDialog(Feature* feature, const std::function<void(TFormHeatPipe&)>& act, IMap* withMap = nullptr)
    {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* form = qobject_cast<TFormHeatPipe*>(QApplication::activeModalWidget());
            if (!form) {
                return;
            }
            seen = true;
            act(*form);
        });
        const bool result = EditPipeAttributes(feature, withMap, nullptr);
        // Without this check a dialog that never opened would skip act and all the expectations
        // inside it unnoticed.
        EXPECT_TRUE(seen);
        return result;
    }

    ComPtr<ProjectMap> m_item;
    MapLayer* m_layer = nullptr;
};

} // namespace

TEST_F(HPipeTest, TheDiametersOfferTheUsualSizes)
{
    TFormHeatPipe form;
    for (TFloatEdit* edit : {form.EditD, form.EditD2}) {
        EXPECT_TRUE(edit->ComboMode());
        EXPECT_EQ(edit->ComboItems(),
            (QStringList {"50", "80", "100", "120", "150", "200", "250", "300", "400", "500", "600", "800", "1000",
                "1200", "1500"}));
        EXPECT_EQ(edit->ComboDropDownCount(), 8);
        EXPECT_TRUE(edit->ButtonShow());
    }
    EXPECT_TRUE(form.EditExpDate->AllowNone());
    EXPECT_TRUE(form.ButtonEqualD->isCheckable());
    EXPECT_EQ(form.ButtonFlash1->toolTip(), QStringLiteral("Подсветить начальную точку"));
    EXPECT_EQ(form.ButtonFlash2->toolTip(), QStringLiteral("Подсветить конечную точку"));
    EXPECT_EQ(TFormHeatPipe::ImageIndex(form.ButtonFlash1), 410);
    EXPECT_EQ(TFormHeatPipe::ImageIndex(form.ButtonFlash2), 410);
}

TEST_F(HPipeTest, EqualDiametersOpenLinkedAndStayEqual)
{
    Feature* pipe = addPipe(300, 300);
    EXPECT_TRUE(runDialog(pipe, [](TFormHeatPipe& form) {
        EXPECT_TRUE(form.ButtonEqualD->isChecked());
        EXPECT_EQ(TFormHeatPipe::ImageIndex(form.ButtonEqualD), 1024);
        EXPECT_EQ(form.ButtonEqualD->toolTip(), QStringLiteral("Одинаковые значения диаметров"));
        EXPECT_FALSE(form.EditD2->Enabled());
        // D2 is disabled here, so its new value can only come from the link with D.
        retypeByKeys(form.EditD, QStringLiteral("400"));
        EXPECT_EQ(form.EditD2->Value(), 400.0);
        form.ButtonOK->click();
    }));
    // Both attributes started at 300, so 400 in each shows that OK also stores the linked value
    // nobody typed.
    EXPECT_EQ(pipe->attribute(QStringLiteral("D")), OleVariant(400.0));
    EXPECT_EQ(pipe->attribute(QStringLiteral("D2")), OleVariant(400.0));
}

TEST_F(HPipeTest, ReleasingTheLinkMakesTheDiametersIndependent)
{
    Feature* pipe = addPipe(300, 300);
    EXPECT_TRUE(runDialog(pipe, [](TFormHeatPipe& form) {
        form.ButtonEqualD->click();
        EXPECT_FALSE(form.ButtonEqualD->isChecked());
        EXPECT_EQ(TFormHeatPipe::ImageIndex(form.ButtonEqualD), 1025);
        EXPECT_EQ(form.ButtonEqualD->toolTip(), QStringLiteral("Различные значения диаметров"));
        EXPECT_TRUE(form.EditD2->Enabled());
        retypeByKeys(form.EditD, QStringLiteral("250"));
        // D has just gone from 300 to 250; D2 staying at 300 proves the link is really released
        // and not merely drawn so.
        EXPECT_EQ(form.EditD2->Value(), 300.0);
        retypeByKeys(form.EditD2, QStringLiteral("200"));
        form.ButtonOK->click();
    }));
    EXPECT_EQ(pipe->attribute(QStringLiteral("D")), OleVariant(250.0));
    EXPECT_EQ(pipe->attribute(QStringLiteral("D2")), OleVariant(200.0));
}

TEST_F(HPipeTest, DifferentDiametersOpenUnlinkedAndPressingTheButtonEqualsThem)
{
    // 309 is not among the sizes offered in the drop-down list, so this also covers a diameter
    // outside it.
    Feature* pipe = addPipe(309, 250);
    EXPECT_TRUE(runDialog(pipe, [](TFormHeatPipe& form) {
        EXPECT_FALSE(form.ButtonEqualD->isChecked());
        EXPECT_EQ(TFormHeatPipe::ImageIndex(form.ButtonEqualD), 1025);
        EXPECT_TRUE(form.EditD2->Enabled());
        EXPECT_EQ(form.EditD2->Value(), 250.0);
        form.ButtonEqualD->click();
        // Linking copies D over D2, not the reverse: 250 gives way to 309.
        EXPECT_EQ(form.EditD2->Value(), 309.0);
        EXPECT_FALSE(form.EditD2->Enabled());
        form.ButtonOK->click();
    }));
    EXPECT_EQ(pipe->attribute(QStringLiteral("D2")), OleVariant(309.0));
}

TEST_F(HPipeTest, TheServiceDateIsReadAndWrittenAsADate)
{
    // The date is stored as text here, yet must come back as varDate. Only the year is changed, so
    // 15.06 has to survive from the parsed text.
    Feature* pipe = addPipe(100, 100, OleVariant(QStringLiteral("15.06.2019")));
    EXPECT_TRUE(runDialog(pipe, [](TFormHeatPipe& form) {
        EXPECT_FALSE(form.EditExpDate->GetNone());
        EXPECT_EQ(form.EditExpDate->DateYear(), 2019);
        EXPECT_EQ(form.EditExpDate->DateMonth(), 6);
        EXPECT_EQ(form.EditExpDate->DateDay(), 15);
        form.EditExpDate->SetDateYear(2021);
        form.ButtonOK->click();
    }));
    const OleVariant written = pipe->attribute(QStringLiteral("ExpDate"));
    EXPECT_EQ(written.vt(), varDate);
    EXPECT_EQ(written.toString(), QStringLiteral("15.06.2021"));
}

TEST_F(HPipeTest, APipeWithoutAServiceDateKeepsNone)
{
    // The attribute exists but holds null, unlike the theme below that lacks it altogether and is
    // refused.
    Feature* pipe = addPipe(100, 100, OleVariant::null());
    EXPECT_TRUE(runDialog(pipe, [](TFormHeatPipe& form) {
        EXPECT_TRUE(form.EditExpDate->GetNone());
        form.ButtonOK->click();
    }));
    EXPECT_TRUE(pipe->attribute(QStringLiteral("ExpDate")).isNull());
}

TEST_F(HPipeTest, AThemeWithoutTheServiceDateCannotBeEdited)
{
    // Must precede the call, or the modal error box would wait for an answer.
    answerMessageBoxes();
    // Everything addPipe sets except ExpDate, so the message can name only that attribute.
    Feature* pipe = addLine(m_layer, 36, {QPointF(0, 0), QPointF(10, 0)},
        {{QStringLiteral("Name"), OleVariant(QStringLiteral("Уч."))}, {QStringLiteral("D"), OleVariant(100.0)},
            {QStringLiteral("D2"), OleVariant(100.0)}, {QStringLiteral("L"), OleVariant(10.0)},
            {QStringLiteral("K"), OleVariant(0.5)}, {QStringLiteral("R"), OleVariant(0.0)},
            {QStringLiteral("H1"), OleVariant(0.0)}, {QStringLiteral("H2"), OleVariant(0.0)}});
    // Called directly because runDialog expects a form to appear.
    EXPECT_FALSE(EditPipeAttributes(pipe, map(), nullptr));
    EXPECT_EQ(m_boxes,
        QStringList {QStringLiteral("Ошибка! Возможно в теме не определены необходимые атрибуты. Участок трубопровода "
                                    "«Уч.» не открыт: нет атрибута «ExpDate».")});
    // The refusal must not add the missing attribute as a side effect.
    EXPECT_FALSE(pipe->hasAttribute(QStringLiteral("ExpDate")));
}

TEST_F(HPipeTest, TheFlashButtonsFlashTheStartAndTheEndOfTheSection)
{
    Feature* pipe = addPipe(100, 100);
    QList<QPointF> flashed;
    bool stillShown = true;
    EXPECT_TRUE(runDialog(
        pipe,
        [&](TFormHeatPipe& form) {
            QObject::connect(&form, &TFormHeatPipe::flashPoint, [&](QPointF point) {
                flashed.append(point);
                // The dialog steps aside while the map flashes.
                EXPECT_EQ(form.windowOpacity(), 0.0);
            });
            form.ButtonFlash1->click();
            form.ButtonFlash2->click();
            // Read after both clicks: the opacity, 0.0 during each flash, must be back at 1.0.
            stillShown = form.isVisible() && form.windowOpacity() == 1.0;
            form.ButtonOK->click();
        },
        map()));
    // Start before end, in click order; the middle vertex (60, 25) is never flashed.
    EXPECT_EQ(flashed, (QList<QPointF> {QPointF(10, 20), QPointF(110, 40)}));
    EXPECT_TRUE(stillShown);
}

TEST_F(HPipeTest, WithoutAMapTheFlashButtonsFlashNothing)
{
    Feature* pipe = addPipe(100, 100);
    int flashes = 0;
    // No map is passed, so runDialog hands on its default null. False is expected because the form
    // is closed with Cancel.
    EXPECT_FALSE(runDialog(pipe, [&](TFormHeatPipe& form) {
        QObject::connect(&form, &TFormHeatPipe::flashPoint, [&] { ++flashes; });
        form.ButtonFlash1->click();
        EXPECT_TRUE(form.isVisible());
        form.ButtonCancel->click();
    }));
    EXPECT_EQ(flashes, 0);
}
