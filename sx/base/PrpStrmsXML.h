#pragma once

// The XML property-stream format: every section and every item is an element
// named after it, values are attributes of the item's element. The document
// is held in memory, loaded from the byte stream when the stream is opened and
// written back, UTF-8 and indented, when the stream is complete.
//
//     <?xml version="1.0" encoding="UTF-8"?>
//     <PropertyStream Version="1.0" Vendor="Brennovik">
//       <Count Value="3" Type="5"/>
//       <Origin X="1.5" Y="-2" Type="15"/>
//       <Block Size="40" Data="aZV..." Type="4"/>
//       <Sub>
//         ...
//       </Sub>
//     </PropertyStream>
//
// Scalars are Value; floats in the form of FloatToDotStr, or in exponent form
// where that form would not read back as the same number; raw bytes up to 16
// as hexadecimal Data, longer ones and pictures as Size and zlib-compressed
// base-51 Data; points as X, Y, Z, M (and Id), rectangles as Left, Right,
// Top, Bottom, model rectangles as Xmin, Xmax, Ymin, Ymax, triples as X_0 to
// Y_2, with every coordinate that is 0 left out; sections have no attributes.
// A name that begins with a digit gets an "A" in front. Every item element
// also carries Type, the item type code, so that copies into the binary
// formats keep their types; documents without it are typed by their
// attributes.
//
// A compressed item whose Size exceeds MaxInflatedItemSize raises
// EPropertyStreamXML "Недопустимый размер данных элемента <name>: <Size>"
// wherever it is read or measured: beside the ratio zlib allows, which a few
// megabytes of text still pass for a gigabyte, this bounds what one item costs.
//
// An element name that XML, as the format's own parser reads it, does not
// allow raises EPropertyStreamXML "Недопустимое имя элемента XML: <name>"
// when written. A document that cannot be read raises EPropertyStreamXML with
// the parser's message and is never written over. Saving writes the whole document from
// where it was loaded and cuts the stream there; errors raise from
// CloseAllSections, the destructor can only log them.

#include "sx/base/PrpStrms.h"

#include <memory>
#include <vector>

TV_DECLARE_EXCEPTION(EPropertyStreamXML, EPropertyStream);

class TPropertyStreamXML final : public TPropertyStream
{
public:
    // The root name that accepts any root element.
    static QString IgnoreStreamType() { return QStringLiteral("@ignorestreamtype@"); }

    // A new document when the byte stream holds nothing from its position on;
    // otherwise the document there, whose root element must carry the root
    // name (any name for IgnoreStreamType()).
    TPropertyStreamXML(TStreamRef stream, const QString& name);
    ~TPropertyStreamXML() override;

    static QString ClassName() { return QStringLiteral("TPropertyStreamXML"); }
    // Whether the stream, from its position to its end, holds a well-formed
    // XML document whose root element carries the name ("PropertyStream" for
    // an empty one). The position is kept.
    static bool CanReadStream(QIODevice& stream, const QString& name);

    // Writers write values equal to their Default too, and points, rectangles
    // and empty pictures in full.
    bool WriteAll() const { return m_writeAll; }
    void SetWriteAll(bool writeAll) { m_writeAll = writeAll; }

    int ItemCount() override;
    void Reset() override;
    void BeginSection(const QString& name) override;
    bool OpenSection(const QString& name) override;
    // Leaving the root element answers true; leaving the document answers
    // false and saves what was changed.
    bool CloseSection() override;
    // A new, empty document in place of the old.
    void Clear() override;

    void WriteInteger(const QString& name, std::int32_t value, std::int32_t defaultValue) override;
    std::int32_t ReadInteger(const QString& name, std::int32_t defaultValue) override;
    void WriteInt64(const QString& name, std::int64_t value, std::int64_t defaultValue) override;
    std::int64_t ReadInt64(const QString& name, std::int64_t defaultValue) override;
    void WriteBoolean(const QString& name, bool value, bool defaultValue) override;
    bool ReadBoolean(const QString& name, bool defaultValue) override;
    void WriteString(const QString& name, const QString& value, const QString& defaultValue) override;
    // Line ends come back as carriage return and line feed.
    QString ReadString(const QString& name, const QString& defaultValue) override;
    void WriteFloat(const QString& name, double value) override;
    double ReadFloat(const QString& name, double defaultValue) override;
    void WritePicture(const QString& name, const TGraphic& graphic) override;
    bool ReadPicture(const QString& name, TGraphic& graphic) override;
    void WriteBuffer(const QString& name, QByteArrayView data) override;
    // True only when the item holds exactly Size bytes and they decode whole.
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

    void WriteRect(const QString& name, const TRect& rect) override;
    TRect ReadRect(const QString& name) override;
    void WriteModelRect(const QString& name, const TModelRect& rect) override;
    TModelRect ReadModelRect(const QString& name) override;
    void WritePointTriple(const QString& name, const TParallelogram& points) override;
    TParallelogram ReadPointTriple(const QString& name) override;
    void WriteModelPointTriple(const QString& name, const TDoubleParallelogram& points) override;
    TDoubleParallelogram ReadModelPointTriple(const QString& name) override;

    bool GetItemInfo(int index, std::uint8_t& itemType, QString& name) override;
    std::int32_t GetDataSize(const QString& name) override;
    bool ItemExists(const QString& name) override;

private:
    struct TElement;
    class TDocument;

    void newDocument();
    void save();
    TElement* find(const QString& name);
    TElement* addElement(const QString& name, std::uint8_t type);
    void writeValue(const QString& name, std::uint8_t type, const QString& value);
    void writeCoordinates(const QString& name, std::uint8_t type, const std::int32_t* id,
        std::initializer_list<std::pair<const char*, double>> values);
    bool readCoordinates(
        const QString& name, std::int32_t* id, std::initializer_list<std::pair<const char*, double*>> values);

    std::unique_ptr<TDocument> m_document;
    TElement* m_current = nullptr;
    std::int64_t m_origin = 0;
    bool m_modified = false;
    bool m_writeAll = false;
};

// The most bytes one compressed item (a buffer or a picture) may inflate to.
inline constexpr std::int64_t MaxInflatedItemSize = 64 * 1024 * 1024;

const TPropertyStreamClass& PropertyStreamXMLClass();

// Unit initialisation: registers the format (after the binary one).
void InitializePrpStrmsXML();
void FinalizePrpStrmsXML();
