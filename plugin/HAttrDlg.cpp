/*
 * Runs the dialogs that edit a host feature's attributes. A derived form adds rows, and each row
 * records an attribute name with its edit in m_bindings, whose order drives both reading and
 * writing. The edit's class decides whether a value travels as date, number or text.
 * EditFeatureAttributes fills the edits first, shows a message in place of the dialog when that
 * fails, and writes back only after OK.
 */
#include "plugin/HAttrDlg.h"

#include "host/api/HostCalls.h"
#include "host/api/HostDialogs.h"
#include "platform/core/Exception.h"
#include "plugin/PNMsgBox.h"
#include "plugin/PNTexts.h"
#include "sx/base/GeomDefs.h"
#include "sx/controls/Forms2.h"
#include "sx/controls/FrmtText.h"
#include "sx/editors/CmplxEdt.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The value of an attribute as the given type; an attribute the feature does
// not have, or one that cannot become the type, is a failed read, told in
// unread when given. A defined attribute without a value (null) reads as empty.
bool readAttribute(IFeatureAttributes* attributes, const char16_t* name, std::uint16_t type, OleVariant& value,
    TFormHeatAttributes::TUnreadAttribute* unread)
{
    const OleVariant stored = hostCall(attributes, &IFeatureAttributes::Get, QString::fromUtf16(name));
    // Null skips changeType and is handed on as null, so the caller can choose what an unset value
    // looks like in its edit.
    if (!stored.isEmpty() && (stored.isNull() || SUCCEEDED(stored.changeType(type, value)))) {
        if (stored.isNull()) {
            value = stored;
        }
        return true;
    }
    if (unread) {
        // The word completes the sentence "не читается как %3" in missingAttributesText.
        const QString expected = type == varDate ? QStringLiteral("дата")
            : type == varDouble                  ? QStringLiteral("число")
                                                 : QStringLiteral("текст");
        *unread = {QString::fromUtf16(name), stored.isEmpty(), expected};
    }
    return false;
}

// QString::number writes a point whatever the locale, so it is swapped for the separator in use:
// 1234.5 becomes "1234,5" where that is a comma. Twelve significant digits are kept, and values
// from 1e12 up turn to exponent form.
QString coordinateText(double value)
{
    return QString::number(value, 'g', 12).replace(u'.', decimalSeparator());
}

// The object as the user finds it on the map: its kind (the dialog's
// caption) with its name, or without one where it lies.
QString objectText(IFeature* feature, const QString& caption)
{
    const ComPtr<IFeatureAttributes> attributes = hostCall(feature, &IFeature::get_Attributes);
    OleVariant name;
    // An absent, unconvertible or blank name falls through to the description by position.
    if (SUCCEEDED(hostCall(attributes, &IFeatureAttributes::Get, QStringLiteral("Name")).changeType(varOleStr, name))
        && !name.toString().trimmed().isEmpty()) {
        // One arg call with both texts fills the places in a single pass, so a "%1" inside a name
        // stays as typed.
        return QStringLiteral("%1 «%2»").arg(caption, name.toString().trimmed());
    }
    // Without a geometry, or with one that has no points, the caption alone has to do.
    const ComPtr<IGeometry> geometry = queryInterface<IGeometry>(hostCall(feature, &IFeature::get_Geometry).get());
    const std::int32_t count = geometry ? hostCall(geometry, &IGeometry::get_PointCount) : 0;
    if (count <= 0) {
        return caption;
    }
    const ComPtr<IPoint> first = hostCall(geometry, &IGeometry::get_Point, 0);
    // A single point reads "в точке (x; y)"; with more points the first stands for the object as
    // "с началом в точке". The semicolon keeps the coordinates apart where the decimal separator
    // is a comma.
    return QStringLiteral("%1 %2 (%3; %4)")
        .arg(caption, count == 1 ? QStringLiteral("в точке") : QStringLiteral("с началом в точке"),
            coordinateText(hostCall(first, &IPoint::get_X)), coordinateText(hostCall(first, &IPoint::get_Y)));
}

