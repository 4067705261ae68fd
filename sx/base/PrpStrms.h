#pragma once

// Property streams: the hierarchical store into which every document of the
// library writes itself. A stream is a tree of sections holding named, typed
// items; the current section is where writes create items and where reads look
// them up by name. Each concrete format (legacy binary, binary with name
// tables, XML) derives from TPropertyStream and is known to the process-wide
// registry through its TPropertyStreamClass, which also tells, by looking at
// the beginning of a byte stream, whether the stream holds that format.
//
// The default rule, shared by all formats: a writer that takes a Default writes
// nothing when the value equals it, so that a reader given the same Default
// gets the value back; a reader returns its Default for a missing item and,
// where the format allows, for one that cannot be converted, and never raises
// for missing data. A stream being written is complete only when every section
// is closed (the destructor of each format closes them).
//
// Property streams live on a QIODevice, so that files, memory (QBuffer) and
// compound-file streams serve alike.

#include "platform/com/OleAuto.h"
#include "platform/core/Exception.h"
#include "sx/base/GeomDefs.h"
#include "sx/base/SStreams.h"

#include <QByteArrayView>
#include <QImage>
#include <QPicture>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>

class QIODevice;

TV_DECLARE_EXCEPTION(EPropertyStream, Exception);
// A picture whose bytes its class cannot load.
TV_DECLARE_EXCEPTION(EInvalidGraphic, Exception);

// Item type codes, the same in every format and in GetItemInfo.
enum TPropertyItemType : std::uint8_t {
    psiSection = 3,
    psiBuffer = 4,
    psiInteger = 5,
    psiFloat = 6,
    psiString = 7, // at most 255 bytes in the legacy format
    psiPicture = 8,
    psiBoolean = 9,
    psiDateTime = 10,
    psiInt64 = 11,
    psiLongString = 13, // longer strings of the legacy format
    psiGUID = 14,
    psiPoint2D = 15,
    psiPoint3D = 16,
    psiPointXYZM = 17,
    psiIdPoint2D = 18,
    psiIdPoint3D = 19,
    psiIdPointXYZM = 20,
    psiPoint = 21, // integer point
    psiWideString = 22, // read only; no writer produces it
};

// The payload size of an item of a value type whose size is fixed; -1 for a
// type whose payload is counted in the stream (texts, lists, buffers).
std::int64_t FixedItemPayloadSize(std::uint8_t type);

// ---------------------------------------------------------------------------
// Pictures

// A picture that saves itself to a byte stream in its own form and loads
// itself back: what property streams store as picture items.
class TGraphic
{
public:
    TGraphic() = default;
    TGraphic(const TGraphic&) = delete;
    TGraphic& operator=(const TGraphic&) = delete;
    virtual ~TGraphic();

    // "TBitmap"; the XML format records it without its first letter.
    virtual QString ClassName() const = 0;
    virtual bool Empty() const = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual void SaveToStream(QIODevice& stream) const = 0;
    // Loads from the stream's position; raises EInvalidGraphic for bytes that
    // are not a picture of this class.
    virtual void LoadFromStream(QIODevice& stream) = 0;
};

// A raster picture kept as an image and stored in one image file format.
class TRasterGraphic : public TGraphic
{
public:
    bool Empty() const override { return m_image.isNull(); }
    int Width() const override { return m_image.width(); }
    int Height() const override { return m_image.height(); }
    void SaveToStream(QIODevice& stream) const override;
    void LoadFromStream(QIODevice& stream) override;

    const QImage& Image() const { return m_image; }
    void SetImage(const QImage& image) { m_image = image; }

protected:
    explicit TRasterGraphic(const char* format)
        : m_format(format)
    {
    }

private:
    const char* m_format;
    QImage m_image;
};

// Stored as a BMP file.
class TBitmap : public TRasterGraphic
{
public:
    TBitmap()
        : TRasterGraphic("BMP")
    {
    }
    QString ClassName() const override { return QStringLiteral("TBitmap"); }
};

// Stored as a JPEG file.
class TJPEGImage : public TRasterGraphic
{
public:
    TJPEGImage()
        : TRasterGraphic("JPEG")
    {
    }
    QString ClassName() const override { return QStringLiteral("TJPEGImage"); }
};

