#pragma once

// Display names of objects made from files. A site may translate file names in
// the dictionary "VelkaDictionary.dic" beside the host executable: lines of a
// key, "=" and a display name, in UTF-16 or UTF-8 with a byte-order mark,
// otherwise in the ANSI code page. Keys match upper-cased names, plurals are
// looked up in the singular, and names the dictionary lacks are only tidied.

#include <QByteArray>
#include <QHash>
#include <QString>

inline constexpr char16_t NameDictionaryFileName[] = u"VelkaDictionary.dic";
// A dictionary file larger than this is not read: it is no list of names.
inline constexpr qint64 NameDictionaryMaxFileSize = 16 * 1024 * 1024;
// Display names are cut to this many characters.
inline constexpr int NameDictionaryMaxDisplayName = 1024;

class TNameDictionary
{
public:
    // Replaces the entries by those of the file; a missing, unreadable or
    // oversized file leaves the dictionary empty. Never raises.
    void LoadFromFile(const QString& fileName);
    // The same from the file's bytes.
    void LoadFromData(const QByteArray& data);

    // The display name of a key as written in the file (matched exactly); empty when none.
    QString DisplayName(const QString& upperKey) const { return m_names.value(upperKey); }
    int Count() const { return int(m_names.size()); }

    // The display name of a name, or the name itself.
    QString TranslateName(const QString& name) const;

private:
    QHash<QString, QString> m_names;
};

// Loads the process-wide dictionary from beside the program, once.
void LoadNameDictionary();
// TranslateName through the process-wide dictionary.
QString TranslateName(const QString& name);
// The display name of a file: its name without folder and extension,
// translated, else tidied to "Capitalised" when it is all of one case.
QString MakeDisplayName(const QString& fileName);
// MakeDisplayName through the given dictionary.
QString MakeDisplayName(const TNameDictionary& dictionary, const QString& fileName);

bool IsLatinLetter(QChar c);
