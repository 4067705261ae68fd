/*
 * Drives the attribute dialogs of the pipe, consumer, pump, source and node, and checks what they
 * show and what they leave in the feature. A static table describes each dialog; several tests
 * loop over it and others take one entry by its position. The fixture makes features on one shared
 * map, numbering their values in the table's row order, and plays the user by queueing an action
 * that runs once the modal dialog's event loop turns. Tests of refused features catch the host's
 * message boxes instead. A parameterised suite at the end shows the dialogs without a feature and
 * walks through them with the Tab key.
 */
#include "plugin/HAttrDlg.h"

#include "host/api/HostDialogs.h"
#include "host/core/Features.h"
#include "host/core/Map.h"
#include "plugin/HHeatSrc.h"
#include "plugin/HNode.h"
#include "plugin/HPipe.h"
#include "plugin/HPump.h"
#include "plugin/HUser.h"
#include "sx/controls/FrmtText.h"
#include "sx/editors/CmplxEdt.h"

#include <QApplication>
#include <QFrame>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// One float field of a dialog and what is expected of it. The place of a row matters: featureFor
// gives the first row the value 1, the second 2, and so on.
struct Row
{
    const char* edit;
    const char* attribute;
    // UTF-8 text compared with the label's caption, markup such as $_1$~ included. The two names
    // above are plain ASCII and are read as Latin-1.
    const char* label;
    double minValue;
    double maxValue;
    double step;
};

// Every dialog with its entry point, caption and float rows in reading order.
struct AttrDialogCase
{
    const char* name;
    // The kind given to the new feature. Tests compare it with 36 to recognise the pipe, whose
    // ExpDate attribute has no float row.
    std::int32_t kind;
    // Serves twice: as the expected window title and as the name of the object's kind in the
    // message about a missing attribute.
    QString caption;
    // Builds the dialog alone, with no feature behind it, for checks of its fixed look.
    std::function<std::unique_ptr<TFormHeatAttributes>()> make;
    // Goes through the entry point, which returns true when the dialog was confirmed.
    std::function<bool(IFeature*)> edit;
    std::vector<Row> rows;
};

// The order of the entries is part of the contract: tests take the pipe as the first, the consumer
// as 1, the pump as 2, the source as 3 and the node as the last.
const std::vector<AttrDialogCase>& dialogCases()
{
    // Lives until the program ends, so tests may hold references to its entries.
    static const std::vector<AttrDialogCase> cases {
        {"pipe", 36, QStringLiteral("Участок трубопровода"), [] { return std::make_unique<TFormHeatPipe>(); },
            [](IFeature* feature) { return EditPipeAttributes(feature, nullptr, nullptr); },
            {{"EditD", "D", "$u00D8$_1$~:", 0, 2000, 10}, {"EditD2", "D2", "$u00D8$_2$~:", 0, 2000, 10},
                {"EditL", "L", "Длина, м:", 0, 10000, 100}, {"EditK", "K", "К$_э$~, мм:", 0, 50, 0.001},
                {"EditR", "R", "$u03A3$u03B6:", 0, 100, 0.1}, {"EditH1", "H1", "Начальная:", -2000, 2000, 0.1},
                {"EditH2", "H2", "Конечная:", -2000, 2000, 0.1}}},
        {"consumer", 127, QStringLiteral("Потребитель"), [] { return std::make_unique<TFormHeatUser>(); },
            [](IFeature* feature) { return EditConsumerAttributes(feature, nullptr); },
            {{"EditQ", "Q", "Расход на СО, СВ и закр. сист. ГВС, т/ч:", 0, 2000, 0.1},
                {"EditQhw", "Qhw", "Расход на открытый водоразбор, т/ч:", 0, 2000, 0.1},
                {"EditDH", "DH", "Требуемый напор, м:", -2000, 2000, 0.1},
                {"EditH", "H", "Высотная отметка, м:", -2000, 2000, 0.1}}},
        {"pump", 98, QStringLiteral("Насос"), [] { return std::make_unique<TFormHeatPump>(); },
            [](IFeature* feature) { return EditPumpAttributes(feature, nullptr); },
            {{"EditPnom", "Pnom", "Напор, м:", 0, 2000, 1}, {"EditH", "H", "Высотная отметка, м:", -2000, 8848, 0.1}}},
        {"source", 152, QStringLiteral("Источник"), [] { return std::make_unique<TFormHeatSrc>(); },
            [](IFeature* feature) { return EditSourceAttributes(feature, nullptr); },
            {{"EditP1", "P1", "Напор в прямой трубе, м:", 0, 2000, 1},
                {"EditP2", "P2", "Напор в обратной трубе, м:", 0, 2000, 1},
                {"EditH", "H", "Высотная отметка, м:", -2000, 8848, 0.1}}},
        {"node", 153, QStringLiteral("Узел"), [] { return std::make_unique<TFormHeatNode>(); },
            [](IFeature* feature) { return EditNodeAttributes(feature, nullptr); },
            {{"EditH", "Z", "Высотная отметка, м:", -2000, 8848, 0.1}}},
    };
    return cases;
}

