/*
 * Builds the settings dialog in code, runs it modally and carries the user's choices to their
 * owners. The constructor places the widgets at designed pixel positions and then lets fitToFont
 * widen them for the real font. ShowSettingsDialog fills the form from the network and the shared
 * pump table settings, and reads it back only after OK. The choices go to those two first and to
 * the registry last. One table, unitLists, drives loading, applying and storing the units, so the
 * three steps cannot disagree about which list belongs to which unit.
 */
#include "plugin/PNSetup.h"

#include "host/api/HostDialogs.h"
#include "platform/registry/Registry.h"
#include "plugin/FlowData.h"
#include "plugin/PNModes.h"
#include "plugin/PNModule.h"
#include "plugin/PNMsgBox.h"
#include "plugin/PNPumps.h"
#include "plugin/PipeNets.h"
#include "sx/base/Storages.h"
#include "sx/controls/Forms2.h"
#include "sx/controls/VelkaResRegs.h"
#include "sx/editors/CmplxEdt.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <memory>

namespace {

// The lists in the order of TPipeNetUnit, with the names of their registry values.
struct UnitList
{
    TPipeNetUnit unit;
    const char16_t* valueName;
    // A pointer to member rather than to a widget, so that the table can be constant and serve
    // whichever form is open.
    QComboBox* TSetupForm::*box;
};

// A unit without a row here is neither shown from the network, nor applied to it, nor stored.
constexpr UnitList unitLists[] = {
    {TPipeNetUnit::Pressure, u"Pressure", &TSetupForm::PressureBox},
    {TPipeNetUnit::Consumption, u"Q", &TSetupForm::QBox},
    {TPipeNetUnit::Length, u"L", &TSetupForm::LBox},
    {TPipeNetUnit::Diameter, u"D", &TSetupForm::DBox},
    {TPipeNetUnit::Roughness, u"K", &TSetupForm::KBox},
};

// The order of items matters: callers use an item's index as the unit's value, so nothing here may
// sort them.
QComboBox* makeList(QWidget* parent, const char* name, const QStringList& items, const QRect& bounds)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    box->addItems(items);
    box->setMaxVisibleItems(items.size());
    box->setGeometry(bounds);
    return box;
}

QLabel* makeLabel(QWidget* parent, const QString& text, QWidget* buddy, const QPoint& place)
{
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    label->move(place);
    label->adjustSize();
    return label;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& text, const QRect& bounds)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    // Qt makes a dialog's push buttons auto-default, and Enter would then press the focused one.
    // With that off, Enter stays with the button the constructor sets as default.
    button->setAutoDefault(false);
    button->setGeometry(bounds);
    return button;
}

} // namespace

