#pragma once

// Shared by the tests of the three property-stream formats: a registry holding
// exactly the legacy, the binary and the XML format in their order of sniffing,
// and small helpers for building and inspecting byte streams.

#include "sx/base/PrpStrms.h"
#include "sx/base/PrpStrmsBin.h"
#include "sx/base/PrpStrmsOld.h"
#include "sx/base/PrpStrmsXML.h"

#include <QBuffer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

class PropertyStreamFormatsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_savedClasses = RegisteredPropertyStreamClasses();
        m_savedDefault = DefaultPropertyStreamClass();
        for (const TPropertyStreamClass* cls : m_savedClasses) {
            UnregisterPropertyStreamClass(*cls);
        }
        InitializePrpStrmsOld();
        InitializePrpStrmsBin();
        InitializePrpStrmsXML();
    }
    void TearDown() override
    {
        for (const TPropertyStreamClass* cls : RegisteredPropertyStreamClasses()) {
            UnregisterPropertyStreamClass(*cls);
        }
        for (const TPropertyStreamClass* cls : m_savedClasses) {
            RegisterPropertyStreamClass(*cls);
        }
        SetDefaultPropertyStreamClass(m_savedDefault);
    }

private:
    QList<const TPropertyStreamClass*> m_savedClasses;
    const TPropertyStreamClass* m_savedDefault = nullptr;
};

// Little-endian fields appended one after another, for byte fixtures built
// by hand from a layout.
class Bytes
{
public:
    Bytes& u8(int v)
    {
        m_bytes.append(char(v));
        return *this;
    }
    Bytes& i32(std::int32_t v) { return raw(v); }
    Bytes& u32(std::uint32_t v) { return raw(v); }
    Bytes& i64(std::int64_t v) { return raw(v); }
    Bytes& f64(double v) { return raw(v); }
    Bytes& text(const char* s)
    {
        m_bytes.append(s);
        return *this;
    }
    Bytes& bytes(const QByteArray& b)
    {
        m_bytes.append(b);
        return *this;
    }
    Bytes& hex(const char* h)
    {
        m_bytes.append(QByteArray::fromHex(QByteArray(h).replace(' ', "")));
        return *this;
    }
    qsizetype size() const { return m_bytes.size(); }
    operator QByteArray() const { return m_bytes; }
    QByteArray data() const { return m_bytes; }

private:
    template<class T> Bytes& raw(T v)
    {
        char b[sizeof(T)];
        qToLittleEndian<T>(v, b);
        m_bytes.append(b, sizeof(T));
        return *this;
    }
    QByteArray m_bytes;
};

// The bytes a format leaves in memory after Write has run on a new stream and
// its sections were closed.
inline QByteArray writtenBytes(const TPropertyStreamClass& cls, const std::function<void(TPropertyStream&)>& write)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    {
        std::unique_ptr<TPropertyStream> ps = OpenPropertyStreamOnStream(buffer, QString(), false, &cls);
        write(*ps);
        ps->CloseAllSections();
    }
    return buffer.data();
}

// A stream on its own copy of the bytes: of the class, or sniffed.
inline std::unique_ptr<TPropertyStream> openBytes(const QByteArray& bytes, const TPropertyStreamClass* cls = nullptr)
{
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadWrite);
    return OpenPropertyStream(OwningStream(std::move(buffer)), QString(), false, cls);
}

// The names of the items of the current section, in the order the stream lists them.
inline std::vector<QString> itemNames(TPropertyStream& ps)
{
    std::vector<QString> found;
    std::uint8_t type = 0;
    QString name;
    for (int i = 0; ps.GetItemInfo(i, type, name); ++i) {
        found.push_back(name);
    }
    return found;
}

// The keys of a map in its order.
template<class Map> std::vector<QString> keysOf(const Map& map)
{
    std::vector<QString> keys;
    for (const auto& entry : map) {
        keys.push_back(entry.first);
    }
    return keys;
}

template<class E, class F> QString messageOf(F&& action)
{
    try {
        action();
    } catch (const E& e) {
        return e.message();
    }
    return QStringLiteral("<no exception>");
}