// Types text into widget key by key, Cyrillic included (QTest::keyClicks takes ASCII only).
void typeText(QWidget* widget, const QString& text)
{
    for (const QChar ch : text) {
        // The character travels as the event's text, so the key code can stay unknown. A character
        // outside the 16-bit range would arrive as two events; the texts typed here have none.
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

// Replaces what an edit shows by typed text.
void retype(TCustomComplexEdit* edit, const QString& text)
{
    // Selecting comes after the focus, since gaining the focus may itself change the selection.
    // The first character typed then replaces all that was shown.
    edit->setFocus();
    edit->selectAll();
    typeText(edit, text);
}

// The label whose focus control is widget.
TTextLabel* labelOf(const QWidget* form, const QWidget* widget)
{
    // Searches all descendants and takes the first match. Without one the result is null, so
    // callers assert on it before they read the caption.
    for (TTextLabel* label : form->findChildren<TTextLabel*>()) {
        if (label->focusControl() == widget) {
            return label;
        }
    }
    return nullptr;
}

// Shares one map among the tests; each feature added to it gets a new ID, so tests do not meet
// each other's features.
class HAttrDlgTest : public ::testing::Test
{
protected:
    // A map that outlives every test's features.
    static Map& scratchMap()
    {
        // The lambda runs on the first call only, so the layer numbered 1, which newFeature looks
        // up, is added once.
        static const ComPtr<Map> map = [] {
            ComPtr<Map> made = makeComObject<Map>();
            made->addLayer(MapLayer::Type::Graphic, 1, QStringLiteral("Сеть"));
            return made;
        }();
        return *map;
    }

    // A new feature of the kind without shape or attributes.
    static ComPtr<Feature> newFeature(std::int32_t kind)
    {
        Map& map = scratchMap();
        return ComPtr<Feature>(map.layer(1)->addFeature(map.nextFeatureId(), kind, FeatureShape::None, {}));
    }

    // A feature of the kind with "Name" and every attribute of the case's rows
    // (the pipe's "ExpDate" as well), the values 1, 2, 3, ... in row order.
    static ComPtr<Feature> featureFor(const AttrDialogCase& c)
    {
        ComPtr<Feature> feature = newFeature(c.kind);
        feature->setAttribute(QStringLiteral("Name"), OleVariant(QStringLiteral("Объект")));
        double value = 1;
        for (const Row& row : c.rows) {
            // Each value is stored before the count goes up: the consumer gets Q = 1, Qhw = 2, DH
            // = 3 and H = 4. Distinct values let a test notice two fields that were swapped.
            feature->setAttribute(QLatin1String(row.attribute), OleVariant(value++));
        }
        if (c.kind == 36) {
            // An OLE date counts days, with the time of day as the fraction, so this is a whole
            // day at midnight.
            feature->setAttribute(QStringLiteral("ExpDate"), OleVariant::date(40000));
        }
        return feature;
    }

    // Runs an entry point with a user who does what act does with the dialog.
    static bool runDialog(const std::function<bool()>& open, const std::function<void(TFormHeatAttributes&)>& act)
    {
        bool seen = false;
        // Has to be queued before open() is called, because open() blocks while the dialog is up.
        // The timer fires as soon as the dialog's own event loop runs.
        QTimer::singleShot(0, [&] {
            // Gives null when no modal window is up or it is of another type; act is then skipped
            // and the check of seen below fails the test instead of a crash.
            auto* form = qobject_cast<TFormHeatAttributes*>(QApplication::activeModalWidget());
            if (!form) {
                return;
            }
            seen = true;
            act(*form);
        });
        // Returns only once the dialog is closed, so act has to end with OK, Cancel or a key that
        // closes it.
        const bool result = open();
        // Not reached when open() throws: the exception goes straight on to the test, as the test
        // of a failing write needs.
        EXPECT_TRUE(seen);
        return result;
    }
};

} // namespace

TEST_F(HAttrDlgTest, EachDialogShowsItsCaptionLabelsRangesAndButtons)
{
    for (const AttrDialogCase& c : dialogCases()) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<TFormHeatAttributes> form = c.make();
        EXPECT_EQ(form->windowTitle(), c.caption);
        EXPECT_EQ(form->font().family(), QStringLiteral("Tahoma"));
        EXPECT_FALSE(form->windowFlags() & Qt::WindowMinMaxButtonsHint);
        EXPECT_FALSE(form->windowFlags() & Qt::WindowContextHelpButtonHint);
        // A fatal check, since the next line reads through the pointer.
        ASSERT_NE(labelOf(form.get(), form->EditName), nullptr);
        EXPECT_EQ(labelOf(form.get(), form->EditName)->caption(), QStringLiteral("Наименование:"));
        EXPECT_EQ(form->ButtonOK->text(), QStringLiteral("OK"));
        EXPECT_TRUE(form->ButtonOK->isDefault());
        EXPECT_EQ(form->ButtonCancel->text(), QStringLiteral("Отмена"));
        EXPECT_NE(form->findChild<QFrame*>(QStringLiteral("Bevel1")), nullptr);

        // Collects the attribute names as the dialog should bind them: the name first, the float
        // rows in order and, for the pipe, the date last.
        QStringList attributes {QStringLiteral("Name")};
        for (const Row& row : c.rows) {
            SCOPED_TRACE(row.edit);
            attributes.append(QLatin1String(row.attribute));
            auto* edit = form->findChild<TFloatEdit*>(QLatin1String(row.edit));
            ASSERT_NE(edit, nullptr);
            EXPECT_EQ(edit->MinValue(), row.minValue);
            EXPECT_EQ(edit->MaxValue(), row.maxValue);
            EXPECT_EQ(edit->Step(), row.step);
            ASSERT_NE(labelOf(form.get(), edit), nullptr);
            EXPECT_EQ(labelOf(form.get(), edit)->caption(), QString::fromUtf8(row.label));
        }
        if (c.kind == 36) {
            attributes.append(QStringLiteral("ExpDate"));
        }
        QStringList bound;
        for (const TFormHeatAttributes::TAttributeBinding& binding : form->Bindings()) {
            bound.append(QString::fromUtf16(binding.Attribute));
        }
        // Compares order as well as content, because the bindings are written in this order and a
        // failed write stops the rest. The pump must give Name, Pnom, H.
        EXPECT_EQ(bound, attributes);
    }
}

