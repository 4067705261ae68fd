/*
 * Checks edit masks from the parsing functions up to the dialog that edits them. A mask has up to
 * three parts separated by semicolons: the characters, a flag for saving literals and the blank
 * character. The first half runs tables of cases through splitting, formatting and translation to
 * Qt's own input masks, then reads sample lines and files of the form "description | input |
 * mask". The second half works the form, where the mask, the check box, the blank, the sample list
 * and the trial edit have to stay in step, and ends with the modal call EditInputMask.
 */
#include "sx/databases/MaskEditDlg.h"

#include "sx/base/FileManager.h"
#include "sx/databases/DbDefs.h"
#include "sx/databases/EditMasks.h"
#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

struct QtMaskCase
{
    // Also used as the gtest case name, so it must be unique within its table and made of letters
    // and digits.
    const char* name;
    const char16_t* mask;
    const char16_t* qtMask;
};

class QtMaskTranslation : public testing::TestWithParam<QtMaskCase>
{
};

// In these masks 0 is a required digit and 9 an optional one, while Qt reads them the other way
// round. "99/99/00;1;_" therefore becomes "00/00/99;_". The save flag has no counterpart in Qt and
// is left out, but the blank is kept.
TEST_P(QtMaskTranslation, SwapsTheDigitPlacesAndEscapesQtsOwnLetters)
{
    EXPECT_EQ(QtInputMask(QString::fromUtf16(GetParam().mask)), QString::fromUtf16(GetParam().qtMask));
}

// A leading "!" is dropped, since in Qt it would switch case conversion off; "<>" is what turns
// into "!". H and D are literals here but mask letters in Qt, so "H-\0D" becomes "\H-\0\D". An
// underscore stands for a space, and an escaped semicolon is removed, so "00\;00" gives "9999".
INSTANTIATE_TEST_SUITE_P(EditMasks, QtMaskTranslation,
    testing::Values(QtMaskCase {"Empty", u"", u""}, QtMaskCase {"RequiredDigits", u"000", u"999;_"},
        QtMaskCase {"OptionalDigits", u"99/99/00;1;_", u"00/00/99;_"},
        QtMaskCase {"EscapedLiterals", u"!\\(999\\)\\-000-0000;1;_", u"(000)-999-9999;_"},
        QtMaskCase {"LettersAndAny", u"LlAaCc#", u"AaNnXx#;_"}, QtMaskCase {"Case", u">LL<ll<>LL", u">AA<aa!AA;_"},
        QtMaskCase {"QtLettersAsLiterals", u"H-\\0D;0;*", u"\\H-\\0\\D;*"},
        QtMaskCase {"Underscore", u"00_00", u"99 99;_"},
        QtMaskCase {"Cyrillic", u"!00 № 0000000;1;_", u"99 № 9999999;_"},
        QtMaskCase {"EscapedSemicolonDropped", u"00\\;00;1;#", u"9999;#"}),
    [](const auto& row) { return std::string(row.param.name); });

struct PartsCase
{
    const char* name;
    const char16_t* mask;
    const char16_t* characters;
    // Tells whether the mask has a save field at all. It is separate from the flag below because a
    // mask without the field, such as "000", still counts as saving its literals.
    bool hasSave;
    bool save;
    char16_t blank;
};

class MaskParts : public testing::TestWithParam<PartsCase>
{
};

TEST_P(MaskParts, SplitAtTheFirstUnescapedSemicolon)
{
    const PartsCase& row = GetParam();
    // An escaped semicolon does not end the characters: "0\;0;0;*" splits into "0\;0", flag 0 and
    // blank "*". The backslash stays in the characters, as later steps need it to recognise the
    // literal.
    const TEditMaskParts parts = SplitEditMask(QString::fromUtf16(row.mask));
    EXPECT_EQ(parts.characters, QString::fromUtf16(row.characters));
    EXPECT_EQ(parts.hasSaveField, row.hasSave);
    EXPECT_EQ(parts.save, row.save);
    EXPECT_EQ(parts.blank, QChar(row.blank));
}

