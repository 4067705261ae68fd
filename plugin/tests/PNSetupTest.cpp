/*
 * Drives the settings dialog through its real widgets and checks what reaches the network's units,
 * the process-wide PumpTableSettings() and the registry. A network takes its starting units and
 * catalogue folder from the registry when it is made, so the fixture switches to an in-memory
 * store and resets the pump settings first. The dialog blocks its caller, so the user's part is
 * queued as a zero timer that runs inside the dialog's event loop and has to close the form again.
 * Two tests build the form directly, for its contents and its picture, and the last one opens it
 * through the map's action in a host.
 */
#include "plugin/PNSetup.h"

#include "HostFixture.h"
#include "host/api/HostDialogs.h"
#include "host/core/Actions.h"
#include "platform/registry/Registry.h"
#include "plugin/FlowData.h"
#include "plugin/PNPumps.h"
#include "plugin/PipeNets.h"
#include "sx/base/Storages.h"
#include "sx/editors/CmplxEdt.h"
#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

namespace {

const QString UnitsKey = QStringLiteral("Software\\Brennovik\\Torrevane\\Settings\\Units");
const QString NamesKey = QStringLiteral("Software\\Brennovik\\Torrevane\\Settings\\Names");
// The order matters: units(), setUnits(), listIndexes() and storedUnits() all go through the
// quantities this way, so one literal such as 3, 4, 2, 1, 0 can be compared with the form, the
// network and the registry alike.
const char* const UnitValues[] = {"Pressure", "Q", "L", "D", "K"};

// Types text into widget key by key, Cyrillic included (QTest::keyClicks takes ASCII only).
void typeSetupText(QWidget* widget, const QString& text)
{
    // The character travels in the event's text and the key code stays unknown, so the edit
    // inserts it without taking it for a command. A character outside the basic plane would arrive
    // as two separate halves.
    for (const QChar ch : text) {
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

class PNSetupTest : public ::testing::Test
{
protected:
    // The memory store has to be in place before the network is made, because making one reads the
    // registry; in the other order the test would depend on the settings of the machine it runs
    // on.
    void SetUp() override
    {
        Registry::useMemoryStore();
        PumpTableSettings() = TPumpTableSettings();
        m_net = makeComObject<TPipeNet>();
    }
    // The pump settings belong to the process, not to the network, so a folder chosen in one test
    // would otherwise still be there for the next.
    void TearDown() override
    {
        m_net = nullptr;
        PumpTableSettings() = TPumpTableSettings();
    }

    // Runs the dialog for the network with a user who does what act does with the form.
    void runDialog(const std::function<void(TSetupForm&)>& act)
    {
        bool seen = false;
        // The timer cannot fire before an event loop runs, and the first one to run is the
        // dialog's own inside ShowSettingsDialog(). What act does must end with the form closed,
        // or that call would not return.
        QTimer::singleShot(0, [&] {
            auto* form = qobject_cast<TSetupForm*>(QApplication::activeModalWidget());
            // Another modal widget, or none, leaves seen false, so the test fails at the check
            // after the call instead of using a null form.
            if (!form) {
                return;
            }
            seen = true;
            act(*form);
        });
        ShowSettingsDialog(*m_net);
        EXPECT_TRUE(seen);
    }

    std::array<std::int32_t, 5> units() const
    {
        return {m_net->Unit(TPipeNetUnit::Pressure), m_net->Unit(TPipeNetUnit::Consumption),
            m_net->Unit(TPipeNetUnit::Length), m_net->Unit(TPipeNetUnit::Diameter),
            m_net->Unit(TPipeNetUnit::Roughness)};
    }

    // SetUnit() tells whether it took the index. The ASSERT returns from this helper at the first
    // refusal, so the quantities after it keep their former units.
    void setUnits(const std::array<std::int32_t, 5>& values)
    {
        const TPipeNetUnit order[] = {TPipeNetUnit::Pressure, TPipeNetUnit::Consumption, TPipeNetUnit::Length,
            TPipeNetUnit::Diameter, TPipeNetUnit::Roughness};
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(m_net->SetUnit(order[i], values[i]));
        }
    }

    // The registry's unit values in the order Pressure, Q, L, D, K; "-" for a missing one.
    static QStringList storedUnits()
    {
        QStringList values;
        for (const char* name : UnitValues) {
            // A value of another type becomes "?", so a comparison with digits also proves that
            // the dialog stores its indexes as strings, not as integers.
            const auto value = Registry::instance().value(RegistryRoot::CurrentUser, UnitsKey, QLatin1String(name));
            values.append(!value                               ? QStringLiteral("-")
                    : value->type == RegistryValueType::String ? value->text
                                                               : QStringLiteral("?"));
        }
        return values;
    }

    static QStringList listItems(const QComboBox* box)
    {
        QStringList items;
        for (int i = 0; i < box->count(); ++i) {
            items.append(box->itemText(i));
        }
        return items;
    }

    static std::array<int, 5> listIndexes(const TSetupForm& form)
    {
        return {form.PressureBox->currentIndex(), form.QBox->currentIndex(), form.LBox->currentIndex(),
            form.DBox->currentIndex(), form.KBox->currentIndex()};
    }

    // Tests that prepare the registry themselves replace this network, since the one from SetUp()
    // has already read the empty store.
    ComPtr<TPipeNet> m_net;
};

} // namespace

TEST_F(PNSetupTest, TheFormShowsItsListsGroupsAndButtons)
{
    // Made without ShowSettingsDialog() and without a network, so the checks below see what the
    // constructor alone sets up.
    TSetupForm form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Настройки"));
    // The designed size, wider where the system's font needs more for the lists' items.
    EXPECT_GE(form.width(), 359);
    EXPECT_EQ(form.height(), 325);
    EXPECT_GE(form.PressureBox->width(), form.PressureBox->sizeHint().width());
    EXPECT_EQ(listItems(form.PressureBox),
        (QStringList {QStringLiteral("Технические атмосферы"), QStringLiteral("Мегапаскали"),
            QStringLiteral("Килопаскали"), QStringLiteral("Паскали"), QStringLiteral("Миллиметры вод. столба"),
            QStringLiteral("Метры водяного столба"), QStringLiteral("Миллиметры ртутн. столба")}));
    EXPECT_EQ(listItems(form.QBox),
        (QStringList {QStringLiteral("Кубометры в секунду"), QStringLiteral("Кубометры в минуту"),
            QStringLiteral("Кубометры в час"), QStringLiteral("Кубометры в сутки"),
            QStringLiteral("Литры в секунду")}));
    EXPECT_EQ(listItems(form.LBox),
        (QStringList {QStringLiteral("Метры"), QStringLiteral("Миллиметры"), QStringLiteral("Километры"),
            QStringLiteral("Сантиметры")}));
    EXPECT_EQ(listItems(form.DBox),
        (QStringList {QStringLiteral("Миллиметры"), QStringLiteral("Сантиметры"), QStringLiteral("Метры")}));
    EXPECT_EQ(listItems(form.KBox), (QStringList {QStringLiteral("Миллиметры"), QStringLiteral("Метры")}));
    for (const QComboBox* box : {form.PressureBox, form.QBox, form.LBox, form.DBox, form.KBox}) {
        EXPECT_FALSE(box->isEditable()) << box->objectName().toStdString();
    }

    // Each list has its label, the roughness with an italic k.
    QStringList labels;
    // The search goes down through all nested widgets, so a label added anywhere in the form
    // changes this list.
    for (const QLabel* label : form.findChildren<QLabel*>()) {
        labels.append(label->text());
    }
    // Sorting leaves the order of creation out of the comparison. The group titles below are
    // compared unsorted, in the order the search returns them.
    labels.sort();
    EXPECT_EQ(labels,
        (QStringList {QStringLiteral("Давление:"), QStringLiteral("Диаметр:"), QStringLiteral("Длина:"),
            QStringLiteral("Каталог БД:"), QStringLiteral("Коэфф. <i>k</i>"), QStringLiteral("Расход:")}));
    // The format has to be rich text for the tags around k to be drawn as italics rather than
    // shown as characters.
    EXPECT_EQ(form.KLabel->textFormat(), Qt::RichText);
    EXPECT_EQ(form.KLabel->buddy(), form.KBox);

    QStringList groups;
    for (const QGroupBox* group : form.findChildren<QGroupBox*>()) {
        groups.append(group->title());
    }
    EXPECT_EQ(groups,
        (QStringList {QStringLiteral(" Единицы измерений "), QStringLiteral(" Формула расчета труб "),
            QStringLiteral(" База данных ")}));
    EXPECT_EQ(form.FormulaButtons[0]->text(), QStringLiteral("Шевелева, для стальных труб"));
    EXPECT_EQ(form.FormulaButtons[1]->text(), QStringLiteral("Андрияшева, аппроксимационная"));
    EXPECT_EQ(form.FormulaButtons[2]->text(), QStringLiteral("Абрамова, аппроксимационная"));
    EXPECT_TRUE(form.FormulaButtons[0]->isChecked());

    EXPECT_EQ(form.DBFolderEdit->ButtonHint(), QStringLiteral("Выбор каталога"));
    EXPECT_EQ(form.Button1->text(), QStringLiteral("СИ"));
    EXPECT_EQ(form.Button2->text(), QStringLiteral("Технические"));
    EXPECT_EQ(form.Button3->text(), QStringLiteral("ОК"));
    EXPECT_TRUE(form.Button3->isDefault());
    EXPECT_EQ(form.Button4->text(), QStringLiteral("Отмена"));
    // Return presses the default button. Were a preset the default, Return would change the units
    // instead of confirming the form.
    EXPECT_FALSE(form.Button1->isDefault());
    EXPECT_FALSE(form.Button2->isDefault());
}

TEST_F(PNSetupTest, TheDialogShowsTheNetworksUnitsAndTheFolder)
{
    // Each index differs from the units of a fresh network, which are 0, 0, 0, 0, 1, so a list
    // left at its starting item is noticed.
    setUnits({3, 4, 2, 1, 0});
    PumpTableSettings().DatabaseName = QStringLiteral("/srv/насосы");
    runDialog([](TSetupForm& form) {
        EXPECT_EQ(listIndexes(form), (std::array<int, 5> {3, 4, 2, 1, 0}));
        EXPECT_EQ(form.DBFolderEdit->Directory(), QStringLiteral("/srv/насосы"));
        form.Button4->click();
    });
}

TEST_F(PNSetupTest, CancelChangesNothing)
{
    setUnits({3, 4, 2, 1, 0});
    PumpTableSettings().DatabaseName = QStringLiteral("/srv/pumps");
    runDialog([](TSetupForm& form) {
        // The preset and the new folder give Cancel something to discard; closing an untouched
        // form would prove nothing.
        form.Button1->click();
        form.DBFolderEdit->SetDirectory(QStringLiteral("/tmp/other"));
        form.Button4->click();
    });
    EXPECT_EQ(units(), (std::array<std::int32_t, 5> {3, 4, 2, 1, 0}));
    EXPECT_EQ(PumpTableSettings().DatabaseName, QStringLiteral("/srv/pumps"));
    // The store began empty, so the absence of both keys shows that Cancel writes nothing at all,
    // not even the old values.
    EXPECT_FALSE(Registry::instance().keyExists(RegistryRoot::CurrentUser, UnitsKey));
    EXPECT_FALSE(Registry::instance().keyExists(RegistryRoot::CurrentUser, NamesKey));
}

TEST_F(PNSetupTest, EscapeCancels)
{
    runDialog([](TSetupForm& form) {
        form.Button1->click();
        QTest::keyClick(&form, Qt::Key_Escape);
    });
    // These are the units of a network made while the registry holds none. The preset clicked
    // before Escape would have given 2, 0, 0, 2, 1.
    EXPECT_EQ(units(), (std::array<std::int32_t, 5> {0, 0, 0, 0, 1}));
    EXPECT_FALSE(Registry::instance().keyExists(RegistryRoot::CurrentUser, UnitsKey));
}

TEST_F(PNSetupTest, OkWithoutChangesRewritesAllSixValues)
{
    Registry& registry = Registry::instance();
    registry.writeString(RegistryRoot::CurrentUser, UnitsKey, QStringLiteral("Pressure"), QStringLiteral("5"));
    // Stored as an integer on purpose: the network must read it, and OK must write it back as the
    // string "3".
    registry.writeInteger(RegistryRoot::CurrentUser, UnitsKey, QStringLiteral("L"), 3);
    registry.writeString(
        RegistryRoot::CurrentUser, NamesKey, QStringLiteral("DatabaseName"), QStringLiteral("/srv/db"));
    registry.writeString(RegistryRoot::CurrentUser, NamesKey, QStringLiteral("PumpTableName"), QStringLiteral("pumps"));
    // The network from SetUp() was made before these values existed, so a new one is needed to
    // pick them up.
    m_net = makeComObject<TPipeNet>();

    runDialog([](TSetupForm& form) { form.Button3->click(); });

    // Pressure 5 and length 3 come from the registry, while the other three had no value and are
    // written with their defaults 0, 0 and 1.
    EXPECT_EQ(storedUnits(), (QStringList {"5", "0", "3", "0", "1"}));
    EXPECT_EQ(registry.value(RegistryRoot::CurrentUser, NamesKey, QStringLiteral("DatabaseName"))->text,
        QStringLiteral("/srv/db"));
    // The table's name has no field on the form, so OK must leave it as it was.
    EXPECT_EQ(registry.readString(RegistryRoot::CurrentUser, NamesKey, QStringLiteral("PumpTableName")),
        QStringLiteral("pumps"));
    EXPECT_EQ(units(), (std::array<std::int32_t, 5> {5, 0, 3, 0, 1}));
}

TEST_F(PNSetupTest, ThePresetButtonsChooseTheirUnits)
{
    struct Case
    {
        const char* name;
        QStringList stored;
    };
    // The numbers are list indexes in the order of UnitValues. Button1 gives kilopascals (2),
    // cubic metres per second (0), metres (0), metres (2) and metres (1); Button2 gives technical
    // atmospheres, cubic metres per second, metres, millimetres and metres.
    const Case cases[] = {
        {"Button1", {"2", "0", "0", "2", "1"}},
        {"Button2", {"0", "0", "0", "0", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty store and a new network for each case keep the second from passing on what the
        // first one stored.
        Registry::useMemoryStore();
        m_net = makeComObject<TPipeNet>();
        // None of these indexes equals the one either preset chooses for the same quantity, so a
        // preset that skips a list is found out.
        setUnits({6, 4, 3, 1, 0});
        runDialog([&](TSetupForm& form) {
            // The button is looked up by its object name, which must be the same as the case's
            // name.
            form.findChild<QPushButton*>(QLatin1String(c.name))->click();
            form.Button3->click();
        });
        EXPECT_EQ(storedUnits(), c.stored);
        const QStringList now {QString::number(units()[0]), QString::number(units()[1]), QString::number(units()[2]),
            QString::number(units()[3]), QString::number(units()[4])};
        EXPECT_EQ(now, c.stored);
    }
}

TEST_F(PNSetupTest, TypedChoicesReachTheNetworkTheRegistryAndTheNextNetwork)
{
    runDialog([](TSetupForm& form) {
        // Down moves a closed list to its next item.
        QTest::keyClick(form.PressureBox, Qt::Key_Down);
        QTest::keyClick(form.PressureBox, Qt::Key_Down);
        QTest::keyClick(form.QBox, Qt::Key_End);
        QTest::keyClick(form.DBox, Qt::Key_Down);
        QTest::keyClick(form.KBox, Qt::Key_Up);
        form.DBFolderEdit->setFocus();
        // Selecting the old text first makes the typed path replace it instead of being inserted
        // into it.
        form.DBFolderEdit->selectAll();
        typeSetupText(form.DBFolderEdit, QStringLiteral("/srv/каталог"));
        QTest::keyClick(form.Button3, Qt::Key_Space);
    });
    // From 0, 0, 0, 0, 1: two Downs take the pressure to 2, End takes the flow to the last of five
    // items, 4, the length is untouched, Down takes the diameter to 1 and Up takes the roughness
    // from 1 to 0.
    EXPECT_EQ(units(), (std::array<std::int32_t, 5> {2, 4, 0, 1, 0}));
    // Index 2 is kilopascals, and one kilopascal is 0.001 megapascals.
    EXPECT_EQ(m_net->UnitFactor(TPipeNetUnit::Pressure), 0.001);
    EXPECT_EQ(storedUnits(), (QStringList {"2", "4", "0", "1", "0"}));
    EXPECT_EQ(PumpTableSettings().DatabaseName, QStringLiteral("/srv/каталог"));
    EXPECT_EQ(Registry::instance().readString(RegistryRoot::CurrentUser, NamesKey, QStringLiteral("DatabaseName")),
        QStringLiteral("/srv/каталог"));

    // With the process-wide settings emptied, the folder checked at the end can come only from the
    // registry, read while the next network is made.
    PumpTableSettings() = TPumpTableSettings();
    const ComPtr<TPipeNet> next = makeComObject<TPipeNet>();
    EXPECT_EQ(next->Unit(TPipeNetUnit::Pressure), 2);
    EXPECT_EQ(next->Unit(TPipeNetUnit::Consumption), 4);
    EXPECT_EQ(next->Unit(TPipeNetUnit::Diameter), 1);
    EXPECT_EQ(next->Unit(TPipeNetUnit::Roughness), 0);
    EXPECT_EQ(PumpTableSettings().DatabaseName, QStringLiteral("/srv/каталог"));
}

TEST_F(PNSetupTest, ReturnInTheFolderEditConfirms)
{
    runDialog([](TSetupForm& form) {
        form.DBFolderEdit->setFocus();
        QTest::keyClicks(form.DBFolderEdit, QStringLiteral("/data"));
        QTest::keyClick(form.DBFolderEdit, Qt::Key_Return);
        // The default button is pressed unless the edit keeps Return for itself.
        if (form.isVisible()) {
            // Cancelling ends the modal loop, so a Return that confirmed nothing shows up as a
            // wrong folder and not as a test that hangs.
            form.Button4->click();
        }
    });
    EXPECT_EQ(PumpTableSettings().DatabaseName, QStringLiteral("/data"));
}

TEST_F(PNSetupTest, WithoutAUserTheDefaultButtonAnswersAndNothingShows)
{
    const HostMessageBoxScope noUser([](const HostMessageBox& box) { return box.defaultAnswer(); });
    setUnits({1, 1, 1, 1, 0});
    bool shown = false;
    QTimer::singleShot(0, [&] {
        shown = QApplication::activeModalWidget() != nullptr;
        // Should the form appear after all, it is closed here, so that the test fails instead of
        // waiting for a user.
        if (auto* form = qobject_cast<TSetupForm*>(QApplication::activeModalWidget())) {
            form->Button4->click();
        }
    });
    ShowSettingsDialog(*m_net);
    // If no dialog ran an event loop, the timer is still queued. It has to fire here, while the
    // variable it writes to exists.
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown);
    // OK keeps the units the form was opened with and stores them, as a user's OK does.
    EXPECT_EQ(units(), (std::array<std::int32_t, 5> {1, 1, 1, 1, 0}));
    EXPECT_TRUE(Registry::instance().keyExists(RegistryRoot::CurrentUser, UnitsKey));
}

TEST_F(PNSetupTest, PlacementIsKeptByThePluginsStorage)
{
    // Kept alive over both dialogs, so that the second form finds the placement through the same
    // storage manager as the first.
    TFlowDataModule dataModule;
    runDialog([](TSetupForm& form) {
        EXPECT_EQ(form.Storage1->Manager(), FindStorageManager(QStringLiteral("StorageManagerTorrevane")));
        form.move(140, 110);
        // Cancel discards the settings but not the window's position, which is stored when the
        // form closes either way.
        form.Button4->click();
    });
    const QString section = QStringLiteral("Software\\Brennovik\\Torrevane\\1\\Forms\\TSetupForm");
    EXPECT_TRUE(Registry::instance().valueExists(RegistryRoot::CurrentUser, section, QStringLiteral("NormPos")));
    runDialog([](TSetupForm& form) {
        // The second dialog is a new form, so the position can only have come from the stored
        // placement.
        EXPECT_EQ(form.pos(), QPoint(140, 110));
        EXPECT_EQ(form.height(), 325);
        form.Button4->click();
    });
}

TEST_F(PNSetupTest, TheFormPictureMatchesTheReference)
{
    // Another font would change the glyphs all over the picture. Stopping here names the cause
    // instead of reporting a great many differing pixels.
    ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("DejaVu Sans")));
    TSetupForm form;
    form.PressureBox->setCurrentIndex(puMeterOfWater);
    form.QBox->setCurrentIndex(cuMeterPerHour);
    form.DBox->setCurrentIndex(duMillimeter);
    form.KBox->setCurrentIndex(ruMillimeter);
    form.DBFolderEdit->SetDirectory(QStringLiteral("/srv/torrevane/насосы"));
    const QImage rendered = form.grab().toImage().convertToFormat(QImage::Format_RGB32);

