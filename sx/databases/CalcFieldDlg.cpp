/*
 * Edits the name, type, size and expression of one calculated field in a dialog. SetField copies a
 * field into the widgets and StoreField copies them back, so the field stays as it was until the
 * caller stores the result. The type travels as a position in CalcFieldTypes, whose order the
 * combo box follows, and typeChanged enables the size for position 0 alone.
 */
#include "sx/databases/CalcFieldDlg.h"

#include "sx/databases/CalcFields.h"
#include "sx/editors/CmplxEdt.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TCalcFieldPropertiesForm::TCalcFieldPropertiesForm(QWidget* parent)
    : QDialog(parent)
    , m_name(new QLineEdit(this))
    , m_type(new QComboBox(this))
    , m_sizeLabel(new QLabel(QStringLiteral("&Размер:"), this))
    , m_size(new TIntegerEdit(this))
    , m_expression(new QLineEdit(this))
{
    setObjectName(QStringLiteral("TCalcFieldPropertiesForm"));
    setWindowTitle(QStringLiteral("Вычисляемое поле"));
    for (const TCalcFieldType& type : CalcFieldTypes) {
        m_type->addItem(QString::fromUtf16(type.text));
    }
    auto* layout = new QGridLayout(this);
    const auto addRow = [&](int row, const QString& caption, QWidget* edit, QLabel* label = nullptr) {
        // The size row brings its own label, because typeChanged has to disable that label
        // together with the edit.
        if (!label) {
            label = new QLabel(caption, this);
        }
        label->setBuddy(edit);
        layout->addWidget(label, row, 0);
        layout->addWidget(edit, row, 1);
    };
    addRow(0, QStringLiteral("&Имя вычисляемого поля:"), m_name);
    addRow(1, QStringLiteral("&Тип поля:"), m_type);
    addRow(2, QString(), m_size, m_sizeLabel);
    addRow(3, QStringLiteral("&Выражение над другими атрибутами:"), m_expression);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons, 4, 0, 1, 2);
    layout->setColumnStretch(1, 1);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_type, &QComboBox::currentIndexChanged, this, &TCalcFieldPropertiesForm::typeChanged);
    resize(420, sizeHint().height());
}

void TCalcFieldPropertiesForm::SetField(const TCalcField& field)
{
    m_name->setText(field.FieldName);
    m_type->setCurrentIndex(CalcFieldTypePosition(field.DataType));
    // setCurrentIndex emits no signal when the position stays the same, as for a string field in a
    // new form, so the size edit is brought up to date here in either case.
    typeChanged(m_type->currentIndex());
    m_size->SetValue(field.FieldSize);
    m_expression->setText(field.Expression);
}

void TCalcFieldPropertiesForm::StoreField(TCalcField& field) const
{
    field.FieldName = m_name->text();
    // The combo box gives -1 when nothing is selected; that falls back to position 0, the string
    // type.
    field.DataType = CalcFieldTypes[std::max(m_type->currentIndex(), 0)].dataType;
    field.FieldSize = m_size->Value();
    field.Expression = m_expression->text();
}

void TCalcFieldPropertiesForm::typeChanged(int position)
{
    // Only strings have a size.
    m_size->setEnabled(position == 0);
    m_sizeLabel->setEnabled(position == 0);
}
