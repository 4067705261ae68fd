#pragma once

// What the attribute dialogs of the network objects share: the name edit,
// rows of labelled edits bound to attributes of the host feature, OK and
// Cancel, and the run that reads the attributes, shows the dialog and writes
// them back on OK.

#include "host/api/_GisObjs_TLB.h"

#include <QDialog>

#include <vector>

class QGridLayout;
class QPushButton;
class QWidget;
class TCustomComplexEdit;
class TFloatEdit;
class TTextEdit;
class TTextLabel;
class TTimeEdit;

class TFormHeatAttributes : public QDialog
{
    Q_OBJECT
public:
    ~TFormHeatAttributes() override;

    // The attribute of the feature that an edit shows, in reading and writing order.
    struct TAttributeBinding
    {
        const char16_t* Attribute;
        TCustomComplexEdit* Edit;
    };
    const std::vector<TAttributeBinding>& Bindings() const { return m_bindings; }

    // The attribute a read stopped at: the feature lacks it, or it holds no
    // value of its edit's kind (Expected: "число", "дата" or "текст").
    struct TUnreadAttribute
    {
        QString Attribute;
        bool Missing = true;
        QString Expected;
    };

    // Fills the edits from the attributes in their order; false, leaving the
    // rest unread, when one of them is missing or holds no value of its kind,
    // which then goes into unread when given.
    bool ReadAttributes(IFeatureAttributes* attributes, TUnreadAttribute* unread = nullptr);
    // Writes every edit's value into its attribute in the same order; a
    // failing host call raises, and what was written before stays written.
    void WriteAttributes(IFeatureAttributes* attributes) const;

    TTextEdit* EditName;
    QPushButton* ButtonOK;
    QPushButton* ButtonCancel;

protected:
    TFormHeatAttributes(const QString& caption, const char* name, QWidget* parent);

    // A label over the rows that follow.
    void addHeading(const QString& text);
    // A row of a label (formatted caption) and a float edit bound to attribute;
    // tools, when given, stand at the row's end.
    TFloatEdit* addFloat(const char* editName, const char16_t* attribute, const QString& label, double minValue,
        double maxValue, double step, QWidget* tools = nullptr);
    // A row of a label and a date edit that may stay empty.
    TTimeEdit* addDate(const char* editName, const char16_t* attribute, const QString& label);
    // Run after the attributes were read, before the dialog shows.
    virtual void AttributesRead() { }

private:
    friend bool EditFeatureAttributes(TFormHeatAttributes& form, IFeature* feature);

    TTextLabel* addLabel(const QString& caption, QWidget* edit, int row);
    void bind(const char16_t* attribute, TCustomComplexEdit* edit);
    // Puts widget next in the Tab order, before OK and Отмена, which end it.
    void followInTabOrder(QWidget* widget);

    QGridLayout* m_grid;
    // The last field in the Tab order so far.
    QWidget* m_lastField;
    std::vector<TAttributeBinding> m_bindings;
};

// The message shown when the feature lacks an attribute of its dialog.
inline constexpr char16_t MissingAttributesMessage[] = u"Ошибка! Возможно в теме не определены необходимые атрибуты.";

// Reads the feature's attributes into the form, shows it and on OK writes
// them back; true when the user confirmed. A missing attribute shows
// MissingAttributesMessage, followed by a sentence that names the object and
// the attribute, instead of the dialog and answers false; without a user its
// default button, OK, answers it and the attributes are written back as read.
bool EditFeatureAttributes(TFormHeatAttributes& form, IFeature* feature);