    // A pixel differs when a channel is more than 48 away; text rendering may
    // move at most 60 pixels of the 116675.
    expectMatchesReference(rendered, QStringLiteral("PNSetupForm.png"), 48, 60);
}

namespace {

using PNSetupActionTest = HostFixture;

} // namespace

TEST_F(PNSetupActionTest, TheMapsSettingsActionShowsTheDialogForTheAdaptersNetwork)
{
    const ComPtr<ProjectMap> item = addMap(true, true);
    m_project->openMap(item.get());
    Action* setup = item->map()->actions()->find(QStringLiteral("Brennovik_Torrevane_Setup"));
    ASSERT_NE(setup, nullptr);
    bool seen = false;
    // The same device as in runDialog(), which belongs to the other fixture: execute() blocks
    // while the dialog is open, so the clicks must be queued beforehand.
    QTimer::singleShot(0, [&] {
        auto* form = qobject_cast<TSetupForm*>(QApplication::activeModalWidget());
        if (!form) {
            return;
        }
        seen = true;
        form->Button1->click();
        form->Button3->click();
    });
    EXPECT_EQ(setup->execute(), S_OK);
    EXPECT_TRUE(seen);
    // The Button1 preset shows up in the adapter's own network, which proves that the action
    // handed that network to the dialog and not a separate one.
    EXPECT_EQ(m_adapter->Network().Unit(TPipeNetUnit::Pressure), puKilopascal);
    EXPECT_EQ(m_adapter->Network().Unit(TPipeNetUnit::Diameter), duMeter);
    EXPECT_EQ(Registry::instance().readString(RegistryRoot::CurrentUser, UnitsKey, QStringLiteral("Pressure")),
        QStringLiteral("2"));
}
