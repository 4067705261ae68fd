/*
 * Turns file names into readable display names with the help of a table of upper-cased keys. The
 * bytes of a dictionary file are decoded to text, split into lines and stored by key; a lookup
 * folds the name in the same way before it searches. The free functions share one process-wide
 * dictionary, which the first of them to be called loads. MakeDisplayName strips folder and
 * extension, asks the dictionary, and tidies the letter case only when that brought nothing new.
 */
#include "sx/base/NameDicts.h"

#include "platform/core/AnsiCodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <memory>

namespace {

// Folds a to z only, so accented and Cyrillic letters stay as they are. Keys and looked-up names
// both pass through here and must go on doing so, or they would stop matching.
QString upperAscii(const QString& text)
{
    QString upper = text;
    for (QChar& c : upper) {
        if (c >= u'a' && c <= u'z') {
            c = QChar(c.unicode() - (u'a' - u'A'));
        }
    }
    return upper;
}

QString decodeText(const QByteArray& data)
{
    // The mark is cut off before decoding, otherwise it would become part of the first key.
    if (data.startsWith("\xEF\xBB\xBF")) {
        return QString::fromUtf8(data.mid(3));
    }
    if (data.startsWith("\xFF\xFE")) {
        return QStringDecoder(QStringDecoder::Utf16LE)(data.mid(2));
    }
    if (data.startsWith("\xFE\xFF")) {
        return QStringDecoder(QStringDecoder::Utf16BE)(data.mid(2));
    }
    return AnsiCodec::toUnicode(data);
}

// Plurals are looked up in the singular: "CITIES" as "CITY", "ROADS" as "ROAD".
QString singular(const QString& upper)
{
    // Any final S goes, plural or not: "GLASS" is looked up as "GLAS".
    if (!upper.endsWith(u'S')) {
        return upper;
    }
    if (upper.size() >= 4 && upper.endsWith(u"IES")) {
        return upper.left(upper.size() - 3) + u'Y';
    }
    return upper.chopped(1);
}

std::unique_ptr<TNameDictionary>& processDictionary()
{
    static std::unique_ptr<TNameDictionary> dictionary;
    return dictionary;
}

} // namespace

bool IsLatinLetter(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

void TNameDictionary::LoadFromFile(const QString& fileName)
{
    m_names.clear();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly) || file.size() > NameDictionaryMaxFileSize) {
        return;
    }
    LoadFromData(file.read(NameDictionaryMaxFileSize));
}

void TNameDictionary::LoadFromData(const QByteArray& data)
{
    m_names.clear();
    const QString text = decodeText(data.left(NameDictionaryMaxFileSize));
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
        // The first "=" ends the key, so a display name may contain more of them: "A=B=C" stores
        // "B=C" under "A".
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0) {
            continue;
        }
        // The first line of a key wins, as a search from the top would find it.
        const QString key = upperAscii(line.left(equals).toString());
        if (!m_names.contains(key)) {
            m_names.insert(key, line.mid(equals + 1).left(NameDictionaryMaxDisplayName).toString());
        }
    }
}

// Tries the whole name first, then the part from its first to its last Latin letter. With
// ROAD=Road in the file, "12_road_3" misses as a whole, "ROAD" is found, and the result is
// "12_Road_3".
QString TNameDictionary::TranslateName(const QString& name) const
{
    const QString upper = singular(upperAscii(name));
    if (const auto found = m_names.constFind(upper); found != m_names.cend()) {
        return *found;
    }
    qsizetype first = 0;
    qsizetype last = upper.size();
    while (first < last && !IsLatinLetter(upper[first])) {
        ++first;
    }
    while (last > first && !IsLatinLetter(upper[last - 1])) {
        --last;
    }
    if (first == last) {
        return name;
    }
    const auto found = m_names.constFind(upper.mid(first, last - first));
    if (found == m_names.cend()) {
        return name;
    }
    // Both ends hold no Latin letter, so upper-casing has left them as they were in the name.
    return upper.left(first) + *found + upper.mid(last);
}

void LoadNameDictionary()
{
    std::unique_ptr<TNameDictionary>& dictionary = processDictionary();
    if (dictionary) {
        return;
    }
    // The pointer is set before the file is read, so a missing file is not tried again.
    dictionary = std::make_unique<TNameDictionary>();
    dictionary->LoadFromFile(
        QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromUtf16(NameDictionaryFileName)));
}

QString TranslateName(const QString& name)
{
    LoadNameDictionary();
    return processDictionary()->TranslateName(name);
}

QString MakeDisplayName(const QString& fileName)
{
    LoadNameDictionary();
    return MakeDisplayName(*processDictionary(), fileName);
}

QString MakeDisplayName(const TNameDictionary& dictionary, const QString& fileName)
{
    // Paths may come from either system, so both separators end a folder.
    QString name = fileName.mid(qMax(fileName.lastIndexOf(u'/'), fileName.lastIndexOf(u'\\')) + 1);
    if (const qsizetype dot = name.lastIndexOf(u'.'); dot >= 0) {
        name.truncate(dot);
    }
    const QString translated = dictionary.TranslateName(name);
    if (translated != name) {
        return translated;
    }
    bool hasUpper = false;
    bool hasLower = false;
    for (QChar c : name) {
        hasUpper = hasUpper || c.isUpper();
        hasLower = hasLower || c.isLower();
    }
    // Mixed case is kept as deliberate. A name without cased letters, the empty one included, also
    // leaves here, which is why tidy[0] below exists.
    if (hasUpper == hasLower) {
        return name;
    }
    QString tidy = name.toLower();
    tidy[0] = tidy[0].toUpper();
    return tidy;
}
