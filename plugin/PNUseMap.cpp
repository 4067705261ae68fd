/*
 * Asks whether the active map is to serve the calculation and carries out the answer.
 * ShowUseMapDialog reads two flags from the map's named values, presents them as check boxes, and
 * on acceptance either prepares the map and finds it a pipe layer or takes the plug-in's modes off
 * it. The flags are written back only after that work has succeeded, so a cancelled or failed
 * set-up leaves the stored ones as they were. The stored flag also tells a first use from a later
 * one, which decides whether the view settings are applied.
 */
#include "plugin/PNUseMap.h"

#include "host/api/HostCalls.h"
#include "plugin/PNGisAdapter.h"
#include "plugin/PNModes.h"
#include "plugin/PNMsgBox.h"
#include "plugin/PNNetBuild.h"
#include "sx/controls/Forms2.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

QString useMapText(const char16_t* value)
{
    // Without a length, fromUtf16 reads up to the terminating zero, so value must be a terminated
    // string.
    return QString::fromUtf16(value);
}

// A stored flag, or def when the map never stored one.
bool storedFlagOr(INamedValues* values, const char16_t* name, bool def)
{
    if (!hostCall(values, &INamedValues::Exists, useMapText(name))) {
        return def;
    }
    OleVariant flag;
    // A stored value that does not convert to a Boolean reads as false, not as def: def answers
    // only for an absent name.
    return SUCCEEDED(hostCall(values, &INamedValues::Get, useMapText(name)).changeType(varBoolean, flag)) && flag.toBool();
}

// The view settings of a map newly used for the calculation: lengths in
// metres, local coordinates, captions at their screen size, snapping to
// vertices of every layer within 5 pixels, and saving every 5 minutes unless
// the user chose otherwise.
void prepareMap(IApplication* application)
{
    const ComPtr<IMapContainer> view = hostCall(application, &IApplication::get_ActiveView);
    const ComPtr<IMap> map = hostCall(application, &IApplication::get_ActiveMap);
    hostCall(view, &IMapContainer::put_MeasureUnits, 2);
    hostCall(map, &IMap::put_CoordinateSystem, -1);
    hostCall(map, &IMap::put_ReferenceScale, 0);
    hostCall(view, &IMapContainer::put_SnapLayer, -1);
    hostCall(view, &IMapContainer::put_SnapTolerance, 5.0);
    hostCall(view, &IMapContainer::put_SelectTolerance, 5.0);
    hostCall(view, &IMapContainer::put_SnapMode, 1);
    // An interval of 0 becomes 5, while one of 10 stays 10.
    if (hostCall(application, &IApplication::get_AutoSaveInterval) == 0) {
        hostCall(application, &IApplication::put_AutoSaveInterval, 5);
    }
}

// Makes sure the map has a pipe layer, creating one when the user agrees;
// false when it still has none.
bool ensurePipeLayer(TFlowGisAdapter& adapter)
{
    adapter.PipeLayers().Rebuild(false);
    if (adapter.PipeLayers().Count() > 0) {
        return true;
    }
    IApplication* application = adapter.Application().get();
    const ComPtr<IGroupLayer> root
        = hostCall(hostCall(application, &IApplication::get_ActiveMap), &IMap::get_LayerRoot);
    // A map without layers gets its layer without a question; the user is asked only when the map
    // already holds others.
    bool create = true;
    if (hostCall(root, &IGroupLayer::get_HasLayers)) {
        create = ShowMessageBox(QStringLiteral("На карте нет слоев тепловой сети. Создать новый слой?"),
                     QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
            == QMessageBox::Yes;
    }
    ComPtr<IMapLayer> layer;
    if (create) {
        // A failed creation ends like a refusal: layer stays null and the caller gets false.
        try {
            layer = CreateHeatNetLayer(application);
        } catch (...) {
        }
    }
    if (!layer) {
        return false;
    }
    // The list of pipe layers was built before this layer existed, so it is brought up to date
    // before anyone uses it.
    adapter.PipeLayers().Refresh();
    return true;
}

} // namespace