TSetupForm::TSetupForm(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("SetupForm"));
    setWindowTitle(QStringLiteral("Настройки"));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    // Without the data module the form simply keeps its default icon.
    if (TFlowDataModule* data = FlowDataModule()) {
        setWindowIcon(data->VelkaImageList1()->icon(SetupImageIndex));
    }

    auto* units = new QGroupBox(QStringLiteral(" Единицы измерений "), this);
    units->setObjectName(QStringLiteral("GroupBox1"));
    // The five rows fit the height: the last list starts at 20 + 26 * 4 = 124 and, 22 high, ends
    // at 146 of 152.
    units->setGeometry(8, 4, 343, 152);
    // Rows of label and list, 26 pixels apart.
    const auto row = [](int index) { return 20 + 26 * index; };
    // The registry keeps the chosen index as a number, so new items belong at the end: one put in
    // the middle would change the meaning of values already stored.
    PressureBox = makeList(units, "PressureBox",
        {QStringLiteral("Технические атмосферы"), QStringLiteral("Мегапаскали"), QStringLiteral("Килопаскали"),
            QStringLiteral("Паскали"), QStringLiteral("Миллиметры вод. столба"),
            QStringLiteral("Метры водяного столба"), QStringLiteral("Миллиметры ртутн. столба")},
        QRect(80, row(0), 169, 22));
    QBox = makeList(units, "QBox",
        {QStringLiteral("Кубометры в секунду"), QStringLiteral("Кубометры в минуту"), QStringLiteral("Кубометры в час"),
            QStringLiteral("Кубометры в сутки"), QStringLiteral("Литры в секунду")},
        QRect(80, row(1), 169, 22));
    LBox = makeList(units, "LBox",
        {QStringLiteral("Метры"), QStringLiteral("Миллиметры"), QStringLiteral("Километры"),
            QStringLiteral("Сантиметры")},
        QRect(80, row(2), 169, 22));
    // The order differs from the length list's: index 1 is centimetres here but millimetres there,
    // so an index must not be passed between the two.
    DBox
        = makeList(units, "DBox", {QStringLiteral("Миллиметры"), QStringLiteral("Сантиметры"), QStringLiteral("Метры")},
            QRect(80, row(3), 169, 22));
    KBox = makeList(units, "KBox", {QStringLiteral("Миллиметры"), QStringLiteral("Метры")}, QRect(80, row(4), 169, 22));
    makeLabel(units, QStringLiteral("Давление:"), PressureBox, QPoint(10, row(0) + 4));
    makeLabel(units, QStringLiteral("Расход:"), QBox, QPoint(10, row(1) + 4));
    makeLabel(units, QStringLiteral("Длина:"), LBox, QPoint(10, row(2) + 4));
    makeLabel(units, QStringLiteral("Диаметр:"), DBox, QPoint(10, row(3) + 4));
    KLabel = makeLabel(units, QStringLiteral("Коэфф. <i>k</i>"), KBox, QPoint(10, row(4) + 4));
    KLabel->setTextFormat(Qt::RichText);
    // makeLabel measured the caption before its format was set, so the size is taken again.
    KLabel->adjustSize();
    Button1 = makeButton(units, "Button1", QStringLiteral("СИ"), QRect(256, row(0), 79, 25));
    Button2 = makeButton(units, "Button2", QStringLiteral("Технические"), QRect(256, row(1) + 4, 79, 25));
    connect(Button1, &QPushButton::clicked, this, &TSetupForm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TSetupForm::Button2Click);

    auto* formula = new QGroupBox(QStringLiteral(" Формула расчета труб "), this);
    formula->setObjectName(QStringLiteral("RadioGroup1"));
    formula->setGeometry(8, 160, 343, 74);
    const QString formulas[] = {QStringLiteral("Шевелева, для стальных труб"),
        QStringLiteral("Андрияшева, аппроксимационная"), QStringLiteral("Абрамова, аппроксимационная")};
    // Buttons with the same parent exclude one another, so no button group is needed.
    for (int i = 0; i < 3; ++i) {
        FormulaButtons[i] = new QRadioButton(formulas[i], formula);
        FormulaButtons[i]->setGeometry(10, 18 + 18 * i, 320, 18);
    }
    FormulaButtons[0]->setChecked(true);

    auto* database = new QGroupBox(QStringLiteral(" База данных "), this);
    database->setObjectName(QStringLiteral("GroupBox2"));
    database->setGeometry(8, 238, 343, 52);
    DBFolderEdit = new TFolderEdit(database);
    DBFolderEdit->setObjectName(QStringLiteral("DBFolderEdit"));
    DBFolderEdit->setGeometry(80, 22, 253, 22);
    DBFolderEdit->SetButtonHint(QStringLiteral("Выбор каталога"));
    makeLabel(database, QStringLiteral("Каталог БД:"), DBFolderEdit, QPoint(10, 26));

    Button3 = makeButton(this, "Button3", QStringLiteral("ОК"), QRect(195, 295, 75, 25));
    Button4 = makeButton(this, "Button4", QStringLiteral("Отмена"), QRect(276, 295, 75, 25));
    Button3->setDefault(true);
    // OK and Cancel only close the form. The values stay in its widgets for ShowSettingsDialog to
    // read, so Cancel has nothing to undo.
    connect(Button3, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button4, &QPushButton::clicked, this, &QDialog::reject);

    Storage1 = new TStorage(this);
    Storage1->setObjectName(QStringLiteral("Storage1"));
    Storage1->setManagerName(QStringLiteral("StorageManagerTorrevane"));

    // Comes last because it measures and moves widgets that must all exist by now.
    fitToFont(units, {formula, database});
}

