#pragma once

// Hand-made ELF images for the version reader: a 64-bit little-endian header,
// three section headers (none, ".shstrtab", and the named section) right
// after it, then the section names and the section's bytes.

#include <QByteArray>
#include <QtEndian>

#include <cstdint>

namespace VersionFixture {

template<class T> void put(QByteArray& bytes, qsizetype offset, T value)
{
    qToLittleEndian<T>(value, bytes.data() + offset);
}

// The 32-byte version record as the build writes it.
inline QByteArray versionRecord(std::uint16_t major, std::uint16_t minor, std::uint16_t release, std::uint16_t build,
    std::int64_t date, std::uint32_t flags)
{
    QByteArray record(32, '\0');
    record.replace(0, 8, "TVVERSN1");
    put<quint16>(record, 8, major);
    put<quint16>(record, 10, minor);
    put<quint16>(record, 12, release);
    put<quint16>(record, 14, build);
    put<qint64>(record, 16, date);
    put<quint32>(record, 24, flags);
    return record;
}

// An ELF image whose third section, named sectionName, holds content.
inline QByteArray elfImage(const QByteArray& content, const QByteArray& sectionName = ".tv.version")
{
    constexpr int headerSize = 64;
    constexpr int sectionHeaderSize = 64;
    constexpr int sections = 3;
    const QByteArray names = QByteArray("\0.shstrtab\0", 11) + sectionName + '\0';
    const int namesOffset = headerSize + sections * sectionHeaderSize;
    const int contentOffset = namesOffset + int(names.size());

    QByteArray image(contentOffset, '\0');
    image.replace(0, 6,
        QByteArray("\x7F"
                   "ELF\x02\x01",
            6));
    image[6] = 1; // ELF version
    put<quint16>(image, 0x10, 3); // shared object
    put<quint16>(image, 0x12, 62); // x86-64
    put<quint64>(image, 0x28, headerSize);
    put<quint16>(image, 0x34, headerSize);
    put<quint16>(image, 0x3A, sectionHeaderSize);
    put<quint16>(image, 0x3C, sections);
    put<quint16>(image, 0x3E, 1);
    auto section = [&image](int index, quint32 name, quint32 type, quint64 offset, quint64 size) {
        const int at = headerSize + index * sectionHeaderSize;
        put<quint32>(image, at, name);
        put<quint32>(image, at + 4, type);
        put<quint64>(image, at + 0x18, offset);
        put<quint64>(image, at + 0x20, size);
    };
    section(1, 1, 3 /*string table*/, namesOffset, quint64(names.size()));
    section(2, 11, 1 /*program bits*/, contentOffset, quint64(content.size()));
    image.replace(namesOffset, names.size(), names);
    return image + content;
}

} // namespace VersionFixture
