/*
 * Builds the pipe section's dialog and adds two behaviours to the shared attribute editing: linked
 * diameters and flashing an end point. ButtonEqualD's checked state is the link, read by both the
 * button's and EditD's handlers, so that EditD2 follows EditD while it is down. The flash buttons
 * read a vertex from Feature and emit its position through flashPoint. EditPipeAttributes
 * therefore sets Feature and Map before it starts the editing.
 */
#include "plugin/HPipe.h"

#include "host/api/HostCalls.h"
#include "plugin/FlowData.h"
#include "plugin/PNModule.h"
#include "plugin/PNMsgBox.h"
#include "sx/controls/VelkaResRegs.h"
#include "sx/editors/CmplxEdt.h"

#include <QApplication>
#include <QToolBar>
#include <QToolButton>

namespace {

constexpr int EqualDiametersImage = 1024;
constexpr int DifferentDiametersImage = 1025;
constexpr int FlashImage = 410;

const char ImageIndexProperty[] = "ImageIndex";

void setImage(QToolButton* button, int index)
{
    // The index is kept as a property even when there is no data module to supply an icon, so
    // ImageIndex can still tell which image the button stands for.
    button->setProperty(ImageIndexProperty, index);
    if (TFlowDataModule* data = FlowDataModule()) {
        button->setIcon(data->VelkaImageList1()->icon(index));
    }
}

// A small tool bar holding one button.
QToolButton* toolButton(QWidget* parent, const char* name, int image, const QString& hint, QToolBar*& bar)
{
    // The new bar goes back through the reference, so the caller can pass it to the field that the
    // button belongs to.
    bar = new QToolBar(parent);
    bar->setIconSize(QSize(16, 16));
    auto* button = new QToolButton(bar);
    button->setObjectName(QLatin1String(name));
    button->setToolTip(hint);
    // The size of the class library's tool buttons, with or without an image.
    button->setMinimumSize(23, 22);
    setImage(button, image);
    bar->addWidget(button);
    return button;
}

void offerDiameters(TFloatEdit* edit)
{
    QStringList items;
    for (int diameter : {50, 80, 100, 120, 150, 200, 250, 300, 400, 500, 600, 800, 1000, 1200, 1500}) {
        items.append(QString::number(diameter));
    }
    edit->SetComboMode(true);
    edit->SetComboItems(items);
    edit->SetComboDropDownCount(8);
    edit->SetButtonShow(true);
}

} // namespace

TFormHeatPipe::TFormHeatPipe(QWidget* parent)
    : TFormHeatAttributes(QStringLiteral("Участок трубопровода"), "FormHeatPipe", parent)
{
    // Each toolButton call replaces bar, so a field must be added before the next button is made.
    QToolBar* bar = nullptr;
    addHeading(QStringLiteral("Диаметр прямой и обратной трубы, мм"));
    ButtonEqualD
        = toolButton(this, "ButtonEqualD", EqualDiametersImage, QStringLiteral("Одинаковые значения диаметров"), bar);
    ButtonEqualD->setCheckable(true);
    EditD = addFloat("EditD", u"D", QStringLiteral("$u00D8$_1$~:"), 0, 2000, 10, bar);
    EditD2 = addFloat("EditD2", u"D2", QStringLiteral("$u00D8$_2$~:"), 0, 2000, 10);
    offerDiameters(EditD);
    offerDiameters(EditD2);
    EditL = addFloat("EditL", u"L", QStringLiteral("Длина, м:"), 0, 10000, 100);
    EditK = addFloat("EditK", u"K", QStringLiteral("К$_э$~, мм:"), 0, 50, 0.001);
    EditR = addFloat("EditR", u"R", QStringLiteral("$u03A3$u03B6:"), 0, 100, 0.1);
    addHeading(QStringLiteral("Высотная отметка концов участка, м"));
    ButtonFlash1 = toolButton(this, "ButtonFlash1", FlashImage, QStringLiteral("Подсветить начальную точку"), bar);
    EditH1 = addFloat("EditH1", u"H1", QStringLiteral("Начальная:"), -2000, 2000, 0.1, bar);
    ButtonFlash2 = toolButton(this, "ButtonFlash2", FlashImage, QStringLiteral("Подсветить конечную точку"), bar);
    EditH2 = addFloat("EditH2", u"H2", QStringLiteral("Конечная:"), -2000, 2000, 0.1, bar);
    EditExpDate = addDate("EditExpDate", u"ExpDate", QStringLiteral("Дата ввода в эксплуатацию:"));

    connect(ButtonEqualD, &QToolButton::clicked, this, &TFormHeatPipe::ButtonEqualDClick);
    connect(ButtonFlash1, &QToolButton::clicked, this, &TFormHeatPipe::ButtonFlash1Click);
    // Both buttons share one slot, which tells them apart by sender().
    connect(ButtonFlash2, &QToolButton::clicked, this, &TFormHeatPipe::ButtonFlash1Click);
    connect(EditD, &TFloatEdit::change, this, &TFormHeatPipe::EditDChange);
}

