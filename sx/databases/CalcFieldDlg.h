#pragma once

// The properties dialog of one calculated field: its name, data type, size
// (for strings) and expression. It edits a copy; the caller stores it back.

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class TCalcField;
class TIntegerEdit;

class TCalcFieldPropertiesForm : public QDialog
{
    Q_OBJECT

public:
    explicit TCalcFieldPropertiesForm(QWidget* parent = nullptr);

    // Shows the field's values; a data type not offered shows as "Строка".
    void SetField(const TCalcField& field);
    // Writes the shown values into Field.
    void StoreField(TCalcField& field) const;

    QLineEdit* NameEdit() const { return m_name; }
    QComboBox* TypeCombo() const { return m_type; }
    TIntegerEdit* SizeEdit() const { return m_size; }
    QLabel* SizeLabel() const { return m_sizeLabel; }
    QLineEdit* ExpressionEdit() const { return m_expression; }

private:
    void typeChanged(int position);

    QLineEdit* m_name;
    QComboBox* m_type;
    QLabel* m_sizeLabel;
    TIntegerEdit* m_size;
    QLineEdit* m_expression;
};