TEST_F(HAttrDlgTest, EachDialogShowsTheAttributesAndWritesTheEditedValuesOnOk)
{
    for (const AttrDialogCase& c : dialogCases()) {
        SCOPED_TRACE(c.name);
        const ComPtr<Feature> feature = featureFor(c);
        const bool confirmed = runDialog([&] { return c.edit(feature.get()); },
            [&](TFormHeatAttributes& form) {
                EXPECT_EQ(form.EditName->Text(), QStringLiteral("Объект"));
                double value = 1;
                for (const Row& row : c.rows) {
                    // Reads the fields in the order in which featureFor numbered the attributes,
                    // so a field bound to the wrong attribute shows the wrong number.
                    EXPECT_EQ(form.findChild<TFloatEdit*>(QLatin1String(row.edit))->Value(), value++) << row.edit;
                }
                retype(form.EditName, QStringLiteral("ТК-7 «Западная»"));
                // The last row takes a typed value with a decimal fraction.
                retype(form.findChild<TFloatEdit*>(QLatin1String(c.rows.back().edit)), QStringLiteral("12.5"));
                // Space presses the focused button, so this confirms from the keyboard; other
                // tests use click().
                QTest::keyClick(form.ButtonOK, Qt::Key_Space);
            });
        EXPECT_TRUE(confirmed);
        EXPECT_EQ(feature->attribute(QStringLiteral("Name")), OleVariant(QStringLiteral("ТК-7 «Западная»")));
        double value = 1;
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            // Only the last row was retyped. The source should end with P1 = 1, P2 = 2 and H =
            // 12.5; the node has a single row, which is also its last, so Z becomes 12.5.
            const double expected = i + 1 == c.rows.size() ? 12.5 : value;
            ++value;
            // The pipe's diameters are linked when equal; 1 and 2 are not.
            EXPECT_EQ(feature->attribute(QLatin1String(c.rows[i].attribute)), OleVariant(expected))
                << c.rows[i].attribute;
        }
    }
}

