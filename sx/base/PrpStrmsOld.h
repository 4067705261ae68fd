#pragma once

// The legacy binary property-stream format, the default for new streams: each
// item carries its type, its name and its value in place; sections carry their
// byte size and item count; a reader finds items through a name index built
// per section when the section is opened.
//
//     0   16  signature {7770C003-170B-11D7-A13A-0050BF5A903A}
//     16   4  bytes after this field (the stream's length - 20)
//     20   4  items in the top directory: 1
//     24      the section "Root" (type 3), in which the user works
//
// An item is its type byte, the name's length byte, the name (Windows-1251),
// then the payload: sections and raw bytes a 32-bit size and what it counts,
// sections also a 32-bit item count; strings of up to 255 bytes a 1-byte
// length, longer ones a 32-bit length; text outside the code page is stored
// as UTF-16 (type 22, a 32-bit count of code units). All numbers little-endian.
//
// Every size and count read from a stream is checked against the bytes of its
// section before it is used; a damaged stream raises EPropertyStreamOld when
// it is opened or when a damaged section is entered. Writes go only into
// sections being written; a name goes into a section once, the first value
// staying. The stream is complete, and a file being saved is committed, when
// the last section is closed: call CloseAllSections to see the errors, the
// destructor can only log them. Until then the latest items may still be in
// the writer's memory rather than on the byte stream.

#include "sx/base/PrpStrms.h"

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

TV_DECLARE_EXCEPTION(EPropertyStreamOld, EPropertyStream);

class TPropertyStreamOld final : public TPropertyStream
{
public:
    // A new stream when the byte stream holds nothing from its position on,
    // otherwise the stream it holds (EPropertyStreamOld when it is damaged).
    TPropertyStreamOld(TStreamRef stream, const QString& name);
    ~TPropertyStreamOld() override;

    static QString ClassName() { return QStringLiteral("TPropertyStreamOld"); }
    // The signature or one of its kin at offset 0; the position is kept.
    static bool CanReadStream(QIODevice& stream, const QString& name);

    int ItemCount() override;
    void Reset() override;
    // EPropertyStreamOld "Элемент с указанным именем уже существует" for a
    // name the section holds.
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
    // True when the item holds at least Size bytes; the first Size are read.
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

    // Enumerated sorted by name ignoring case, not in stream order.
    bool GetItemInfo(int index, std::uint8_t& itemType, QString& name) override;
    std::int32_t GetDataSize(const QString& name) override;
    bool ItemExists(const QString& name) override;

private:
    class TPropertyStreamCache;
    struct TItemEntry;
    struct TLevel;

    // The bytes of an item being written up to its short payload, kept in
    // the stream: type, name length, a name of at most 255 bytes and at most
    // 256 bytes of payload (a short string's length and text); longer
    // payloads are written after it.
    class TItemBytes
    {
    public:
        void clear() { m_size = 0; }
        char* grow(qsizetype count)
        {
            Q_ASSERT(m_size + count <= qsizetype(sizeof m_data));
            char* at = m_data + m_size;
            m_size += count;
            return at;
        }
        void append(char c) { *grow(1) = c; }
        void append(qsizetype count, char c) { std::memset(grow(count), c, std::size_t(count)); }
        void append(const char* data, qsizetype size) { std::memcpy(grow(size), data, std::size_t(size)); }
        void append(QByteArrayView data) { append(data.data(), data.size()); }
        qsizetype size() const { return m_size; }
        const char* constData() const { return m_data; }
        char operator[](qsizetype i) const { return m_data[i]; }

    private:
        char m_data[2 + 255 + 256];
        qsizetype m_size = 0;
    };

    void startNew();
    TLevel& current();
    const TItemEntry* lookup(const QString& name);
    // The header of a new item, or false when the section holds the name.
    bool beginItem(const QString& name, std::uint8_t type, TItemBytes& header);
    void appendItem(const QString& name, std::uint8_t type, const TItemBytes& item, QByteArrayView tail = {},
        std::uint32_t dataSize = 0);
    void writeFixed(const QString& name, std::uint8_t type, QByteArrayView payload);
    void enterSection(const TItemEntry& entry);
    void scanSection(TLevel& level);
    void readInto(std::int64_t position, char* data, std::int64_t size);
    void forgetWindow();
    QByteArray readAt(std::int64_t position, std::int64_t size);
    template<class T> T readValue(std::int64_t position);
    // Reads a point item of that type into the coordinates given (and its id
    // when id is given); changes nothing when there is no such item.
    bool readDoubles(const QString& name, std::uint8_t type, std::int32_t* id, std::initializer_list<double*> values);

    // An index for a section entered: one of the spare ones, else a new one.
    std::unique_ptr<TPropertyStreamCache> newCache();

    std::vector<TLevel> m_levels;
    std::vector<std::unique_ptr<TPropertyStreamCache>> m_spareCaches; // of sections left
    TItemBytes m_item; // the item being written
    QByteArray m_text; // the text of a string item being written
    TPendingWrites m_pending; // items written, not yet on the device
    QByteArray m_window; // bytes of the stream read last, from m_windowStart on
    std::int64_t m_windowStart = 0;
};

// The registry's handle of the format.
const TPropertyStreamClass& PropertyStreamOldClass();

// Unit initialisation: registers the format and makes it the default class of
// new streams. Finalisation takes it out again.
void InitializePrpStrmsOld();
void FinalizePrpStrmsOld();