// MissingAttributesMessage and a sentence on the object and what kept it from opening.
QString missingAttributesText(
    IFeature* feature, const QString& caption, const TFormHeatAttributes::TUnreadAttribute& unread)
{
    QString object;
    // This runs while a failure is being reported, so a second failing host call must not replace
    // the message.
    try {
        object = objectText(feature, caption);
    } catch (const Exception&) {
        // The host could not tell more of the object: its kind still names it.
        object = caption;
    }
    QString sentence;
    // No attribute name means that a host call raised during the read, so no single attribute can
    // be blamed.
    if (unread.Attribute.isEmpty()) {
        sentence = QStringLiteral("%1 не открыт.").arg(object);
    } else if (unread.Missing) {
        sentence = QStringLiteral("%1 не открыт: нет атрибута «%2».").arg(object, unread.Attribute);
    } else {
        sentence = QStringLiteral("%1 не открыт: атрибут «%2» не читается как %3.")
                       .arg(object, unread.Attribute, unread.Expected);
    }
    return QString::fromUtf16(MissingAttributesMessage) + u' ' + sentence;
}

} // namespace

TFormHeatAttributes::TFormHeatAttributes(const QString& caption, const char* name, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , EditName(new TTextEdit(this))
    , ButtonOK(new QPushButton(QStringLiteral("OK"), this))
    , ButtonCancel(new QPushButton(QStringLiteral("Отмена"), this))
    , m_grid(new QGridLayout)
    , m_lastField(EditName)
{
    setObjectName(QLatin1String(name));
    setWindowTitle(caption);
    setFont(QFont(QStringLiteral("Tahoma"), 8));

    EditName->setObjectName(QStringLiteral("EditName"));
    ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    ButtonOK->setDefault(true);
    connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    // The dialog follows its layout's size hint, so it grows with the rows that derived forms add
    // later, and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_grid->setHorizontalSpacing(6);
    m_grid->setVerticalSpacing(4);
    m_grid->setColumnMinimumWidth(1, 90);
    layout->addLayout(m_grid);
    // The name takes grid rows 0 and 1, so the first row added by a derived form is row 2.
    addLabel(QStringLiteral("Наименование:"), EditName, 0);
    m_grid->addWidget(EditName, 1, 0, 1, 3);
    EditName->setMinimumWidth(240);
    // Bound first, so the name is the first attribute read and written.
    bind(u"Name", EditName);

    auto* bevel = new QFrame(this);
    bevel->setObjectName(QStringLiteral("Bevel1"));
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    layout->addSpacing(4);
    layout->addWidget(bevel);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ButtonOK);
    buttons->addWidget(ButtonCancel);
    layout->addLayout(buttons);
}

TFormHeatAttributes::~TFormHeatAttributes() = default;