// Missing fields take defaults: literals are saved and the blank is "_". A space is a valid blank
// and must not be trimmed away. A backslash at the very end escapes nothing and is dropped.
INSTANTIATE_TEST_SUITE_P(EditMasks, MaskParts,
    testing::Values(PartsCase {"Full", u"!99/99/00;1;_", u"!99/99/00", true, true, u'_'},
        PartsCase {"NoFields", u"000", u"000", false, true, u'_'},
        PartsCase {"NotSaved", u"000;0;#", u"000", true, false, u'#'},
        PartsCase {"SaveOnly", u"000;0", u"000", true, false, u'_'},
        PartsCase {"BlankIsBlank", u"000;1; ", u"000", true, true, u' '},
        PartsCase {"EscapedSemicolon", u"0\\;0;0;*", u"0\\;0", true, false, u'*'},
        PartsCase {"TrailingEscapeDropped", u"00\\", u"00", false, true, u'_'}),
    [](const auto& row) { return std::string(row.param.name); });

struct FormatCase
{
    const char* name;
    const char16_t* mask;
    const char16_t* value;
    const char16_t* shown;
};

class MaskFormatting : public testing::TestWithParam<FormatCase>
{
};

// With flag 0 the value holds only what fills the places, and the literals are put in between:
// "1234567" under "!000-00-00" gives "123-45-67". With flag 1 the value brings its own literals,
// so the dash of "12-34" is passed over and not doubled.
TEST_P(MaskFormatting, LaysTheValueIntoThePlaces)
{
    EXPECT_EQ(FormatMaskText(QString::fromUtf16(GetParam().mask), QString::fromUtf16(GetParam().value)),
        QString::fromUtf16(GetParam().shown));
}

// Places with no character left, or with one that does not fit, show the blank: "12" in "00-00"
// with blank "*" gives "12-**", and "1x" in "00" gives "1_".
INSTANTIATE_TEST_SUITE_P(EditMasks, MaskFormatting,
    testing::Values(FormatCase {"Telephone", u"!000-00-00;0;_", u"1234567", u"123-45-67"},
        FormatCase {"LongDistance", u"!\\(999\\)\\-000-0000;0;_", u"4951234567", u"(495)-123-4567"},
        FormatCase {"ShortValueBlanks", u"00-00;0;*", u"12", u"12-**"},
        FormatCase {"SavedLiteralsPassOver", u"00-00;1;_", u"12-34", u"12-34"},
        FormatCase {"WrongCharacterBlank", u"00;0;_", u"1x", u"1_"}, FormatCase {"UpperCase", u">LL;0;_", u"ab", u"AB"},
        FormatCase {"Passport", u"!00 № 0000000;0;_", u"511234567", u"51 № 1234567"}),
    [](const auto& row) { return std::string(row.param.name); });

struct UnsavedCase
{
    const char* name;
    const char16_t* mask;
    const char16_t* result;
};

class SampleDrawingMask : public testing::TestWithParam<UnsavedCase>
{
};

// The drawing once patched the third character from the end, before the
// start of a mask shorter than three characters.
TEST_P(SampleDrawingMask, ForcesTheSaveFlagWhateverTheLength)
{
    EXPECT_EQ(WithoutSavedLiterals(QString::fromUtf16(GetParam().mask)), QString::fromUtf16(GetParam().result));
}

