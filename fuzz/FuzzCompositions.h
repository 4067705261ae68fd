#pragma once

// What the fuzz targets of composition documents share: the application
// object compositions need, the input read into a composition (the first
// byte picks the container, its value modulo 3: 0 a compound file, 1 the XML
// form, 2 a SQLite database holding a database depot; the rest is the
// container's bytes), and the second write of what was read.

#include "sx/compositions/CompositionDocs.h"
#include "sx/compositions/Compositions.h"

#include <QBuffer>
#include <QGuiApplication>

#include <cstddef>
#include <cstdint>

// Made on the first input, kept for the process.
inline void EnsureFuzzApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
}

// False for an empty input or one the library refused with its own exceptions.
inline bool LoadFuzzComposition(TComposition& composition, const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return false;
    }
    const auto container = TCompositionContainer(data[0] % 3);
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    try {
        LoadCompositionFromBytes(composition, bytes, container, QStringLiteral("Fuzz"));
    } catch (const Exception&) {
        return false;
    }
    return true;
}

// What was read is a composition like any other: it writes itself again.
inline void SaveFuzzComposition(TComposition& composition)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    composition.SaveToStream(buffer);
}