// With an edit the label keeps to column 0, beside it; without one it is a heading across all
// three columns.
TTextLabel* TFormHeatAttributes::addLabel(const QString& caption, QWidget* edit, int row)
{
    auto* label = new TTextLabel(caption, this);
    label->setFocusControl(edit);
    m_grid->addWidget(label, row, 0, 1, edit ? 1 : 3, Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

// Only the pointer to the name is kept, so the text must outlive the form, as a string literal
// does.
void TFormHeatAttributes::bind(const char16_t* attribute, TCustomComplexEdit* edit)
{
    m_bindings.push_back({attribute, edit});
}

// Relinks the end of the chain on each call: after fields A and B it runs EditName, A, B, OK,
// Cancel. Calls must come in the order the user should tab through.
void TFormHeatAttributes::followInTabOrder(QWidget* widget)
{
    // The fields are made after the buttons, so without this the Tab key
    // would reach the buttons before them.
    setTabOrder(m_lastField, widget);
    setTabOrder(widget, ButtonOK);
    setTabOrder(ButtonOK, ButtonCancel);
    m_lastField = widget;
}

void TFormHeatAttributes::addHeading(const QString& text)
{
    // The first free row becomes a 6-pixel gap and the heading goes below it: with rows 0 and 1
    // taken, the gap is row 2, the heading row 3 and the next field row 4.
    const int row = m_grid->rowCount();
    if (row > 0) {
        m_grid->setRowMinimumHeight(row, 6);
    }
    addLabel(text, nullptr, row + 1);
}

TFloatEdit* TFormHeatAttributes::addFloat(const char* editName, const char16_t* attribute, const QString& label,
    double minValue, double maxValue, double step, QWidget* tools)
{
    auto* edit = new TFloatEdit(this);
    edit->setObjectName(QLatin1String(editName));
    edit->SetMinValue(minValue);
    edit->SetMaxValue(maxValue);
    edit->SetStep(step);
    // Taken before addLabel, which adds the row and would raise the count; label, edit and tools
    // must share one number.
    const int row = m_grid->rowCount();
    addLabel(label, edit, row);
    m_grid->addWidget(edit, row, 1);
    if (tools) {
        m_grid->addWidget(tools, row, 2, Qt::AlignLeft | Qt::AlignVCenter);
    }
    bind(attribute, edit);
    followInTabOrder(edit);
    // The buttons themselves: a bar moved in the order leaves its buttons behind.
    for (QWidget* tool : tools ? tools->findChildren<QWidget*>() : QList<QWidget*>()) {
        // Containers and other children that Tab does not stop at are left out of the chain.
        if (tool->focusPolicy() & Qt::TabFocus) {
            followInTabOrder(tool);
        }
    }
    return edit;
}

TTimeEdit* TFormHeatAttributes::addDate(const char* editName, const char16_t* attribute, const QString& label)
{
    auto* edit = new TTimeEdit(this);
    edit->setObjectName(QLatin1String(editName));
    edit->SetStyle(dtDate);
    // Lets the edit show a null date as none, which WriteAttributes turns back into null.
    edit->SetAllowNone(true);
    const int row = m_grid->rowCount();
    addLabel(label, edit, row);
    m_grid->addWidget(edit, row, 1);
    bind(attribute, edit);
    followInTabOrder(edit);
    return edit;
}

bool TFormHeatAttributes::ReadAttributes(IFeatureAttributes* attributes, TUnreadAttribute* unread)
{
    for (const TAttributeBinding& binding : m_bindings) {
        OleVariant value;
        // The casts test for the base classes, so the edits made by addDate and addFloat are
        // recognised; whatever matches neither is handled as text.
        if (auto* date = qobject_cast<TCustomDateTimeEdit*>(binding.Edit)) {
            if (!readAttribute(attributes, binding.Attribute, varDate, value, unread)) {
                return false;
            }
            if (value.isNull()) {
                date->SetNone(true);
            } else {
                // An OLE date is a double counting days, so the variant's number goes to the edit
                // directly.
                date->SetDateTime(value.toDouble());
            }
        } else if (auto* number = qobject_cast<TCustomFloatEdit*>(binding.Edit)) {
            if (!readAttribute(attributes, binding.Attribute, varDouble, value, unread)) {
                return false;
            }
            // A null number is set as 0; unlike a date, a number has no empty state here, and
            // WriteAttributes sends the edit's value.
            number->SetValue(value.isNull() ? 0.0 : value.toDouble());
        } else {
            if (!readAttribute(attributes, binding.Attribute, varOleStr, value, unread)) {
                return false;
            }
            binding.Edit->SetText(value.isNull() ? QString() : value.toString());
        }
    }
    return true;
}

void TFormHeatAttributes::WriteAttributes(IFeatureAttributes* attributes) const
{
    // The host keeps the names and texts it is given beyond the module's life.
    for (const TAttributeBinding& binding : m_bindings) {
        OleVariant value;
        if (auto* date = qobject_cast<TCustomDateTimeEdit*>(binding.Edit)) {
            // Mirrors the read: a date edit set to none writes null, not a zero date.
            value = date->GetNone() ? OleVariant::null() : OleVariant::date(date->GetDateTime());
        } else if (auto* number = qobject_cast<TCustomFloatEdit*>(binding.Edit)) {
            value = OleVariant(number->Value());
        } else {
            value = OleVariant(QString(binding.Edit->Text()));
        }
        hostCall(attributes, &IFeatureAttributes::Set, persistentText(binding.Attribute), value);
    }
}

bool EditFeatureAttributes(TFormHeatAttributes& form, IFeature* feature)
{
    // Stands outside the try, so a failure to get the attributes at all goes to the caller and
    // shows no message here.
    const ComPtr<IFeatureAttributes> attributes = hostCall(feature, &IFeature::get_Attributes);
    bool read = false;
    TFormHeatAttributes::TUnreadAttribute unread;
    try {
        read = form.ReadAttributes(attributes.get(), &unread);
    } catch (const Exception&) {
        read = false;
        // Leaves the attribute name empty, which makes missingAttributesText choose its general
        // sentence.
        unread = {};
    }
    if (!read) {
        ShowMessageBox(missingAttributesText(feature, form.windowTitle(), unread), QMessageBox::NoIcon);
        return false;
    }
    // The edits hold the feature's values by now, so an override can work from them before the
    // user sees the form.
    form.AttributesRead();
    // Until OK the changes live only in the edits, so leaving by Cancel needs no undoing in the
    // feature.
    if (ShowModalForm(form, poMainFormCenter) != QDialog::Accepted) {
        return false;
    }
    // The host takes each attribute as it is set: it has no edit of the
    // feature's fields to begin and end around the writes.
    form.WriteAttributes(attributes.get());
    return true;
}
