/*
 * Tests the colour dialog by running it for real and acting on its form while it is open. Most
 * cases set up a TExColorDialog, hand a lambda to executeWith, which runs it inside the modal
 * loop, and afterwards check what the dialog kept once Execute returned. The checks centre on one
 * colour that must agree in the form, the composite control, the three integer edits, the hex edit
 * and the dialog itself. Other cases need no modal run: they check property limits and ARGB
 * conversion on the dialog alone, or build the form directly to check layout and painting.
 */
#include "sx/editors/ColorDlg.h"
#include "sx/controls/ColComps.h"
#include "sx/editors/CmplxEdt.h"
#include "tests/main/PictureCompare.h"

#include <QComboBox>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs the dialog; act works on the open form and ends it (OK, Cancel or close).
bool executeWith(TExColorDialog& dialog, const std::function<void(TColorSelectDlg&)>& act)
{
    // Execute blocks until the form closes, so the work is queued first and runs from the dialog's
    // own event loop. The lambda refers to locals of this function, so it has to run before
    // Execute returns.
    bool acted = false;
    QTimer::singleShot(0, [&] {
        TColorSelectDlg* form = dialog.Form();
        if (!form) {
            return;
        }
        acted = true;
        act(*form);
        // An act that leaves the form open would keep Execute from returning. Rejecting here ends
        // it as a cancel, which lets tests that only look at the open form leave out a closing
        // click.
        if (form->isVisible()) {
            form->reject();
        }
    });
    const bool result = dialog.Execute();
    // Without this, a missing form would skip act and every expectation inside it, and the test
    // could pass having checked nothing.
    EXPECT_TRUE(acted);
    return result;
}

// Replaces the edit's content through key events rather than a setter, so the edit's own filtering
// and change handling run for each key. The cursor goes to the start before typing, so the new
// text lands ahead of anything the edit still shows after the deletion.
void typeInto(TCustomComplexEdit* edit, const QString& text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    edit->home(false);
    QTest::keyClicks(edit, text);
}

// One colour in the three forms the dialog shows. TColor keeps red in the lowest byte while the
// code is written red first, so red is 0x0000FF as a TColor but "FF0000" as text.
struct ColorCase
{
    // Becomes part of the test name through the lambda at the instantiation, so googletest needs
    // it to be unique within the suite and free of spaces and punctuation.
    const char* name;
    TColor color;
    int red, green, blue;
    const char* code;
};

class ExecuteShows : public testing::TestWithParam<ColorCase>
{
};

TEST_P(ExecuteShows, TheChannelsAndTheCode)
{
    const ColorCase& row = GetParam();
    TExColorDialog dialog;
    dialog.SetColor(row.color);
    const bool accepted = executeWith(dialog, [&](TColorSelectDlg& form) {
        EXPECT_EQ(form.CurrentColor(), row.color);
        EXPECT_EQ(form.ColorControls()->ColorValue(), row.color);
        EXPECT_EQ(form.IntegerEdit(0)->Value(), row.red);
        EXPECT_EQ(form.IntegerEdit(1)->Value(), row.green);
        EXPECT_EQ(form.IntegerEdit(2)->Value(), row.blue);
        EXPECT_EQ(form.TextEdit()->Text(), QString::fromLatin1(row.code));
        EXPECT_EQ(dialog.Color(), row.color);
        form.OKButton()->click();
    });
    EXPECT_TRUE(accepted);
    EXPECT_EQ(dialog.Color(), row.color);
}

// The Mixed row has three different channels, so swapped bytes show up: 18, 52 and 171 are 0x12,
// 0x34 and 0xAB, giving "1234AB".
INSTANTIATE_TEST_SUITE_P(ColorDlg, ExecuteShows,
    testing::Values(ColorCase {"Red", 0x0000FF, 255, 0, 0, "FF0000"}, ColorCase {"Blue", 0xFF0000, 0, 0, 255, "0000FF"},
        ColorCase {"White", 0xFFFFFF, 255, 255, 255, "FFFFFF"}, ColorCase {"Black", 0x000000, 0, 0, 0, "000000"},
        ColorCase {"Mixed", RGBColor(18, 52, 171), 18, 52, 171, "1234AB"}),
    [](const auto& row) { return std::string(row.param.name); });