TEST_F(HAttrDlgTest, CancelWritesNothingNotEvenTheName)
{
    for (const AttrDialogCase& c : dialogCases()) {
        SCOPED_TRACE(c.name);
        const ComPtr<Feature> feature = featureFor(c);
        // Integers stay integers: nothing is rewritten, not even as equal doubles.
        feature->setAttribute(QLatin1String(c.rows.front().attribute), OleVariant(std::int32_t(7)));
        // A copy, so it keeps the state from before the dialog whatever happens to the feature.
        const std::vector<FeatureAttribute> before = feature->attributes();
        const bool confirmed = runDialog([&] { return c.edit(feature.get()); },
            [&](TFormHeatAttributes& form) {
                retype(form.EditName, QStringLiteral("Другое"));
                retype(form.findChild<TFloatEdit*>(QLatin1String(c.rows.front().edit)), QStringLiteral("9"));
                // Sent to the form itself, where QDialog takes Escape as a rejection.
                QTest::keyClick(&form, Qt::Key_Escape);
            });
        EXPECT_FALSE(confirmed);
        // Fatal, because the loop below uses one index for both lists.
        ASSERT_EQ(feature->attributes().size(), before.size());
        for (std::size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(feature->attributes()[i].name, before[i].name);
            EXPECT_EQ(feature->attributes()[i].value, before[i].value) << before[i].name.toStdString();
        }
    }
}