int TFormHeatPipe::ImageIndex(const QToolButton* button)
{
    return button->property(ImageIndexProperty).toInt();
}

void TFormHeatPipe::AttributesRead()
{
    // setChecked does not emit clicked, so the handler is called directly to bring the image, hint
    // and EditD2 into line. Values 100 and 100 link the fields; 100 and 80 leave both open to
    // editing.
    ButtonEqualD->setChecked(EditD->Value() == EditD2->Value());
    ButtonEqualDClick();
}

void TFormHeatPipe::ButtonEqualDClick()
{
    if (ButtonEqualD->isChecked()) {
        setImage(ButtonEqualD, EqualDiametersImage);
        EditD2->SetEnabled(false);
        EditD2->SetValue(EditD->Value());
        ButtonEqualD->setToolTip(QStringLiteral("Одинаковые значения диаметров"));
    } else {
        setImage(ButtonEqualD, DifferentDiametersImage);
        // Unlinking changes no value: EditD2 keeps the last copied diameter as its starting point.
        EditD2->SetEnabled(true);
        ButtonEqualD->setToolTip(QStringLiteral("Различные значения диаметров"));
    }
}

void TFormHeatPipe::EditDChange()
{
    if (ButtonEqualD->isChecked()) {
        EditD2->SetValue(EditD->Value());
    }
}

void TFormHeatPipe::ButtonFlash1Click()
{
    // This relies on being called through a signal: with a direct call sender() is null and the
    // start point is taken.
    flash(sender() == ButtonFlash2);
}

void TFormHeatPipe::flash(bool endPoint)
{
    // Hiding a modal dialog would end it: it turns transparent instead, so
    // that the map shows through while the point flashes.
    const qreal opacity = windowOpacity();
    setWindowOpacity(0);
    try {
        if (Feature && Map) {
            // Pending events are handled first, so that the transparency can take effect before
            // the point is flashed.
            QCoreApplication::processEvents();
            std::int32_t index = 0;
            if (endPoint) {
                // The end of a line is its last vertex, however many lie between.
                const ComPtr<IDispatch> shape = hostCall(Feature, &IFeature::get_Geometry);
                const ComPtr<IGeometry> geometry = shape ? shape.query<IGeometry>() : ComPtr<IGeometry>();
                // Vertices count from 0: a line of 5 gives index 4, and an empty geometry is held
                // at 0. Without a geometry interface the index is 1, the end of a two-point line.
                index = geometry ? std::max(hostCall(geometry, &IGeometry::get_PointCount) - 1, 0) : 1;
            }
            const ComPtr<IPoint> point = hostCall(Feature, &IFeature::get_Point, index);
            Q_EMIT flashPoint(QPointF(hostCall(point, &IPoint::get_X), hostCall(point, &IPoint::get_Y)));
        }
    } catch (const Exception& e) {
        // The dialog must be visible again before the message box opens over it.
        setWindowOpacity(opacity);
        ShowMessageBox(e.message());
        return;
    }
    setWindowOpacity(opacity);
}

bool EditPipeAttributes(IFeature* feature, IMap* map, TPipeNet*)
{
    TFormHeatPipe form(QApplication::activeWindow());
    form.Feature = feature;
    form.Map = map;
    return EditFeatureAttributes(form, feature);
}
