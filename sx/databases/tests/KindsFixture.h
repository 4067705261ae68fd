#pragma once

// Helpers of the kinds' tests: legacy records written by hand from their
// layouts, and the stored keys of a current-form stream.

#include "sx/base/PrpStrms.h"
#include "sx/base/PrpStrmsXML.h"
#include "sx/databases/DbKinds.h"
#include "sx/editors/PrpTrees.h"

#include "DbFixture.h"

#include <QBuffer>
#include <QtEndian>

#include <memory>

namespace kinds {

// Little-endian fields of a legacy record.
class Record
{
public:
    Record& i32(std::int32_t value)
    {
        char b[4];
        qToLittleEndian(value, b);
        m_bytes.append(b, 4);
        return *this;
    }
    Record& byte(std::uint8_t value)
    {
        m_bytes.append(char(value));
        return *this;
    }
    // ASCII texts only, so the code page does not matter.
    Record& str(const char* text)
    {
        const QByteArray bytes(text);
        i32(std::int32_t(bytes.size()));
        m_bytes.append(bytes);
        return *this;
    }
    Record& raw(const QByteArray& bytes)
    {
        m_bytes.append(bytes);
        return *this;
    }
    // The base database record with an empty root folder.
    Record& database(const char* name, bool loginPrompt, bool keepConnection, std::int32_t id)
    {
        i32(1).emptyFolder().str(name).byte(loginPrompt).byte(keepConnection).i32(id);
        return *this;
    }
    Record& emptyFolder() { return i32(1).i32(1).str("").i32(1).i32(0); }
    // The base dataset record (version 4) with an empty browser configuration.
    Record& dataset(const char* name, std::int32_t id, bool usesSql, const char* sql, int filterSupport)
    {
        i32(4).i32(1).str(name).i32(id).byte(0);
        if (usesSql) {
            str(sql);
        }
        i32(1).i32(0).i32(1).i32(0); // browser items and calculated fields, none
        if (filterSupport >= 1) {
            str("qty = 1").byte(1);
        }
        if (filterSupport == 2) {
            byte(1).byte(0);
        }
        str("").byte(1).i32(640).i32(480).byte(0).i32(2);
        return *this;
    }
    const QByteArray& bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// Reads Bytes into the object with LoadFromStream and checks that all was read.
template<class T>::testing::AssertionResult readLegacy(T& object, const QByteArray& bytes)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    object.LoadFromStream(buffer);
    if (!buffer.atEnd()) {
        return ::testing::AssertionFailure() << (buffer.size() - buffer.pos()) << " bytes left unread";
    }
    return ::testing::AssertionSuccess();
}

// The row of a page with the block's id and index, searched through the groups.
inline TProperty* pageRow(const TProperties& rows, TDbPropertyRow which, int index = 0)
{
    const int id = DbPropertyId(which);
    return rows.FindProperty(
        [&](TProperty* row, void*) { return row->Id1() == id && row->Id2() == index; }, nullptr, true);
}

template<class Row> Row* pageRowAs(const TProperties& rows, TDbPropertyRow which, int index = 0)
{
    return dynamic_cast<Row*>(pageRow(rows, which, index));
}

inline QStringList itemNames(TPropertyStream& ps)
{
    QStringList names;
    std::uint8_t type = 0;
    QString name;
    for (int i = 0; ps.GetItemInfo(i, type, name); ++i) {
        names << name;
    }
    return names;
}

// Written into a memory stream and reset for reading.
template<class T> std::unique_ptr<TPropertyStream> written(const T& object)
{
    auto ps = CreateMemoryPropertyStream(QString(), &PropertyStreamXMLClass());
    object.SaveToPropertyStream(*ps);
    ps->Reset();
    return ps;
}

} // namespace kinds