TEST_F(HAttrDlgTest, AMissingAttributeShowsTheMessageInsteadOfTheDialog)
{
    QStringList boxes;
    // Takes the message boxes as long as it lives: the text is noted and the default answer
    // returned, so no box waits for a user.
    const HostMessageBoxScope answer([&](const HostMessageBox& box) {
        boxes.append(box.text);
        return box.defaultAnswer();
    });
    for (const AttrDialogCase& c : dialogCases()) {
        QStringList names {QStringLiteral("Name")};
        for (const Row& row : c.rows) {
            names.append(QLatin1String(row.attribute));
        }
        if (c.kind == 36) {
            names.append(QStringLiteral("ExpDate"));
        }
        for (const QString& missing : names) {
            SCOPED_TRACE(std::string(c.name) + " without " + missing.toStdString());
            const ComPtr<Feature> full = featureFor(c);
            ComPtr<Feature> feature = newFeature(c.kind);
            // Copies everything but the one attribute, so each round has exactly one reason to be
            // refused.
            for (const FeatureAttribute& attribute : full->attributes()) {
                if (attribute.name != missing) {
                    feature->setAttribute(attribute.name, attribute.value);
                }
            }
            const std::vector<FeatureAttribute> before = feature->attributes();
            // The list outlives the rounds and would otherwise still hold the previous message.
            boxes.clear();
            // Called without runDialog, which would report a failure when no dialog appears.
            EXPECT_FALSE(c.edit(feature.get()));
            // Without its name, and without a shape, the object is known by its kind alone.
            const QString object
                = missing == QStringLiteral("Name") ? c.caption : c.caption + QStringLiteral(" «Объект»");
            // Exactly one box is expected. For the pump without H the object reads as Насос
            // «Объект» and the attribute as «H».
            EXPECT_EQ(boxes,
                QStringList {QStringLiteral("Ошибка! Возможно в теме не определены необходимые атрибуты. %1 не открыт: "
                                            "нет атрибута «%2».")
                                 .arg(object, missing)});
            // A refusal must leave the feature as it was and not add the absent attribute with
            // some default.
            ASSERT_EQ(feature->attributes().size(), before.size());
            EXPECT_FALSE(feature->hasAttribute(missing));
        }
    }
}

TEST_F(HAttrDlgTest, AnAttributeThatIsNoNumberShowsTheMessage)
{
    QStringList boxes;
    const HostMessageBoxScope answer([&](const HostMessageBox& box) {
        boxes.append(box.text);
        return box.defaultAnswer();
    });
    const AttrDialogCase& node = dialogCases().back();
    const ComPtr<Feature> feature = featureFor(node);
    // The attribute is present but holds a word, so the message has to speak of an unreadable
    // number, not of a missing attribute.
    feature->setAttribute(QStringLiteral("Z"), OleVariant(QStringLiteral("высоко")));
    EXPECT_FALSE(EditNodeAttributes(feature.get(), nullptr));
    EXPECT_EQ(boxes,
        QStringList {QStringLiteral("Ошибка! Возможно в теме не определены необходимые атрибуты. Узел «Объект» не "
                                    "открыт: атрибут «Z» не читается как число.")});
}

TEST_F(HAttrDlgTest, NumbersKeptAsTextAreReadAndWrittenAsNumbers)
{
    const AttrDialogCase& consumer = dialogCases()[1];
    const ComPtr<Feature> feature = featureFor(consumer);
    // A comma as the decimal sign must be understood, so this text reads as 2.5. The name below
    // goes the other way, a number to be shown as text.
    feature->setAttribute(QStringLiteral("Q"), OleVariant(QStringLiteral("2,5")));
    feature->setAttribute(QStringLiteral("Name"), OleVariant(std::int32_t(17)));
    runDialog([&] { return EditConsumerAttributes(feature.get(), nullptr); },
        [](TFormHeatAttributes& form) {
            // The cast is unchecked: it holds because the entry point called here is the one that
            // opens this form.
            auto& user = static_cast<TFormHeatUser&>(form);
            EXPECT_EQ(user.EditQ->Value(), 2.5);
            EXPECT_EQ(user.EditName->Text(), QStringLiteral("17"));
            form.ButtonOK->click();
        });
    // Confirming changes the stored types even though nothing was typed: the text becomes a double
    // and the integer name a string.
    EXPECT_EQ(feature->attribute(QStringLiteral("Q")), OleVariant(2.5));
    EXPECT_EQ(feature->attribute(QStringLiteral("Name")), OleVariant(QStringLiteral("17")));
}

