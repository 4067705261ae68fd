#pragma once

// The compact binary property-stream format. Small values do not lie in the
// data in stream order: each section keeps, after its data, a table with its
// item names in sorted order, one offset per name, and a value area with
// every item's type and small payload; only subsections, raw-byte blocks and
// picture data lie in the section's data area. Counts, lengths and sizes are
// packed 7 bits to a byte, big-endian, the high bit set on every byte but the
// last.
//
//     signature "PrpStrmBrennovik", packed version 0, the root section
//     section:  32-bit data size, the data area, the table
//     table:    packed count, packed names length, the names as one comma
//               text (Windows-1251), offset width (1, 2 or 4), the offsets,
//               packed value-area size, the value area
//
// Every count, length, offset and position read from a stream is checked
// against the bytes of its section, and every value record against its value
// area, when the table is read; a damaged stream raises EPropertyStreamBinary
// where the damage is met. Writes go only into sections being written; a name
// goes into a section once, the first value staying. The stream is complete,
// and a file being saved is committed, when the root section is closed: call
// CloseAllSections to see the errors, the destructor can only log them.
// Until then the latest sections may still be in the writer's memory rather
// than on the byte stream.

#include "sx/base/PrpStrms.h"

#include <QByteArray>

#include <initializer_list>
#include <memory>
#include <vector>

TV_DECLARE_EXCEPTION(EPropertyStreamBinary, EPropertyStream);

// The packed form of a count: Exception "Слишком большое число для упаковки"
// above 0x0FFFFFFF or below 0.
QByteArray PackedNumber(std::int64_t value);

class TPropertyStreamBinary final : public TPropertyStream
{
public:
    // A new stream when the byte stream holds nothing from its position on,
    // the stream it holds when it starts with the signature there, and
    // EPropertyStreamBinary "Файл имеет неверный формат" otherwise: another
    // format's bytes are never written over.
    TPropertyStreamBinary(TStreamRef stream, const QString& name);
    ~TPropertyStreamBinary() override;

    static QString ClassName() { return QStringLiteral("TPropertyStreamBinary"); }
    // The 16 signature bytes at the stream's position, which is kept.
    static bool CanReadStream(QIODevice& stream, const QString& name);

    int ItemCount() override;
    void Reset() override;
    void BeginSection(const QString& name) override;
    bool OpenSection(const QString& name) override;
    bool CloseSection() override;
    void Clear() override;

    void WriteInteger(const QString& name, std::int32_t value, std::int32_t defaultValue) override;
    std::int32_t ReadInteger(const QString& name, std::int32_t defaultValue) override;
    void WriteInt64(const QString& name, std::int64_t value, std::int64_t defaultValue) override;
    std::int64_t ReadInt64(const QString& name, std::int64_t defaultValue) override;
    void WriteBoolean(const QString& name, bool value, bool defaultValue) override;
    bool ReadBoolean(const QString& name, bool defaultValue) override;
    void WriteString(const QString& name, const QString& value, const QString& defaultValue) override;
    QString ReadString(const QString& name, const QString& defaultValue) override;
    void WriteFloat(const QString& name, double value) override;
    double ReadFloat(const QString& name, double defaultValue) override;
    void WritePicture(const QString& name, const TGraphic& graphic) override;
    bool ReadPicture(const QString& name, TGraphic& graphic) override;
    void WriteBuffer(const QString& name, QByteArrayView data) override;
    // True only when the item holds exactly Size bytes.
    bool ReadBuffer(const QString& name, void* buffer, std::int32_t size) override;
    void WriteGUID(const QString& name, const QUuid& value) override;
    bool ReadGUID(const QString& name, QUuid& value) override;
    void WritePoint2D(const QString& name, double x, double y) override;
    bool ReadPoint2D(const QString& name, double& x, double& y) override;
    void WritePoint3D(const QString& name, double x, double y, double z) override;
    bool ReadPoint3D(const QString& name, double& x, double& y, double& z) override;
    void WritePointXYZM(const QString& name, double x, double y, double z, double m) override;
    bool ReadPointXYZM(const QString& name, double& x, double& y, double& z, double& m) override;
    void WriteIdPoint2D(const QString& name, std::int32_t id, double x, double y) override;
    bool ReadIdPoint2D(const QString& name, std::int32_t& id, double& x, double& y) override;
    void WriteIdPoint3D(const QString& name, std::int32_t id, double x, double y, double z) override;
    bool ReadIdPoint3D(const QString& name, std::int32_t& id, double& x, double& y, double& z) override;
    void WriteIdPointXYZM(const QString& name, std::int32_t id, double x, double y, double z, double m) override;
    bool ReadIdPointXYZM(const QString& name, std::int32_t& id, double& x, double& y, double& z, double& m) override;
    void WriteDateTime(const QString& name, TDateTime value, TDateTime defaultValue) override;
    TDateTime ReadDateTime(const QString& name, TDateTime defaultValue) override;
    void WritePoint(const QString& name, std::int32_t x, std::int32_t y) override;
    bool ReadPoint(const QString& name, std::int32_t& x, std::int32_t& y) override;

    // In key order: names compare by their UTF-16 code units.
    bool GetItemInfo(int index, std::uint8_t& itemType, QString& name) override;
    std::int32_t GetDataSize(const QString& name) override;
    bool ItemExists(const QString& name) override;

private:
    class TPropertyStreamTable;
    struct TLevel;

    TLevel* current();
    TLevel& writingLevel();
    void startRoot();
    void readTable(TLevel& level);
    // The payload of the item's record when it has one of the types, else none.
    const char* find(const QString& name, std::initializer_list<std::uint8_t> types, std::uint8_t* found = nullptr,
        const char** end = nullptr);
    // Adds a record; false when the name is empty or the section holds it.
    bool addValue(const QString& name, std::uint8_t type, QByteArrayView payload);
    std::int64_t appendData(QByteArrayView data);
    // Reads a point item of that type into the coordinates given (and its id
    // when id is given); changes nothing when there is no such item.
    bool readDoubles(const QString& name, std::uint8_t type, std::int32_t* id, std::initializer_list<double*> values);
    QByteArray readData(std::int64_t position, std::int64_t size);

    // A table for a section to be written: one of the spare ones, else a new one.
    std::unique_ptr<TPropertyStreamTable> newTable();

    std::int64_t m_rootStart = 0;
    std::vector<TLevel> m_levels;
    // Kept from item to item and from section to section, so that writing
    // costs no allocation per item: the payload of a string, the names text
    // and the bytes of a table being stored, the tables of sections closed.
    QByteArray m_scratch;
    TPendingWrites m_pending; // sections written, not yet on the byte stream
    QByteArray m_namesText;
    QByteArray m_tableBytes;
    std::vector<std::unique_ptr<TPropertyStreamTable>> m_spareTables;
};

const TPropertyStreamClass& PropertyStreamBinaryClass();

// Unit initialisation: registers the format (after the legacy one).
void InitializePrpStrmsBin();
void FinalizePrpStrmsBin();