// The library's application-name text: the creator that pictures made by
// image export carry (ContainerImages.h); empty unless the application sets it.
QString& MetafileCreatorText();

// A recorded drawing, replayed at any size; stored in the picture's own form.
// Its creator and description (the title) travel with it in memory and into
// the drawings written from it (SVG title and description); the picture's own
// stored form keeps neither.
class TMetafile : public TGraphic
{
public:
    // Enhanced (the default) or classic: both are replayed alike.
    bool Enhanced = true;
    QString Creator;
    QString Description;

    QString ClassName() const override { return QStringLiteral("TMetafile"); }
    bool Empty() const override { return m_picture.isNull(); }
    int Width() const override { return m_picture.boundingRect().width(); }
    int Height() const override { return m_picture.boundingRect().height(); }
    void SaveToStream(QIODevice& stream) const override;
    void LoadFromStream(QIODevice& stream) override;

    const QPicture& Picture() const { return m_picture; }
    void SetPicture(const QPicture& picture) { m_picture = picture; }

private:
    QPicture m_picture;
};

// ---------------------------------------------------------------------------
// The stream

// The byte stream under a property stream. Owning or not: a stream opened on
// the caller's device leaves it to the caller (NonOwningStream), one on a file
// or a memory copy owns it.
using TStreamRef = std::shared_ptr<QIODevice>;
TStreamRef NonOwningStream(QIODevice& device);
TStreamRef OwningStream(std::unique_ptr<QIODevice> device);

class TPropertyStream
{
public:
    // A stream with a root name and no byte stream.
    explicit TPropertyStream(const QString& rootName = QString());
    TPropertyStream(const TPropertyStream&) = delete;
    TPropertyStream& operator=(const TPropertyStream&) = delete;
    // The formats close all sections in their own destructors, while their
    // overrides still exist; the byte stream is released here, after them.
    virtual ~TPropertyStream();

    // The root name given at construction, or "PropertyStream".
    QString GetRootName() const;
    // Calls CloseSection until it answers false.
    void CloseAllSections();
    // The byte stream, or none.
    QIODevice* Stream() const { return m_stream.get(); }

    virtual int ItemCount() = 0;
    // Closes every open section and re-enters the top section for reading.
    virtual void Reset() = 0;
    // Creates a child section and enters it.
    virtual void BeginSection(const QString& name) = 0;
    // Enters an existing child section; false when there is none of that name.
    virtual bool OpenSection(const QString& name) = 0;
    // Leaves the current section; false when there is none left to leave.
    virtual bool CloseSection() = 0;
    // Erases the whole content and starts an empty stream.
    virtual void Clear() = 0;