TEST_F(HAttrDlgTest, AnAttributeWithoutAValueShowsEmptyAndIsWrittenAsEdited)
{
    const AttrDialogCase& source = dialogCases()[3];
    const ComPtr<Feature> feature = featureFor(source);
    // Present but without a value, which differs from missing: the dialog opens and shows an empty
    // name and a zero.
    feature->setAttribute(QStringLiteral("Name"), OleVariant::null());
    feature->setAttribute(QStringLiteral("P2"), OleVariant::null());
    runDialog([&] { return EditSourceAttributes(feature.get(), nullptr); },
        [](TFormHeatAttributes& form) {
            auto& src = static_cast<TFormHeatSrc&>(form);
            EXPECT_EQ(src.EditName->Text(), QString());
            EXPECT_EQ(src.EditP2->Value(), 0.0);
            retype(src.EditP2, QStringLiteral("35"));
            form.ButtonOK->click();
        });
    // The untouched name comes back as an empty string and not as null.
    EXPECT_EQ(feature->attribute(QStringLiteral("Name")), OleVariant(QString()));
    EXPECT_EQ(feature->attribute(QStringLiteral("P2")), OleVariant(35.0));
}

TEST_F(HAttrDlgTest, ValuesOutsideTheRangeAreWrittenAsTheNearestBound)
{
    struct Case
    {
        const char* typed;
        double minValue;
        double maxValue;
        double written;
    };
    // One value above, one inside and one below the range of the pipe's length: 20000 is written
    // as 10000, 9999 stays and -5 becomes 0.
    const Case cases[] = {{"20000", 0, 10000, 10000}, {"9999", 0, 10000, 9999}, {"-5", 0, 10000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const ComPtr<Feature> feature = featureFor(dialogCases().front());
        runDialog([&] { return EditPipeAttributes(feature.get(), nullptr, nullptr); },
            [&](TFormHeatAttributes& form) {
                auto& pipe = static_cast<TFormHeatPipe&>(form);
                retype(pipe.EditL, QLatin1String(c.typed));
                // click() does not move the focus, so the typed value must be taken over and
                // limited while the edit still has it.
                pipe.ButtonOK->click();
            });
        EXPECT_EQ(feature->attribute(QStringLiteral("L")), OleVariant(c.written));
    }
}

TEST_F(HAttrDlgTest, ValuesReadOutsideTheRangeAreShownAndWrittenInsideIt)
{
    const ComPtr<Feature> feature = featureFor(dialogCases()[2]);
    feature->setAttribute(QStringLiteral("H"), OleVariant(9000.0));
    runDialog([&] { return EditPumpAttributes(feature.get(), nullptr); },
        [](TFormHeatAttributes& form) {
            // 9000 lies above the row's upper bound of 8848. The field already shows the bound,
            // and OK writes it although the user typed nothing.
            EXPECT_EQ(static_cast<TFormHeatPump&>(form).EditH->Value(), 8848.0);
            form.ButtonOK->click();
        });
    EXPECT_EQ(feature->attribute(QStringLiteral("H")), OleVariant(8848.0));
}

TEST_F(HAttrDlgTest, WithoutAUserTheDefaultButtonWritesBackWhatWasRead)
{
    QStringList boxes;
    const HostMessageBoxScope answer([&](const HostMessageBox& box) {
        boxes.append(box.text);
        return box.defaultAnswer();
    });
    for (const AttrDialogCase& c : dialogCases()) {
        SCOPED_TRACE(c.name);
        const ComPtr<Feature> feature = featureFor(c);
        const std::vector<FeatureAttribute> before = feature->attributes();
        // No action is queued, so the call has to come back by itself, with the result that OK
        // would give.
        EXPECT_TRUE(c.edit(feature.get()));
        EXPECT_EQ(feature->attributes().size(), before.size());
        EXPECT_EQ(feature->attribute(QStringLiteral("Name")), OleVariant(QStringLiteral("Объект")));
    }
    EXPECT_TRUE(boxes.isEmpty());
}

namespace {

// A feature whose host refuses to store the attribute "L".
class RefusingFeature : public Feature
{
public:
    // Takes a row that is already in the layer's store, so the test can put this class in place of
    // the plain Feature over it.
    RefusingFeature(Map* map, FeatureStore::Row row)
        : Feature(map, row)
    {
    }
    HRESULT Set(const QString& name, const OleVariant& value) override
    {
        // Every other name goes on to the base class, so a single write in the dialog's sequence
        // fails.
        return name == QStringLiteral("L") ? E_ACCESSDENIED : Feature::Set(name, value);
    }
};

} // namespace

TEST_F(HAttrDlgTest, AFailingWriteRaisesAndKeepsWhatWasWrittenBefore)
{
    const ComPtr<Feature> source = featureFor(dialogCases().front());
    Map* map = source->map();
    // Adds a row of the pipe's kind without points; the source feature serves only for its map,
    // its layer and its attributes.
    const FeatureStore::Row row = source->layer()->addRow(map->nextFeatureId(), 36, nullptr, 0);
    auto feature = makeComObject<RefusingFeature>(map, row);
    for (const FeatureAttribute& attribute : source->attributes()) {
        feature->setAttribute(attribute.name, attribute.value);
    }
    bool raised = false;
    try {
        runDialog([&] { return EditPipeAttributes(feature.get(), nullptr, nullptr); },
            [](TFormHeatAttributes& form) {
                retype(form.EditName, QStringLiteral("Новое"));
                auto& pipe = static_cast<TFormHeatPipe&>(form);
                retype(pipe.EditK, QStringLiteral("0.7"));
                form.ButtonOK->click();
            });
    } catch (const EOleSysError& e) {
        // An exception with another code leaves raised false, so the test accepts only the error
        // that the feature returned.
        raised = e.errorCode() == E_ACCESSDENIED;
    }
    EXPECT_TRUE(raised);
    // Name, D and D2 come before L and stay written; K comes after it.
    EXPECT_EQ(feature->attribute(QStringLiteral("Name")), OleVariant(QStringLiteral("Новое")));
    // featureFor gave K the value 4 as the fourth row. The typed 0.7 never arrives, because the
    // refused L comes before it.
    EXPECT_EQ(feature->attribute(QStringLiteral("K")), OleVariant(4.0));
    // The exception must not leave a modal dialog behind, which would block the tests that follow.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(HAttrDlgTest, ReturnInTheNameConfirms)
{
    const ComPtr<Feature> feature = featureFor(dialogCases()[2]);
    EXPECT_TRUE(runDialog([&] { return EditPumpAttributes(feature.get(), nullptr); },
        [](TFormHeatAttributes& form) {
            retype(form.EditName, QStringLiteral("Н-2"));
            // Goes to the edit and not to the button, so the key has to find its way from the
            // field to the default button.
            QTest::keyClick(form.EditName, Qt::Key_Return);
            // Without this way out, a dialog that ignored the key would keep open() from returning
            // and the test would hang.
            if (form.isVisible()) {
                ADD_FAILURE() << "Return left the dialog open";
                form.ButtonCancel->click();
            }
        }));
    EXPECT_EQ(feature->attribute(QStringLiteral("Name")), OleVariant(QStringLiteral("Н-2")));
}

// Each dialog opens centred over the window the user clicked in, not over
// the screen.
TEST_F(HAttrDlgTest, EachDialogOpensOverTheWindowThatOpenedIt)
{
    QMainWindow opener;
    opener.setGeometry(150, 120, 700, 500);
    opener.show();
    opener.move(150, 120);
    // Taken after the window is shown and moved, so that it includes whatever title bar and border
    // the platform adds.
    const QRect frame = opener.frameGeometry();
    for (const AttrDialogCase& c : dialogCases()) {
        SCOPED_TRACE(c.name);
        // Repeated for each dialog, since closing the previous one may leave another window, or
        // none, active.
        QApplication::setActiveWindow(&opener);
        const ComPtr<Feature> feature = featureFor(c);
        QRect shownAt;
        runDialog([&] { return c.edit(feature.get()); },
            [&](TFormHeatAttributes& form) {
                // Noted while the dialog is up, because its place cannot be asked for once the
                // entry point has returned.
                shownAt = QRect(form.pos(), form.size());
                form.ButtonCancel->click();
            });
        // Half of the spare room goes to each side: a dialog 300 wide over a frame 700 wide that
        // starts at 150 opens at 150 + 200 = 350.
        EXPECT_EQ(shownAt.topLeft(),
            QPoint(frame.left() + (frame.width() - shownAt.width()) / 2,
                frame.top() + (frame.height() - shownAt.height()) / 2));
    }
}

namespace {

// The name of the field, tool button or button that holds the focus widget
// of form: an edit's inner line edit counts as the edit.
QString focusedField(const QWidget& form)
{
    QWidget* widget = form.focusWidget();
    // Climbs from the inner widget to the form's direct child, but stops early at a tool button,
    // which would otherwise be reported as whatever contains it. Ends in an empty name when
    // nothing has the focus.
    while (widget && widget->parentWidget() != &form && !qobject_cast<QToolButton*>(widget)) {
        widget = widget->parentWidget();
    }
    return widget ? widget->objectName() : QString();
}

// The fields of each dialog as the Tab key reaches them: top to bottom, a
// row's tool button after its edit, then OK and Отмена, and round again.
struct TabOrderCase
{
    // Becomes the last part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    std::function<std::unique_ptr<TFormHeatAttributes>()> make;
    // Starts with EditName, which has the focus at the outset; the return to it at the end is
    // added by the test.
    QStringList order;
};

// Has nothing of its own; TEST_P needs a class that carries the parameter.
class AttrDialogTabOrder : public testing::TestWithParam<TabOrderCase>
{
};

} // namespace

TEST_P(AttrDialogTabOrder, FollowsTheFieldsTopToBottomThenOkAndCancel)
{
    const std::unique_ptr<TFormHeatAttributes> form = GetParam().make();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // Without an active window QApplication::focusWidget() is null, and the Tab key below would
    // have no receiver.
    QApplication::setActiveWindow(form.get());
    form->EditName->setFocus();
    QStringList reached {focusedField(*form)};
    // One Tab for each name closes the circle: the node has four fields, so four Tabs give five
    // entries, the last of them EditName again.
    for (qsizetype i = 0; i < GetParam().order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.append(focusedField(*form));
    }
    EXPECT_EQ(reached, GetParam().order + QStringList {QStringLiteral("EditName")});
}

// The lists contain tool buttons as well as edits, so a control added to a dialog that takes part
// in the Tab order needs its entry here.
INSTANTIATE_TEST_SUITE_P(HAttrDlg, AttrDialogTabOrder,
    testing::Values(TabOrderCase {"Pipe", [] { return std::make_unique<TFormHeatPipe>(); },
                        {"EditName", "EditD", "ButtonEqualD", "EditD2", "EditL", "EditK", "EditR", "EditH1",
                            "ButtonFlash1", "EditH2", "ButtonFlash2", "EditExpDate", "ButtonOK", "ButtonCancel"}},
        TabOrderCase {"Consumer", [] { return std::make_unique<TFormHeatUser>(); },
            {"EditName", "EditQ", "EditQhw", "EditDH", "EditH", "ButtonOK", "ButtonCancel"}},
        TabOrderCase {"Pump", [] { return std::make_unique<TFormHeatPump>(); },
            {"EditName", "EditPnom", "EditH", "ButtonOK", "ButtonCancel"}},
        TabOrderCase {"Source", [] { return std::make_unique<TFormHeatSrc>(); },
            {"EditName", "EditP1", "EditP2", "EditH", "ButtonOK", "ButtonCancel"}},
        TabOrderCase {"Node", [] { return std::make_unique<TFormHeatNode>(); },
            {"EditName", "EditH", "ButtonOK", "ButtonCancel"}}),
    [](const auto& row) { return std::string(row.param.name); });