struct CodeCase
{
    const char* name;
    const char* typed;
    TColor color;
    // What the edit holds after typing, which differs from typed when letters are raised or keys
    // are refused.
    const char* shown;
};

class TypedCode : public testing::TestWithParam<CodeCase>
{
};

TEST_P(TypedCode, BecomesTheCurrentColour)
{
    const CodeCase& row = GetParam();
    TExColorDialog dialog;
    // None of the rows results in this colour, so typing that failed to reach the form would be
    // noticed.
    dialog.SetColor(RGBColor(1, 2, 3));
    const bool accepted = executeWith(dialog, [&](TColorSelectDlg& form) {
        typeInto(form.TextEdit(), QString::fromLatin1(row.typed));
        // A short code stays as typed while the edit is in use; "12" is not padded to six digits.
        EXPECT_EQ(form.TextEdit()->Text(), QString::fromLatin1(row.shown));
        EXPECT_EQ(form.CurrentColor(), row.color);
        EXPECT_EQ(form.ColorControls()->ColorValue(), row.color);
        EXPECT_EQ(form.IntegerEdit(0)->Value(), RedOf(row.color));
        EXPECT_EQ(form.IntegerEdit(1)->Value(), GreenOf(row.color));
        EXPECT_EQ(form.IntegerEdit(2)->Value(), BlueOf(row.color));
        form.OKButton()->click();
    });
    EXPECT_TRUE(accepted);
    EXPECT_EQ(dialog.Color(), row.color);
}

// The text is read as one hexadecimal number whose lowest byte is blue. So "12" gives blue 18 with
// red and green 0, and "fgz1" loses g and z, becomes "F1" and gives blue 241.
INSTANTIATE_TEST_SUITE_P(ColorDlg, TypedCode,
    testing::Values(CodeCase {"Green", "00FF00", RGBColor(0, 255, 0), "00FF00"},
        CodeCase {"TwoDigitsAreTheBlue", "12", RGBColor(0, 0, 18), "12"},
        CodeCase {"LowerCaseIsRaised", "a0b0c0", RGBColor(0xA0, 0xB0, 0xC0), "A0B0C0"},
        CodeCase {"OtherLettersAreRefused", "fgz1", RGBColor(0, 0, 0xF1), "F1"},
        CodeCase {"SeventhDigitDoesNotFit", "1234567", RGBColor(0x12, 0x34, 0x56), "123456"}),
    [](const auto& row) { return std::string(row.param.name); });

struct ChannelCase
{
    const char* name;
    // Index for IntegerEdit: 0 is red, 1 is green, 2 is blue.
    int channel;
    const char* typed;
    TColor color;
    const char* code;
};

class TypedChannel : public testing::TestWithParam<ChannelCase>
{
};

TEST_P(TypedChannel, RewritesTheCodeAndTheColour)
{
    const ChannelCase& row = GetParam();
    TExColorDialog dialog;
    // These are 0x10, 0x20 and 0x30, so the code starts as "102030" and each row shows exactly one
    // pair replaced.
    dialog.SetColor(RGBColor(16, 32, 48));
    executeWith(dialog, [&](TColorSelectDlg& form) {
        typeInto(form.IntegerEdit(row.channel), QString::fromLatin1(row.typed));
        EXPECT_EQ(form.CurrentColor(), row.color);
        EXPECT_EQ(form.ColorControls()->ColorValue(), row.color);
        EXPECT_EQ(form.TextEdit()->Text(), QString::fromLatin1(row.code));
        // The edit being typed in keeps its text.
        EXPECT_EQ(form.IntegerEdit(row.channel)->Text(), QString::fromLatin1(row.typed));
    });
}