// The widgets are children of the dialog, which deletes them; the member pointers are good as long
// as the form lives.
TUseMapForm::TUseMapForm(QWidget* parent)
    : QDialog(parent)
    , m_checkBox1(new QCheckBox(QStringLiteral("Использовать карту для гидравлических расчётов?"), this))
    , m_checkBox2(new QCheckBox(QStringLiteral("Настроить панели инструментов?"), this))
    , m_okButton(new QPushButton(QStringLiteral("ОК"), this))
    , m_cancelButton(new QPushButton(QStringLiteral("Отмена"), this))
{
    setObjectName(QStringLiteral("UseMapForm"));
    setWindowTitle(QStringLiteral("Настройка Torrevane"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    m_checkBox1->setObjectName(QStringLiteral("CheckBox1"));
    m_checkBox2->setObjectName(QStringLiteral("CheckBox2"));
    m_okButton->setObjectName(QStringLiteral("OKButton"));
    m_cancelButton->setObjectName(QStringLiteral("CancelButton"));
    m_okButton->setDefault(true);
    connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    auto* bevel = new QFrame(this);
    bevel->setObjectName(QStringLiteral("Bevel1"));
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_okButton);
    buttons->addWidget(m_cancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(m_checkBox1);
    layout->addWidget(m_checkBox2);
    layout->addStretch();
    layout->addWidget(bevel);
    layout->addLayout(buttons);

    // The designed client, grown where the captions need more at the font
    // the system has, so that no caption is cut.
    setFixedSize(QSize(319, 111).expandedTo(layout->sizeHint()));
}

bool ShowUseMapDialog(bool& useMap, bool& setupMapModes, TFlowGisAdapter& adapter)
{
    const ComPtr<INamedValues> values = adapter.ActiveMapValues();
    // The same name is read twice with different defaults. On a map that never stored it,
    // designated is false while the box starts ticked, so accepting takes the first-use branch
    // below.
    const bool designated = storedFlagOr(values.get(), UseMapValueName, false);
    useMap = storedFlagOr(values.get(), UseMapValueName, true);
    setupMapModes = storedFlagOr(values.get(), SetupMapModesValueName, true);

    const auto form = std::make_unique<TUseMapForm>(QApplication::activeWindow());
    form->CheckBox1()->setChecked(useMap);
    form->CheckBox2()->setChecked(setupMapModes);
    // Without a user ShowModal is not reached and the boxes keep the values just set. On cancel
    // the defaults are false: a new map, shown with both boxes ticked, reports false for both.
    if (!RunsWithoutUser() && ShowModal(*form, poScreenCenter) != QDialog::Accepted) {
        useMap = designated;
        setupMapModes = storedFlagOr(values.get(), SetupMapModesValueName, false);
        return false;
    }

    const bool use = form->CheckBox1()->isChecked();
    const bool setup = form->CheckBox2()->isChecked();
    const ComPtr<IProjectMap> item = adapter.ActiveMapItem();
    // A map already in use also loses its modes here, so that SetupMapModes below installs them
    // afresh. Preparation is left to the change from unused to used.
    if (!use || designated) {
        RemoveMapModes(adapter, item.get());
    } else {
        prepareMap(adapter.Application().get());
        // Without a pipe layer neither flag is stored, so the next run counts as a first use
        // again.
        if (!ensurePipeLayer(adapter)) {
            useMap = designated;
            setupMapModes = storedFlagOr(values.get(), SetupMapModesValueName, false);
            return false;
        }
    }

    useMap = use;
    setupMapModes = setup;
    hostCall(values, &INamedValues::Set, useMapText(UseMapValueName), OleVariant(use));
    hostCall(values, &INamedValues::Set, useMapText(SetupMapModesValueName), OleVariant(setup));
    if (setup) {
        SetupMapModes(adapter, item.get());
    }
    return true;
}

ComPtr<IMapLayer> CreateHeatNetLayer(IApplication* application)
{
    const ComPtr<IMap> map = hostCall(application, &IApplication::get_ActiveMap);
    const ComPtr<IGroupLayer> root = hostCall(map, &IMap::get_LayerRoot);
    const ComPtr<ILayerThemes> themes = hostCall(application, &IApplication::get_Themes);
    const std::int32_t count = hostCall(themes, &ILayerThemes::get_Count);
    for (std::int32_t i = 0; i < count; ++i) {
        const ComPtr<ILayerTheme> theme = hostCall(themes, &ILayerThemes::get_Item, i);
        // The first theme of this name wins, and the layer is tied to it by its key, not by its
        // position in the list.
        if (hostCall(theme, &ILayerTheme::get_Name) == useMapText(HeatNetworkTheme)) {
            return hostCall(map, &IMap::CreateLayer, QStringLiteral("GraphicLayer"), root.get(), 0, 0,
                hostCall(theme, &ILayerTheme::get_Key));
        }
    }
    return hostCall(map, &IMap::CreateLayer, QStringLiteral("GraphicLayer"), root.get(), 0, -1, 0);
}