// Missing fields are added, so "0" becomes "0;0;_", but an empty mask stays empty. The flag is
// found by splitting and not by position: "0-0-0" has no fields and must keep its dashes and
// digits.
INSTANTIATE_TEST_SUITE_P(EditMasks, SampleDrawingMask,
    testing::Values(UnsavedCase {"Empty", u"", u""}, UnsavedCase {"OneCharacter", u"0", u"0;0;_"},
        UnsavedCase {"TwoCharacters", u"00", u"00;0;_"}, UnsavedCase {"Full", u"!000-00-00;1;_", u"!000-00-00;0;_"},
        UnsavedCase {"NoFieldsKeepsItsLiterals", u"0-0-0", u"0-0-0;0;_"},
        UnsavedCase {"SaveFieldOnly", u"0;1", u"0;0;_"},
        UnsavedCase {"TrailingEscapeDropped", u"c\\;0\\", u"c\\;0;0;_"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(EditMasks, SampleLinesGiveTheirParts)
{
    QString mask;
    const QString line = QStringLiteral("Дата | 311299 | !99/99/00;1;_");
    // The parts come back without the blanks around the bars.
    ASSERT_TRUE(SampleMask(line, mask));
    EXPECT_EQ(mask, QStringLiteral("!99/99/00;1;_"));
    EXPECT_EQ(SampleDescription(line), QStringLiteral("Дата"));
    EXPECT_EQ(SampleInput(line), QStringLiteral("311299"));
    // The input may be empty, but both bars are required: "a | 0" has one and is refused.
    ASSERT_TRUE(SampleMask(QStringLiteral("a||0"), mask));
    EXPECT_EQ(mask, QStringLiteral("0"));
    EXPECT_FALSE(SampleMask(QStringLiteral("a | 0"), mask));
    EXPECT_FALSE(SampleMask(QStringLiteral("no bars"), mask));
}

TEST(EditMasks, BuiltInSamplesKeepTheirOrderAndMasks)
{
    const QStringList samples = BuiltInMaskSamples();
    ASSERT_EQ(samples.size(), 13);
    const char16_t* masks[] = {u"!000-00-00;1;_", u"!\\(999\\)\\-000-0000;1;_", u"!000\\-000-0000;1;_",
        u"!00-00-00;1;_", u"!000000;1;_", u"!99/99/00;1;_", u"!90:00;1;_", u"!90:00:00;1;_", u"!90:00:00.000;1;_",
        u"!0000 000000;1;_", u"!00 № 0000000;1;_", u"!000 000 000 00;1;_", u"!000 000 000;1;_"};
    for (int i = 0; i < 13; ++i) {
        SCOPED_TRACE(i);
        QString mask;
        ASSERT_TRUE(SampleMask(samples.at(i), mask));
        EXPECT_EQ(mask, QString::fromUtf16(masks[i]));
        // The sample input is plain digits.
        EXPECT_FALSE(SampleInput(samples.at(i)).isEmpty());
        // Digits alone are enough because the samples are formatted with the save flag forced to
        // 0, where literals come from the mask.
        for (QChar c : SampleInput(samples.at(i))) {
            EXPECT_TRUE(c.isDigit());
        }
    }
    EXPECT_EQ(SampleDescription(samples.at(4)), QStringLiteral("Почтовый индекс"));
    EXPECT_EQ(SampleDescription(samples.at(12)), QStringLiteral("КПП (под причины постановки на учёт)"));
}

// --- Sample files

QStringList readSamples(const QByteArray& bytes)
{
    // QBuffer needs a byte array it may modify, so the constant argument is copied first.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return ReadMaskSamples(buffer);
}

struct DemCase
{
    const char* name;
    const char* bytes;
    QStringList lines;
};

class SampleFiles : public testing::TestWithParam<DemCase>
{
};

// A line other than the last needs a mask field, though the field may be blank; the last line is
// taken as it is, even when empty or without bars.
TEST_P(SampleFiles, DropEmptyLinesButTheLast)
{
    EXPECT_EQ(readSamples(QByteArray(GetParam().bytes)), GetParam().lines);
}

// "A | 1 | 0\r\n" gives one line, as a single final break opens no new one, while a second break
// leaves an empty last line that is kept. Bytes that start with the UTF-8 mark are read as UTF-8
// and the mark is removed; the unmarked bytes C4 E0 F2 E0 are read as Windows-1251 and give
// "Дата".
INSTANTIATE_TEST_SUITE_P(EditMasks, SampleFiles,
    testing::Values(DemCase {"Empty", "", {}},
        DemCase {"LastLineUnchecked", "A | 1 | 0\nno mask", {"A | 1 | 0", "no mask"}},
        DemCase {"FinalBreakOpensNoLine", "A | 1 | 0\r\n", {"A | 1 | 0"}},
        DemCase {"EmptyLinesDropped", "A | 1 | 0\n\n\r\nB | 2 | 00", {"A | 1 | 0", "B | 2 | 00"}},
        DemCase {"EmptyLastLineKept", "A | 1 | 0\n\n", {"A | 1 | 0", ""}},
        DemCase {"ShortMasks", "A | 1 | 0\nB | | \nC | 1 | 9", {"A | 1 | 0", "B | | ", "C | 1 | 9"}},
        DemCase {"Utf8WithMark", "\xEF\xBB\xBF\xD0\x94 | 1 | 0", {QStringLiteral("Д | 1 | 0")}},
        DemCase {"Windows1251", "\xC4\xE0\xF2\xE0 | 1 | 0", {QStringLiteral("Дата | 1 | 0")}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(EditMasks, ALineWithoutAMaskBeforeTheLastIsRefused)
{
    // Caught by hand instead of with EXPECT_THROW because the message is compared too. The bad
    // line stands in the middle, since as the last one it would be accepted.
    try {
        readSamples("A | 1 | 0\nbad line\nC | 1 | 0");
        FAIL() << "no error";
    } catch (const EInvalidOperation& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Неверная маска"));
    }
}

TEST(EditMasks, FilesPastTheBoundsAreRefusedBeforeTheyAreHeld)
{
    // One unbroken line would pass as an unchecked last line, so it is the size, one byte over the
    // limit, that gets it refused.
    EXPECT_THROW(readSamples(QByteArray(MaxMaskSampleFileSize + 1, 'x')), EInvalidOperation);
    QByteArray many;
    // The loop includes the bound and so adds one line too many. Each line is 6 bytes, so chopping
    // 6 below leaves exactly the permitted number.
    for (int i = 0; i <= MaxMaskSampleLines; ++i) {
        many += "a|b|0\n";
    }
    EXPECT_THROW(readSamples(many), EInvalidOperation);
    many.chop(6);
    EXPECT_EQ(readSamples(many).size(), MaxMaskSampleLines);
}

// --- The form

class MaskEditFormTest : public testing::Test
{
protected:
    // gtest builds a new fixture for each test, so every test starts with an untouched form and
    // the built-in samples.
    TMaskEditForm form;
};

TEST_F(MaskEditFormTest, OpensWithTheMaskItsFlagAndItsBlank)
{
    form.SetMask(QStringLiteral("!99/99/00;1;_"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Редактор маски для редактирования текста"));
    EXPECT_EQ(form.MaskEdit->text(), QStringLiteral("!99/99/00;1;_"));
    EXPECT_TRUE(form.SaveLiteralsBox->isChecked());
    EXPECT_EQ(form.BlankEdit->text(), QStringLiteral("_"));
    // The trial edit gets the translated mask, with the digit places swapped and the "!" gone.
    EXPECT_EQ(form.TestEdit->inputMask(), QStringLiteral("00/00/99;_"));
    EXPECT_EQ(form.SampleList->count(), 13);
}

TEST_F(MaskEditFormTest, UncheckingSaveLiteralsChangesOnlyTheFlag)
{
    form.SetMask(QStringLiteral("!99/99/00;1;_"));
    // A click goes through the form's signals as a user's would, and the mask is rebuilt from its
    // parts with the new flag.
    form.SaveLiteralsBox->click();
    EXPECT_EQ(form.Mask(), QStringLiteral("!99/99/00;0;_"));
}

TEST_F(MaskEditFormTest, TypingABlankMakesItTheMasksBlank)
{
    form.SetMask(QStringLiteral("!99/99/00;1;_"));
    // The edit already holds "_", so it is selected for the typed character to replace it.
    form.BlankEdit->selectAll();
    QTest::keyClicks(form.BlankEdit, QStringLiteral("#"));
    EXPECT_EQ(form.Mask(), QStringLiteral("!99/99/00;1;#"));
    EXPECT_EQ(form.TestEdit->inputMask(), QStringLiteral("00/00/99;#"));
    // Emptying the edit keeps the mask's blank.
    form.BlankEdit->clear();
    EXPECT_EQ(form.Mask(), QStringLiteral("!99/99/00;1;#"));
}

TEST_F(MaskEditFormTest, AnEmptyMaskIsNotRebuilt)
{
    form.SetMask(QString());
    // Rebuilding from the parts would otherwise turn the empty mask into bare fields such as
    // ";0;_".
    form.SaveLiteralsBox->click();
    EXPECT_EQ(form.Mask(), QString());
    EXPECT_EQ(form.TestEdit->inputMask(), QString());
}

TEST_F(MaskEditFormTest, ChoosingASampleTakesItsMaskAndEditingClearsTheChoice)
{
    form.SampleList->setCurrentRow(4);
    EXPECT_EQ(form.Mask(), QStringLiteral("!000000;1;_"));
    EXPECT_EQ(form.SampleList->currentRow(), 4);
    // The new text no longer matches the chosen sample, so the selection goes to -1. Choosing a
    // sample also sets this edit, and the check above shows that the choice survives that.
    form.MaskEdit->setText(QStringLiteral("!0000;1;_"));
    EXPECT_EQ(form.SampleList->currentRow(), -1);
}

TEST_F(MaskEditFormTest, LoadsSampleFilesAndKeepsTheListOnABadOne)
{
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.dem"));
    const QString bad = dir.filePath(QStringLiteral("bad.dem"));
    {
        // The block closes the file, and so flushes it, before the form reads it.
        QFile file(good);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Short | 1 | 0\nTwo | 12 | 00\nlast line without a bar");
    }
    {
        QFile file(bad);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The line without a mask comes first here; in the good file it is last, where it is
        // allowed.
        file.write("no mask here\nA | 1 | 0");
    }
    const QStringList before = form.Samples();
    EXPECT_THROW(form.LoadSamples(bad), EInvalidOperation);
    // A refused file must leave the samples as they were, so the new list may replace the old one
    // only after reading has succeeded.
    EXPECT_EQ(form.Samples(), before);
    // A missing file is passed over without an exception, unlike a bad one.
    form.LoadSamples(dir.filePath(QStringLiteral("missing.dem")));
    EXPECT_EQ(form.Samples(), before);
    form.LoadSamples(good);
    EXPECT_EQ(form.Samples(),
        QStringList({QStringLiteral("Short | 1 | 0"), QStringLiteral("Two | 12 | 00"),
            QStringLiteral("last line without a bar")}));
    // The short masks draw without reading before their start.
    form.resize(720, 400);
    EXPECT_TRUE(form.grab().save(outputPath(QStringLiteral("MaskEditFormShortSamples.png"))));
}

TEST_F(MaskEditFormTest, Renders)
{
    form.SetMask(QStringLiteral("!99/99/00;1;_"));
    // Row 1 replaces the date mask set above with "!\(999\)\-000-0000;1;_", which the trial edit
    // holds as "(000)-999-9999;_".
    form.SampleList->setCurrentRow(1);
    form.TestEdit->setFocus();
    // Only the ten digits are typed; the edit skips over the brackets and dashes, and they are
    // part of the text it returns.
    QTest::keyClicks(form.TestEdit, QStringLiteral("4951234567"));
    EXPECT_EQ(form.TestEdit->text(), QStringLiteral("(495)-123-4567"));
    EXPECT_TRUE(form.grab().save(outputPath(QStringLiteral("MaskEditForm.png"))));
}

TEST(EditInputMask, GivesTheMaskOnOkAndAbortsOnCancel)
{
    // Queued before the modal call, whose event loop runs it. The click on the check box turns
    // flag 1 into 0, which is the change expected in the returned mask.
    QTimer::singleShot(0, [] {
        auto* form = qobject_cast<TMaskEditForm*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        form->SaveLiteralsBox->click();
        form->ButtonOk->click();
    });
    EXPECT_EQ(EditInputMask(QStringLiteral("000;1;_")), QStringLiteral("000;0;_"));
    // Closing the window counts as cancelling: no mask is returned and EAbort is thrown, so a
    // caller has to let it pass or catch it.
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    EXPECT_THROW(EditInputMask(QStringLiteral("000;1;_")), EAbort);
}

} // namespace