// In the last row the colour is limited to 255 at once, but the edit still reads "300": correcting
// the text during typing would disturb the user's input.
INSTANTIATE_TEST_SUITE_P(ColorDlg, TypedChannel,
    testing::Values(ChannelCase {"Red", 0, "255", RGBColor(255, 32, 48), "FF2030"},
        ChannelCase {"Green", 1, "0", RGBColor(16, 0, 48), "100030"},
        ChannelCase {"Blue", 2, "171", RGBColor(16, 32, 171), "1020AB"},
        ChannelCase {"AboveTheRangeIsLimited", 0, "300", RGBColor(255, 32, 48), "FF2030"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ColorDlg, TheCompositeControlFeedsTheEdits)
{
    TExColorDialog dialog;
    dialog.SetColor(clWhite);
    executeWith(dialog, [&](TColorSelectDlg& form) {
        // The opposite direction to typing: a change made in the composite control has to reach
        // the edits. 10, 20 and 30 are 0A, 14 and 1E in the code.
        form.ColorControls()->SetColorValue(RGBColor(10, 20, 30));
        EXPECT_EQ(form.CurrentColor(), RGBColor(10, 20, 30));
        EXPECT_EQ(form.TextEdit()->Text(), QStringLiteral("0A141E"));
        EXPECT_EQ(form.IntegerEdit(2)->Value(), 30);
        form.OKButton()->click();
    });
    EXPECT_EQ(dialog.Color(), RGBColor(10, 20, 30));
}

TEST(ColorDlg, ReturnInTheCodeEditDoesNotCloseTheDialog)
{
    TExColorDialog dialog;
    bool stillOpen = false;
    const bool accepted = executeWith(dialog, [&](TColorSelectDlg& form) {
        typeInto(form.TextEdit(), QStringLiteral("112233"));
        QTest::keyClick(form.TextEdit(), Qt::Key_Return);
        // Recorded before OK is clicked, because an accepted result alone would not tell whether
        // Return or the button had closed the form.
        stillOpen = form.isVisible();
        if (stillOpen) {
            form.OKButton()->click();
        }
    });
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(dialog.Color(), RGBColor(0x11, 0x22, 0x33));
}

TEST(ColorDlg, CancelReturnsToTheColourBefore)
{
    TExColorDialog dialog;
    dialog.SetColor(RGBColor(1, 2, 3));
    const bool accepted = executeWith(dialog, [&](TColorSelectDlg& form) {
        typeInto(form.TextEdit(), QStringLiteral("ABCDEF"));
        // The dialog's colour already follows the typing while the form is open, so Cancel has to
        // put the earlier colour back; merely not copying the new one would not be enough.
        EXPECT_EQ(dialog.Color(), RGBColor(0xAB, 0xCD, 0xEF));
        form.CancelButton()->click();
    });
    EXPECT_FALSE(accepted);
    EXPECT_EQ(dialog.Color(), RGBColor(1, 2, 3));
}

// Apply moves the point that Cancel returns to. The colour goes from 1, 2, 3 to 336699, is
// applied, then becomes 000000, and Cancel ends at 336699 rather than at either of the others.
TEST(ColorDlg, ApplyThenCancelKeepsTheAppliedColour)
{
    TExColorDialog dialog;
    dialog.SetColor(RGBColor(1, 2, 3));
    dialog.SetApplyButtonVisible(true);
    int applied = 0;
    TColor colorAtApply = 0;
    dialog.OnApply = [&](TExColorDialog* sender) {
        ++applied;
        EXPECT_EQ(sender, &dialog);
        colorAtApply = sender->Color();
    };
    const bool accepted = executeWith(dialog, [&](TColorSelectDlg& form) {
        EXPECT_TRUE(form.ApplyButton()->isVisibleTo(&form));
        typeInto(form.TextEdit(), QStringLiteral("336699"));
        form.ApplyButton()->click();
        // The applied colour becomes the old colour, which is the value left after the later
        // Cancel.
        EXPECT_EQ(form.OldColor(), RGBColor(0x33, 0x66, 0x99));
        typeInto(form.TextEdit(), QStringLiteral("000000"));
        form.CancelButton()->click();
    });
    EXPECT_FALSE(accepted);
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(colorAtApply, RGBColor(0x33, 0x66, 0x99));
    EXPECT_EQ(dialog.Color(), RGBColor(0x33, 0x66, 0x99));
}

TEST(ColorDlg, OnThePaletteTabTheEditsAreReadOnly)
{
    TExColorDialog dialog;
    dialog.SetActivePage(cdpPalettes);
    executeWith(dialog, [&](TColorSelectDlg& form) {
        // The cdp page constants double as tab indexes, so their order must match the order of the
        // tabs.
        EXPECT_EQ(form.TabControl()->currentIndex(), cdpPalettes);
        EXPECT_EQ(form.ColorControls()->ColorControlType(), ctPalette);
        for (int channel = 0; channel < 3; ++channel) {
            EXPECT_TRUE(form.IntegerEdit(channel)->ReadOnly());
        }
        EXPECT_TRUE(form.TextEdit()->ReadOnly());
        // Leaving the palette page has to lift the read-only state again, not just set it on
        // entry.
        form.TabControl()->setCurrentIndex(cdpHSBWheel);
        EXPECT_EQ(form.ColorControls()->ColorControlType(), ctHSBWheel);
        EXPECT_FALSE(form.IntegerEdit(0)->ReadOnly());
        EXPECT_FALSE(form.TextEdit()->ReadOnly());
    });
}

TEST(ColorDlg, OkReadsBackPageRampCellAndTitle)
{
    TExColorDialog dialog;
    dialog.SetTitle(QStringLiteral("Цвет линии"));
    dialog.SetColor(RGBColor(9, 9, 9));
    // The test does not know the colour of the chosen cell, so it takes it from the form before
    // closing and compares the dialog with that.
    TColor atOk = 0;
    executeWith(dialog, [&](TColorSelectDlg& form) {
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Цвет линии"));
        EXPECT_EQ(form.TabIndex(), cdpHSBHue);
        form.TabControl()->setCurrentIndex(cdpPalettes);
        form.ColorControls()->SetPaletteIndex(44);
        form.ColorControls()->SetPaletteColorIndex(17);
        // Written while the form is open, so the later check shows that closing with OK does not
        // bring back the title the form started with.
        dialog.SetTitle(QStringLiteral("Другой"));
        atOk = form.CurrentColor();
        form.OKButton()->click();
    });
    EXPECT_EQ(dialog.ActivePage(), cdpPalettes);
    EXPECT_EQ(dialog.PaletteIndex(), 44);
    EXPECT_EQ(dialog.PaletteColorIndex(), 17);
    EXPECT_EQ(dialog.Title(), QStringLiteral("Другой"));
    // The chosen cell's colour.
    EXPECT_NE(atOk, RGBColor(9, 9, 9));
    EXPECT_EQ(dialog.Color(), atOk);
}

TEST(ColorDlg, ColorWrittenWhileOpenAlwaysReachesTheForm)
{
    TExColorDialog dialog;
    dialog.SetColor(RGBColor(5, 5, 5));
    executeWith(dialog, [&](TColorSelectDlg& form) {
        // Attached once the form is open, so signals from the initial setup are not counted.
        QSignalSpy changed(form.ColorControls(), &TColorControls::change);
        dialog.SetColor(RGBColor(5, 5, 5));
        // The colour written equals the current one, yet the control must still emit change, and
        // exactly twice. Skipping equal values in the setter would break this.
        EXPECT_EQ(changed.count(), 2);
        dialog.SetColor(RGBColor(200, 100, 0));
        EXPECT_EQ(form.TextEdit()->Text(), QStringLiteral("C86400"));
        EXPECT_EQ(dialog.Color(), RGBColor(200, 100, 0));
    });
}

TEST(ColorDlg, SettersReachTheOpenForm)
{
    TExColorDialog dialog;
    executeWith(dialog, [&](TColorSelectDlg& form) {
        dialog.SetActivePage(cdpRGB3DAdditive);
        EXPECT_EQ(form.TabIndex(), cdpRGB3DAdditive);
        EXPECT_EQ(form.ColorControls()->ColorControlType(), ct3DAdditive);
        dialog.SetPaletteIndex(12);
        EXPECT_EQ(form.ColorControls()->PaletteIndex(), 12);
        dialog.SetApplyButtonVisible(true);
        EXPECT_TRUE(form.ApplyButtonVisible());
    });
}

// ARGB holds alpha in the top byte, then red, green and blue, while TColor has red lowest. So
// 0x80FF0000 splits into alpha 128 and colour 0x0000FF.
struct ArgbCase
{
    const char* name;
    std::uint32_t argb;
    TColor color;
    int alpha;
};

class ArgbColor : public testing::TestWithParam<ArgbCase>
{
};

TEST_P(ArgbColor, SplitsIntoColourAndAlphaAndBack)
{
    const ArgbCase& row = GetParam();
    TExColorDialog dialog;
    dialog.SetARGBColor(row.argb);
    EXPECT_EQ(dialog.Color(), row.color);
    EXPECT_EQ(dialog.Alpha(), row.alpha);
    // Packing must give the same value back, including for alpha 0, where the colour still has to
    // survive.
    EXPECT_EQ(dialog.ARGBColor(), row.argb);
}

INSTANTIATE_TEST_SUITE_P(ColorDlg, ArgbColor,
    testing::Values(ArgbCase {"HalfRed", 0x80FF0000u, 0x0000FF, 128},
        ArgbCase {"OpaqueWhite", 0xFFFFFFFFu, 0xFFFFFF, 255}, ArgbCase {"ClearBlue", 0x000000FFu, 0xFF0000, 0},
        ArgbCase {"Mixed", 0x7F123456u, RGBColor(0x12, 0x34, 0x56), 127}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ColorDlg, StartsWithTheDocumentedDefaults)
{
    TExColorDialog dialog;
    EXPECT_EQ(dialog.Color(), clWhite);
    EXPECT_EQ(dialog.ARGBColor(), 0xFFFFFFFFu);
    EXPECT_FALSE(dialog.ApplyButtonVisible());
    EXPECT_EQ(dialog.ActivePage(), cdpHSBHue);
    EXPECT_EQ(dialog.PaletteIndex(), 0);
    EXPECT_EQ(dialog.PaletteColorIndex(), 0);
    EXPECT_EQ(dialog.Title(), QStringLiteral("Выбор цвета"));
}

TEST(ColorDlg, SystemColoursAreResolvedForArgb)
{
    TExColorDialog dialog;
    // A system colour is an identifier, not a set of channel values, so it must be looked up
    // before it can be packed as ARGB.
    dialog.SetColor(clBtnFace);
    EXPECT_EQ(dialog.ARGBColor(), ColorToOpaqueARGB(clBtnFace));
}

// Out-of-range values move to the nearest limit instead of being refused: pages end at
// cdpPalettes, palette indexes run from 0 to 50 and cell indexes from 0 to 255.
TEST(ColorDlg, PropertiesAreClamped)
{
    const struct
    {
        const char* name;
        int written;
        int page;
    } pages[] = {{"Negative", -1, cdpHSBBrightness}, {"FarNegative", -100, cdpHSBBrightness}, {"Wheel", 2, cdpHSBWheel},
        {"Last", 5, cdpPalettes}, {"AboveLast", 9, cdpPalettes}};
    for (const auto& row : pages) {
        SCOPED_TRACE(row.name);
        // A new dialog for each row, so a page left by the row before cannot hide a write that had
        // no effect.
        TExColorDialog dialog;
        dialog.SetActivePage(row.written);
        EXPECT_EQ(dialog.ActivePage(), row.page);
    }
    TExColorDialog dialog;
    dialog.SetPaletteIndex(-3);
    EXPECT_EQ(dialog.PaletteIndex(), 0);
    dialog.SetPaletteIndex(70);
    EXPECT_EQ(dialog.PaletteIndex(), 50);
    dialog.SetPaletteColorIndex(-1);
    EXPECT_EQ(dialog.PaletteColorIndex(), 0);
    dialog.SetPaletteColorIndex(300);
    EXPECT_EQ(dialog.PaletteColorIndex(), 255);
}

// Showing the apply button twice must not push OK off its place.
TEST(ColorDlg, ApplyButtonMovesOkAndCancelOnlyOnAChange)
{
    TColorSelectDlg form;
    const int ok = form.OKButton()->x();
    const int cancel = form.CancelButton()->x();
    const int apply = form.ApplyButton()->x();
    EXPECT_EQ(ok, 201);
    EXPECT_EQ(cancel, 281);
    EXPECT_EQ(apply, 361);
    // The form starts in the layout with the apply button shown, so this call must move nothing.
    form.SetApplyButtonVisible(true);
    EXPECT_EQ(form.OKButton()->x(), ok);
    EXPECT_EQ(form.CancelButton()->x(), cancel);
    form.SetApplyButtonVisible(false);
    // Hiding the button shifts the other two one place of 80 pixels to the right: OK goes from 201
    // to 281 and Cancel from 281 to 361. The repeated call below must not shift them again.
    EXPECT_EQ(form.OKButton()->x(), cancel);
    EXPECT_EQ(form.CancelButton()->x(), apply);
    form.SetApplyButtonVisible(false);
    EXPECT_EQ(form.OKButton()->x(), cancel);
    EXPECT_EQ(form.CancelButton()->x(), apply);
    form.SetApplyButtonVisible(true);
    EXPECT_EQ(form.OKButton()->x(), ok);
    EXPECT_EQ(form.CancelButton()->x(), cancel);
}

TEST(ColorDlg, SwatchShowsOldAboveAndNewBelow)
{
    TColorSelectDlg form;
    form.SetOldColor(RGBColor(255, 0, 0));
    form.SetCurrentColor(RGBColor(0, 0, 255));
    form.show();
    const QImage swatch = form.ColorPaintBox()->grab().toImage();
    // First row of the lower half, leaving one pixel out at the top and bottom. For a height of 42
    // this is 1 + 20 + 1 = 22, so row 21 must still show the old colour and row 22 the new one.
    const int middle = 1 + (swatch.height() - 2) / 2 + 1;
    EXPECT_EQ(QColor(swatch.pixel(swatch.width() / 2, 2)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(swatch.pixel(swatch.width() / 2, middle - 1)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(swatch.pixel(swatch.width() / 2, middle)), QColor(0, 0, 255));
    EXPECT_EQ(QColor(swatch.pixel(swatch.width() / 2, swatch.height() - 2)), QColor(0, 0, 255));
}

TEST(ColorDlgPicture, FormMatchesTheReference)
{
    // Two states side by side: the hue page with the apply button hidden, the
    // palette page with it shown.
    QImage sheet(2 * 441, 341, QImage::Format_RGB32);
    // A QImage created by size has undefined pixels until it is filled.
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (int i = 0; i < 2; ++i) {
        TColorSelectDlg form;
        form.SetOldColor(RGBColor(40, 160, 220));
        form.SetApplyButtonVisible(i == 1);
        form.SetTabIndex(i == 0 ? cdpHSBHue : cdpPalettes);
        if (i == 1) {
            form.ColorControls()->SetPaletteIndex(44);
            form.ColorControls()->SetPaletteColorIndex(100);
        }
        // On the palette page the current colour is taken from the control, so it stays the colour
        // of the cell chosen just above.
        form.SetCurrentColor(i == 0 ? RGBColor(220, 60, 40) : form.ColorControls()->ColorValue());
        form.show();
        painter.drawImage(i * 441, 0, form.grab().toImage());
    }
    // Painting has to be finished before the sheet is read for the comparison.
    painter.end();
    expectMatchesReference(sheet, QStringLiteral("ColorDialog.png"), 2, 60);
}

} // namespace
