#pragma once

// The calculated fields of a browser configuration: named fields whose value
// is an expression over the other fields of the same record, added to a data
// set as read-only calculated fields and evaluated with the dataset
// calculator in the data set's OnCalcFields.
//
// Stored form (the "CalcFields" section of a property stream):
//
//     Count (integer, default 0)
//     CalcField_<n> sections: FieldName (string), DataType (byte, default 1),
//         Expression (string), FieldSize (integer, default 0)
//
// Older binary form (read, never written), little-endian, strings as an
// int32 byte count and ANSI bytes:
//
//     int32 version (<= 1, "вычисляемые поля"), int32 count N,
//     N records: int32 version (<= 2, "TCalcField"), FieldName,
//         DataType (1 byte), Expression, FieldSize (int32, version > 1 only)

#include "sx/base/SStreams.h"
#include "sx/base/TwinSlots.h"
#include "sx/databases/DataSets.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class QDateTime;
class QIODevice;
class QWidget;
class TPropertyStream;

class TCalcField
{
public:
    TCalcField() = default;

    // Copies the four stored properties.
    void Assign(const TCalcField& source);
    // The properties dialog; true when confirmed.
    bool Edit(QWidget* parent = nullptr);

    void SaveToPropertyStream(TPropertyStream& stream) const;
    void LoadFromPropertyStream(TPropertyStream& stream);
    // EVersionMismatch naming "TCalcField" for a newer record; EReadError when short.
    void LoadFromStream(QIODevice& stream);

    QString FieldName;
    std::uint8_t DataType = ftString;
    QString Expression;
    std::int32_t FieldSize = 0;
    // The automation twin, when one was made.
    TTwinSlot Twin;
};

class TCalcFields
{
public:
    int Count() const { return int(m_items.size()); }
    TCalcField* Items(int index) const { return m_items.at(std::size_t(index)).get(); }
    TCalcField* Add();
    void Delete(int index);
    void Clear() { m_items.clear(); }

    void SaveToPropertyStream(TPropertyStream& stream) const;
    // Clears, then reads the fields whose sections exist.
    void LoadFromPropertyStream(TPropertyStream& stream);
    // EVersionMismatch naming "вычисляемые поля" for a newer record.
    void LoadFromStream(QIODevice& stream);

    // The automation twin, when one was made.
    TTwinSlot Twin;

private:
    std::vector<std::unique_ptr<TCalcField>> m_items;
};

// The data-set field type of a stored data type; ftUnknown when the data set
// has no field class for it (the variant type among them).
TFieldType CalcFieldType(std::uint8_t dataType);

// Adds the complete definitions to the closed data set as read-only
// calculated fields (a taken name gets "_" appended until it is free) and
// makes CalculateFields its OnCalcFields.
void AddCalcFields(const TCalcFields& fields, TDataSet& dataSet);
// Evaluates every calculated field of the current record from its Origin; a
// field whose expression fails stays empty on this record.
void CalculateFields(TDataSet& dataSet);

// The local date and time of a calculator's day count (days since 30.12.1899).
QDateTime DateTimeOfCalcValue(double days);

// Raises the stream's read error when fewer than Count bytes remain, so a
// stored count is bounded before anything is made for it.
void RequireLegacyBytes(QIODevice& stream, std::int64_t count);
// A stored count that no sound document holds, with the stream's read error
// "Ошибка чтения из потока". The readers of a document drop an entry that
// cannot be read and load the rest, but not for this: the entries a damaged
// count leaves out would be lost on the next save, so the whole document is refused.
TV_DECLARE_EXCEPTION(EStoredCountError, EReadError);
// Stored counts of entries (EStoredCountError when damaged): an int32 count of
// records of at least MinSize bytes each, negative or more than the rest of
// the stream holds; the count Name of the current section of a property
// stream, negative or more than the items of the section, where each entry is one.
std::int32_t ReadLegacyCount(QIODevice& stream, std::int64_t minSize);
std::int32_t ReadStoredCount(TPropertyStream& stream, const QString& name);
// A list of strings of either form; EStoredCountError for a negative count or,
// in a property stream, one above MaxStreamStringLength.
QStringList ReadStoredStrings(TPropertyStream& stream, const QString& name);
QStringList ReadLegacyStrings(QIODevice& stream);

// The data types the properties dialog offers, in its order, with their texts.
struct TCalcFieldType
{
    const char16_t* text;
    std::uint8_t dataType;
};
extern const TCalcFieldType CalcFieldTypes[12];
// The position of a stored data type in that list; 0 when it is not there.
int CalcFieldTypePosition(std::uint8_t dataType);