    virtual void WriteInteger(const QString& name, std::int32_t value, std::int32_t defaultValue) = 0;
    virtual std::int32_t ReadInteger(const QString& name, std::int32_t defaultValue) = 0;
    virtual void WriteInt64(const QString& name, std::int64_t value, std::int64_t defaultValue) = 0;
    virtual std::int64_t ReadInt64(const QString& name, std::int64_t defaultValue) = 0;
    virtual void WriteBoolean(const QString& name, bool value, bool defaultValue) = 0;
    virtual bool ReadBoolean(const QString& name, bool defaultValue) = 0;
    // Strings compare with their Default case-sensitively.
    virtual void WriteString(const QString& name, const QString& value, const QString& defaultValue) = 0;
    virtual QString ReadString(const QString& name, const QString& defaultValue) = 0;
    // Written always.
    virtual void WriteFloat(const QString& name, double value) = 0;
    // Nothing when both are NaN, or neither is and they are the same value
    // (SameValue); one NaN and one number always write.
    virtual void WriteFloatDef(const QString& name, double value, double defaultValue);
    virtual double ReadFloat(const QString& name, double defaultValue) = 0;
    virtual void WritePicture(const QString& name, const TGraphic& graphic) = 0;
    // Loads the item into the given graphic.
    virtual bool ReadPicture(const QString& name, TGraphic& graphic) = 0;
    virtual void WriteBuffer(const QString& name, QByteArrayView data) = 0;
    // Reads Size bytes of a raw-bytes item into Buffer; false when there are not that many.
    virtual bool ReadBuffer(const QString& name, void* buffer, std::int32_t size) = 0;
    // The null GUID is not written.
    virtual void WriteGUID(const QString& name, const QUuid& value) = 0;
    // The null GUID and false when missing.
    virtual bool ReadGUID(const QString& name, QUuid& value) = 0;
    virtual void WritePoint2D(const QString& name, double x, double y) = 0;
    virtual bool ReadPoint2D(const QString& name, double& x, double& y) = 0;
    virtual void WritePoint3D(const QString& name, double x, double y, double z) = 0;
    virtual bool ReadPoint3D(const QString& name, double& x, double& y, double& z) = 0;
    virtual void WritePointXYZM(const QString& name, double x, double y, double z, double m) = 0;
    virtual bool ReadPointXYZM(const QString& name, double& x, double& y, double& z, double& m) = 0;
    virtual void WriteIdPoint2D(const QString& name, std::int32_t id, double x, double y) = 0;
    virtual bool ReadIdPoint2D(const QString& name, std::int32_t& id, double& x, double& y) = 0;
    virtual void WriteIdPoint3D(const QString& name, std::int32_t id, double x, double y, double z) = 0;
    virtual bool ReadIdPoint3D(const QString& name, std::int32_t& id, double& x, double& y, double& z) = 0;
    virtual void WriteIdPointXYZM(const QString& name, std::int32_t id, double x, double y, double z, double m) = 0;
    virtual bool ReadIdPointXYZM(const QString& name, std::int32_t& id, double& x, double& y, double& z, double& m) = 0;
    virtual void WriteDateTime(const QString& name, TDateTime value, TDateTime defaultValue) = 0;
    virtual TDateTime ReadDateTime(const QString& name, TDateTime defaultValue) = 0;
    virtual void WritePoint(const QString& name, std::int32_t x, std::int32_t y) = 0;
    virtual bool ReadPoint(const QString& name, std::int32_t& x, std::int32_t& y) = 0;

    // Rectangles and point triples are raw-bytes items of their little-endian
    // fields unless a format has a form of its own; a reader gives all zero
    // when the item cannot be read.
    virtual void WriteRect(const QString& name, const TRect& rect); // 16 bytes: Left, Top, Right, Bottom
    virtual TRect ReadRect(const QString& name);
    virtual void WriteModelRect(const QString& name, const TModelRect& rect); // 32 bytes
    virtual TModelRect ReadModelRect(const QString& name);
    virtual void WritePointTriple(const QString& name, const TParallelogram& points); // 24 bytes: X0, Y0, X1, ...
    virtual TParallelogram ReadPointTriple(const QString& name);
    virtual void WriteModelPointTriple(const QString& name, const TDoubleParallelogram& points); // 48 bytes
    virtual TDoubleParallelogram ReadModelPointTriple(const QString& name);

    // Describes the Index-th item (from 0) of the current section.
    virtual bool GetItemInfo(int index, std::uint8_t& itemType, QString& name) = 0;
    // The size of an item's payload (its meaning is the format's). Callers size
    // their buffers by it, so a format checks what it stores against what the
    // stream can deliver and never answers a size it could not fill.
    virtual std::int32_t GetDataSize(const QString& name) = 0;
    virtual bool ItemExists(const QString& name) = 0;

protected:
    TPropertyStream(TStreamRef stream, const QString& rootName);

private:
    QString m_rootName;
    TStreamRef m_stream;
};

// ---------------------------------------------------------------------------
// Format classes and their registry

// What the registry knows of a format: its name, how to recognise it and how
// to make a stream of it.
class TPropertyStreamClass
{
public:
    virtual ~TPropertyStreamClass() = default;

    virtual QString ClassName() const = 0;
    // Whether the stream holds this format, judged from its beginning; the
    // position is left where it was. Name is the expected root name. Never
    // raises: unreadable content answers false.
    virtual bool CanReadStream(QIODevice& stream, const QString& name) const = 0;
    // Opens the file for reading and asks CanReadStream. A file that cannot be
    // opened raises EFOpenError.
    virtual bool CanReadFile(const QString& fileName, const QString& name) const;
    virtual std::unique_ptr<TPropertyStream> CreateOnStream(TStreamRef stream, const QString& name) const = 0;
};