// With the designed widths, the buttons start at 80 + 169 + 7 = 256 and the group is 256 + 79 + 8
// = 343 wide, so nothing grows. If a list needs 200, the buttons start at 287, the group is 374
// wide and the growth is 31.
void TSetupForm::fitToFont(QGroupBox* units, const QList<QGroupBox*>& others)
{
    // The lists and the preset buttons widen where the system's font needs
    // more than the designed 169 and 79 pixels; the groups and the form
    // grow with them, so that no item or caption is cut.
    int listWidth = 169;
    for (const QComboBox* box : {PressureBox, QBox, LBox, DBox, KBox}) {
        listWidth = std::max(listWidth, box->sizeHint().width());
    }
    int buttonWidth = 79;
    for (const QPushButton* button : {Button1, Button2}) {
        buttonWidth = std::max(buttonWidth, button->sizeHint().width());
    }
    for (QComboBox* box : {PressureBox, QBox, LBox, DBox, KBox}) {
        box->resize(listWidth, box->height());
    }
    const int buttonLeft = 80 + listWidth + 7;
    Button1->setGeometry(buttonLeft, Button1->y(), buttonWidth, Button1->height());
    Button2->setGeometry(buttonLeft, Button2->y(), buttonWidth, Button2->height());
    const int groupWidth = buttonLeft + buttonWidth + 8;
    // Taken before the group is resized; afterwards the difference would be zero and the other
    // groups' rows would not widen.
    const int growth = groupWidth - units->width();
    units->resize(groupWidth, units->height());
    for (QGroupBox* group : others) {
        group->resize(groupWidth, group->height());
        // The rows that reach across the group grow with it.
        for (QWidget* child : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // Captions keep their size at the left; the folder field and the radio buttons take
            // the growth.
            if (!qobject_cast<QLabel*>(child)) {
                child->resize(child->width() + growth, child->height());
            }
        }
    }
    const int formWidth = groupWidth + 16;
    // Cancel is placed first, 8 pixels from the right edge, since OK is placed from it. At the
    // designed width of 359 they land at 276 and 195, as constructed.
    Button4->move(formWidth - 8 - Button4->width(), Button4->y());
    Button3->move(Button4->x() - 6 - Button3->width(), Button3->y());
    // A single border: the client keeps its designed size unless the font needs more.
    setFixedSize(formWidth, 325);
}

// The widgets are children of the form or of its groups, so Qt deletes them with it.
TSetupForm::~TSetupForm() = default;

// Changes only the lists on the form; the network sees the preset when the user presses OK.
void TSetupForm::Button1Click()
{
    PressureBox->setCurrentIndex(puKilopascal);
    QBox->setCurrentIndex(cuMeterPerSecond);
    LBox->setCurrentIndex(luMeter);
    DBox->setCurrentIndex(duMeter);
    KBox->setCurrentIndex(ruMeter);
}

// Differs from the other preset only in pressure and diameter.
void TSetupForm::Button2Click()
{
    PressureBox->setCurrentIndex(puTechAtmosphere);
    QBox->setCurrentIndex(cuMeterPerSecond);
    LBox->setCurrentIndex(luMeter);
    DBox->setCurrentIndex(duMillimeter);
    KBox->setCurrentIndex(ruMeter);
}

void ShowSettingsDialog(TPipeNet& net)
{
    // Owned here although it has a parent: deleting a child widget takes it off its parent, so it
    // is not deleted twice.
    const auto form = std::make_unique<TSetupForm>(QApplication::activeWindow());
    for (const UnitList& list : unitLists) {
        (form.get()->*list.box)->setCurrentIndex(net.Unit(list.unit));
    }
    form->DBFolderEdit->SetDirectory(PumpTableSettings().DatabaseName);
    // Nothing has been written up to this point, so leaving here keeps the network, the pump
    // settings and the registry as they were.
    if (ShowModalForm(*form, poScreenCenter) != QDialog::Accepted) {
        return;
    }

    PumpTableSettings().DatabaseName = form->DBFolderEdit->Directory();
    for (const UnitList& list : unitLists) {
        net.SetUnit(list.unit, (form.get()->*list.box)->currentIndex());
    }
    Registry& registry = Registry::instance();
    const QString units
        = QString::fromUtf16(PipeNetSettingsKey) + QLatin1Char('\\') + QString::fromUtf16(PipeNetUnitsSection);
    for (const UnitList& list : unitLists) {
        // Stores what the network now holds rather than the list's index, as a decimal string:
        // kilopascals, the third pressure item, give "2".
        registry.writeString(
            RegistryRoot::CurrentUser, units, QString::fromUtf16(list.valueName), QString::number(net.Unit(list.unit)));
    }
    // The folder goes under the pump settings' own key, not beside the units.
    registry.writeString(RegistryRoot::CurrentUser, QString::fromUtf16(PumpSettingsRegistryKey),
        QStringLiteral("DatabaseName"), PumpTableSettings().DatabaseName);
}
