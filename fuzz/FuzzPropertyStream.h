#pragma once

// What every property-stream fuzz target does with its input: open it as a
// stream of its format on a memory copy, walk every section, read every item
// with the reader of its type, and copy the whole into a stream of each
// format. Damage must surface as the library's own exceptions; anything else
// (a crash, a leak, a read out of bounds, std::bad_alloc) is a finding.

#include "sx/base/PrpStrms.h"
#include "sx/base/PrpStrmsBin.h"
#include "sx/base/PrpStrmsOld.h"
#include "sx/base/PrpStrmsXML.h"

#include <QBuffer>
#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

namespace fuzz {

// Takes the picture's bytes without decoding them: the image codecs are Qt's
// to fuzz, the sizes that lead to them are ours.
class TRawGraphic : public TGraphic
{
public:
    QString ClassName() const override { return QStringLiteral("TRawGraphic"); }
    bool Empty() const override { return m_bytes.isEmpty(); }
    int Width() const override { return 1; }
    int Height() const override { return 1; }
    void SaveToStream(QIODevice& stream) const override { stream.write(m_bytes); }
    void LoadFromStream(QIODevice& stream) override { m_bytes = stream.readAll(); }

private:
    QByteArray m_bytes;
};

inline void initialize()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    InitializePrpStrmsOld();
    InitializePrpStrmsBin();
    InitializePrpStrmsXML();
}

// Whether the walk met a picture: copies decode pictures with the image codecs,
// which are not what these targets are after.
inline bool& sawPicture()
{
    static bool saw = false;
    return saw;
}

inline void readItem(TPropertyStream& ps, std::uint8_t type, const QString& name)
{
    double x = 0, y = 0, z = 0, m = 0;
    std::int32_t id = 0, ix = 0, iy = 0;
    QUuid guid;
    ps.ReadInteger(name, 0);
    ps.ReadInt64(name, 0);
    ps.ReadBoolean(name, false);
    ps.ReadFloat(name, 0);
    ps.ReadDateTime(name, 0);
    ps.ReadString(name, QString());
    ps.ReadGUID(name, guid);
    ps.ReadPoint2D(name, x, y);
    ps.ReadPoint3D(name, x, y, z);
    ps.ReadPointXYZM(name, x, y, z, m);
    ps.ReadIdPoint2D(name, id, x, y);
    ps.ReadIdPoint3D(name, id, x, y, z);
    ps.ReadIdPointXYZM(name, id, x, y, z, m);
    ps.ReadPoint(name, ix, iy);
    ps.ReadRect(name);
    ps.ReadModelRect(name);
    ps.ReadPointTriple(name);
    ps.ReadModelPointTriple(name);
    const std::int32_t size = ps.GetDataSize(name);
    if (size >= 0) {
        QByteArray bytes(size, '\0');
        ps.ReadBuffer(name, bytes.data(), size);
        ps.ReadBuffer(name, bytes.data(), size / 2);
    }
    if (type == psiPicture) {
        sawPicture() = true;
        TRawGraphic graphic;
        ps.ReadPicture(name, graphic);
    }
}

inline void walk(TPropertyStream& ps, int depth)
{
    const int count = ps.ItemCount();
    for (int i = 0; i < count; ++i) {
        std::uint8_t type = 0;
        QString name;
        if (!ps.GetItemInfo(i, type, name)) {
            continue;
        }
        if (type == psiSection && depth < 64) {
            if (ps.OpenSection(name)) {
                walk(ps, depth + 1);
                ps.CloseSection();
            }
        } else {
            readItem(ps, type, name);
        }
    }
}

inline void copyInto(TPropertyStream& source, const TPropertyStreamClass& cls)
{
    std::unique_ptr<TPropertyStream> dest = CreateMemoryPropertyStream(QString(), &cls);
    source.Reset();
    CopyPropertyStream(source, dest.get(), true);
    dest->CloseAllSections();
}

inline int run(const std::uint8_t* data, std::size_t size, const TPropertyStreamClass& cls)
{
    static const bool ready = (initialize(), true);
    (void)ready;
    try {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(reinterpret_cast<const char*>(data), qsizetype(size));
        buffer->open(QIODevice::ReadWrite);
        std::unique_ptr<TPropertyStream> ps = OpenPropertyStream(OwningStream(std::move(buffer)), QString(), false, &cls);
        sawPicture() = false;
        walk(*ps, 0);
        if (!sawPicture()) {
            copyInto(*ps, PropertyStreamOldClass());
            copyInto(*ps, PropertyStreamBinaryClass());
            copyInto(*ps, PropertyStreamXMLClass());
        }
    } catch (const Exception&) {
        // Damage reported as the library reports it.
    }
    return 0;
}

} // namespace fuzz