// The class of a format T that offers static ClassName() and
// CanReadStream(QIODevice&, const QString&) and a constructor (TStreamRef,
// const QString&).
template<class T> class TPropertyStreamClassOf final : public TPropertyStreamClass
{
public:
    QString ClassName() const override { return T::ClassName(); }
    bool CanReadStream(QIODevice& stream, const QString& name) const override { return T::CanReadStream(stream, name); }
    std::unique_ptr<TPropertyStream> CreateOnStream(TStreamRef stream, const QString& name) const override
    {
        return std::make_unique<T>(std::move(stream), name);
    }
};

// Appends the class to the registry unless it is already there. The order of
// registration is the order of sniffing.
void RegisterPropertyStreamClass(const TPropertyStreamClass& cls);
// Drops the class from the registry (a format going away, or a test restoring the registry).
void UnregisterPropertyStreamClass(const TPropertyStreamClass& cls);
QList<const TPropertyStreamClass*> RegisteredPropertyStreamClasses();
// The class of new streams (the legacy format, which installs itself here);
// none until a format has.
const TPropertyStreamClass* DefaultPropertyStreamClass();
void SetDefaultPropertyStreamClass(const TPropertyStreamClass* cls);

// The first registered class that can read the stream; with no class
// registered, the default class alone is asked. None when none can.
const TPropertyStreamClass* FindPropertyStreamClass(QIODevice& stream, const QString& name);
const TPropertyStreamClass* DetectPropertyStreamClass(QIODevice& stream, const QString& name);
// Opens the file for reading (EFOpenError when it cannot be) and sniffs it.
const TPropertyStreamClass* DetectPropertyStreamFileClass(const QString& fileName, const QString& name);

// ---------------------------------------------------------------------------
// Opening and creating streams

// A property stream on the byte stream, always read from its beginning. With
// CopyToMemory (and always for a sequential device, which cannot seek) the
// content is copied into memory first and the stream works on the copy. With
// a class, that class; otherwise the sniffed class, else the default one, so
// an empty stream takes the default class. None for no stream.
std::unique_ptr<TPropertyStream> OpenPropertyStream(
    TStreamRef stream, const QString& name, bool copyToMemory, const TPropertyStreamClass* cls = nullptr);
// The same on the caller's device, which the caller keeps.
std::unique_ptr<TPropertyStream> OpenPropertyStreamOnStream(
    QIODevice& stream, const QString& name, bool copyToMemory, const TPropertyStreamClass* cls = nullptr);
// A new stream on its own memory.
std::unique_ptr<TPropertyStream> CreateMemoryPropertyStream(
    const QString& name, const TPropertyStreamClass* cls = nullptr);
// With fmCreate, a new stream in a new file that takes the place of an
// existing one only when the stream is complete (see CommitStreamDevice): until
// then, and for good when the writer fails, the old file stays. A link is
// followed to the file it ends at, which is replaced (the link stays); the
// new file is written as the stream goes, never held whole (WholeFileOutput);
// a device is written in place. A name whose folder is missing raises
// EFCreateError "Невозможно создать файл %s" at once, a pipe or a new file
// that cannot be made EWriteError "Ошибка записи в поток". Otherwise the mode
// must be read-only ("Недопустимый режим работы с файлом") and the file must
// hold the class's format, or any registered one without a class ("Файл имеет
// неверный формат").
std::unique_ptr<TPropertyStream> OpenPropertyStreamFile(
    const QString& fileName, std::uint16_t mode, const QString& name, const TPropertyStreamClass* cls = nullptr);
// The same as fmCreate, the old file kept under BackupName(the file the name
// ends at) once the new one is complete (WholeFileSave::backupName: a backup
// that cannot be made is left out); none kept without BackupName.
std::unique_ptr<TPropertyStream> CreatePropertyStreamFile(const QString& fileName, const QString& name,
    const TPropertyStreamClass* cls, std::function<QString(const QString& target)> backupName);

// ---------------------------------------------------------------------------
// Copying and compound items

// Copies the current section of Source into the current section of Dest, in
// the order Source enumerates its items; subsections only when Recursive.
// Every item is written even when it equals a Default.
void CopyPropertyStream(TPropertyStream& source, TPropertyStream* dest, bool recursive);

