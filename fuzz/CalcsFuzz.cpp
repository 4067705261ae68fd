// The expression calculator on arbitrary texts: a plain expression, an
// aggregate over a small dataset, or a format of the aggregates' report. Each
// must end with a value or an error result (never a crash, a hang or an
// exception other than the calculator's), whatever the nesting, the literals
// or the lengths.
//
// The first byte chooses the reading; the rest is the text in UTF-8.

#include "sx/editors/Calcs.h"

#include <QVariant>

#include <cstddef>
#include <cstdint>

namespace {

// Three records of an integer, a real and a text field.
class SmallDataset : public TCalcDataset
{
public:
    bool isOpen() const override { return true; }
    int recordCount() override { return 3; }
    void first() override { m_record = 0; }
    void next() override { ++m_record; }
    bool eof() const override { return m_record >= 3; }
    int fieldCount() const override { return 3; }
    int fieldIndex(const QString& name) const override
    {
        const QString upper = name.toUpper();
        return upper == u"ID" ? 0 : upper == u"PRICE" ? 1 : upper == u"NAME" ? 2 : -1;
    }
    QString fieldName(int field) const override
    {
        return field == 0 ? QStringLiteral("ID") : field == 1 ? QStringLiteral("PRICE") : QStringLiteral("NAME");
    }
    TCalcFieldClass fieldClass(int field) const override
    {
        return field == 0 ? cfInteger : field == 1 ? cfFloat : cfString;
    }
    bool isDataField(int field) const override { return field != 2; }
    QVariant value(int field) const override
    {
        if (eof()) {
            return QVariant();
        }
        if (field == 0) {
            return m_record + 1;
        }
        if (field == 1) {
            return 1.5 * (m_record + 1);
        }
        return QStringLiteral("%1.5").arg(m_record);
    }

private:
    int m_record = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::uint8_t mode = data[0];
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    switch (mode % 3) {
    case 0: {
        TCalculator calculator;
        calculator.SetEmptyAsTrue(mode & 4);
        QObject::connect(
            &calculator, &TCalculator::getVariableValue, &calculator, [](const QString& name, TExpResult& result) {
                if (name.startsWith(u'X')) {
                    result = TExpResult::real(name.size() * 0.5);
                }
            });
        calculator.SetExpression(text);
        calculator.Calculate();
        (void)calculator.GetResultText();
        break;
    }
    case 1: {
        SmallDataset dataset;
        TDatasetCalculator calculator;
        calculator.SetDataset(&dataset);
        calculator.SetNoCalcFields(mode & 4);
        calculator.SetExpression(QStringLiteral("#") + text);
        calculator.Calculate();
        (void)calculator.GetResultText();
        break;
    }
    default:
        try {
            (void)FormatCalcValue(text, 1234.5);
            (void)FormatCalcValue(text, QStringLiteral("1234,5"));
        } catch (const ECalcConvertError&) {
            // A format that does not suit its argument: the aggregate falls back on plain text.
        }
        break;
    }
    return 0;
}
