#pragma once

// The parameter list of a query or stored procedure of the desktop-engine and
// ADO kinds: names, data types, directions and values, the texts the pages
// show, the conversion of an edited value by the parameter's type, and the
// stored forms.
//
// Stored (current form), nothing for an empty list:
//     desktop engine: section "Params": "Count", sections "Param_<i>" with
//                     "Name", "DataType", "ParamType", "Value" (variant item)
//     ADO:            section "Parameters": "Count", sections "Parameter_<i>"
//                     with "Name", "DataType", "Value"
// Legacy record: int32 version (<= 1, "TLinkedParams"); with a collection:
// int32 count; per parameter Name (ANSI string), DataType (int32), ParamType
// (int32, desktop engine only), Value (tagged variant).

#include "sx/databases/DbDefs.h"
#include "sx/databases/SqlDataSets.h"

#include "platform/com/OleAuto.h"

#include <memory>

class QIODevice;
class TPropertyStream;

enum TLinkedParamsKind : std::uint8_t { lpkNone, lpkBDE, lpkADO };

class TLinkedParams
{
public:
    // Kind lpkNone: a list without a collection, which ignores every operation.
    TLinkedParams(bool hideDirection, TLinkedParamsKind kind);
    // The input parameters a query's text names, without direction words, as
    // a query of the kind lists them; found in the text alone, so no
    // connection is needed.
    static std::unique_ptr<TLinkedParams> OfQueryText(const QString& text, TLinkedParamsKind kind);

    TParams& Params() { return m_params; }
    const TParams& Params() const { return m_params; }
    TLinkedParamsKind Kind() const { return m_kind; }
    bool HideDirection() const { return m_hideDirection; }
    int Count() const { return m_kind == lpkNone ? 0 : m_params.Count(); }

    // The name of a field type ordinal (0 to 48; "Неизвестный" for the rest).
    static QString DataTypeName(int ordinal);
    // "входной", "выходной", "входной/выходной", "результат"; empty for others or when hidden.
    QString DirectionWord(int direction) const;
    // "Параметр %d %s" with the position and the direction word.
    QString GroupCaption(int index) const;

    // The type row: the parameter's data type.
    void SetParamType(int index, int ordinal);
    // The value row: the value converted by the parameter's data type;
    // ELinkedDatabaseError when it cannot be; other types change nothing.
    void SetParamValue(int index, const QVariant& value);

    void SaveToPropertyStream(TPropertyStream& stream) const;
    void LoadFromPropertyStream(TPropertyStream& stream);
    void LoadFromStream(QIODevice& stream);

private:
    void apply(const QString& name, int dataType, int paramType, const QVariant& value);

    TParams m_params;
    TLinkedParamsKind m_kind;
    bool m_hideDirection;
};

// Conversions between the values of data sets and the variants of streams.
OleVariant ToOleVariant(const QVariant& value);
QVariant FromOleVariant(const OleVariant& value);