// The picture item as a bitmap, a JPEG image or a metafile, whichever loads
// first; none when none does.
std::unique_ptr<TGraphic> ReadPictureItem(TPropertyStream& ps, const QString& name);
// The whole content of a byte stream as one raw-bytes item; "Поток не задан"
// without one.
void WriteStreamItem(TPropertyStream& ps, const QString& name, QIODevice* stream);

// A byte as an integer item.
void WriteByteItem(TPropertyStream& ps, const QString& name, std::uint8_t value, std::uint8_t defaultValue);
std::uint8_t ReadByteItem(TPropertyStream& ps, const QString& name, std::uint8_t defaultValue);
// An integer point; reading also takes an 8-byte raw-bytes item, else (0, 0).
void WritePointItem(TPropertyStream& ps, const QString& name, const TPoint& point);
TPoint ReadPointItem(TPropertyStream& ps, const QString& name);
// A point of doubles; reading also takes a 16-byte raw-bytes item, else (0, 0).
void WriteDoublePointItem(TPropertyStream& ps, const QString& name, const TDoublePoint& point);
TDoublePoint ReadDoublePointItem(TPropertyStream& ps, const QString& name);
void WriteModelPointItem(TPropertyStream& ps, const QString& name, const TModelPoint& point);
TModelPoint ReadModelPointItem(TPropertyStream& ps, const QString& name);
// A measured point as an XYZM item with Z = 0; reading drops Z.
void WriteXYMPointItem(TPropertyStream& ps, const QString& name, double x, double y, double m);
bool ReadXYMPointItem(TPropertyStream& ps, const QString& name, double& x, double& y, double& m);

// A variant as the integer item Name + "_VarDataType" holding its type word
// and, for the types that have one, a value item Name. Byte arrays (type word
// 8192) are raw-bytes items. Streams of older writers kept every variant's
// value in one item literally named "Name"; readers still take it from there
// when the stream has no item Name. Unknown or missing types read as an empty
// value.
void WriteVariantItem(TPropertyStream& ps, const QString& name, const OleVariant& value);
OleVariant ReadVariantItem(TPropertyStream& ps, const QString& name);

// A section Name with "Count" and the strings as "Value_0", "Value_1", ...;
// empty strings are not stored. Nothing without a list.
void WriteStringsItem(TPropertyStream& ps, const QString& name, const QStringList* list);
// False without a list or without the section. A count that no list of
// strings can have raises EPropertyStream.
bool ReadStringsItem(TPropertyStream& ps, const QString& name, QStringList* list);

// ---------------------------------------------------------------------------
// Services of the formats

// The text in the ANSI code page; false when a character of it has no place there.
bool AnsiPropertyText(const QString& text, QByteArray& bytes);
// The same appended to Bytes, for writers that build their output in one
// buffer; on false Bytes is as it was.
bool AppendAnsiPropertyText(QStringView text, QByteArray& bytes);

// The conversions through which readers take a value from a string item, as
// the class library makes them: an integer in decimal or, after "$" or "0x",
// in hexadecimal, after optional blanks and a sign; a Boolean as "True" or
// "False" in any case, or as a number that is true when it is not 0; Default
// for anything else.
std::int32_t StrToIntDef(const QString& text, std::int32_t defaultValue);
std::int64_t StrToInt64Def(const QString& text, std::int64_t defaultValue);
bool StrToBoolDef(const QString& text, bool defaultValue);
// A float as files hold it: "." as separator and an optional exponent, or
// "NAN", "INF", "-INF"; false for anything else.
bool ValFloat(const QString& text, double& value);

// Cuts a file or a memory block at Size; EWriteError for a device that cannot be cut.
void TruncateStreamDevice(QIODevice& stream, std::int64_t size);
// Called by a format once its stream is complete. A file is flushed; a file
// being saved over an old one (the create mode of OpenPropertyStreamFile) is
// committed: its bytes reach the disk and it is renamed over the old file.
// EWriteError when that fails, the old file staying as it was. Nothing is
// committed while an exception unwinds, so a writer that fails half-way
// leaves the old file. A file being saved that no format commits is committed
// when the last reference to it goes.
void CommitStreamDevice(QIODevice& stream);
