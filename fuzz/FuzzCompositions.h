#pragma once

// What the fuzz targets of composition documents share: the set-up made once
// before the first input (the application object compositions need, the
// property-stream formats), the input read into a composition (the first
// byte picks the container, its value modulo 3: 0 a compound file, 1 the XML
// form, 2 a SQLite database holding a database depot; the rest is the
// container's bytes), and the second write of what was read.

#include "sx/base/PrpStrmsBin.h"
#include "sx/base/PrpStrmsOld.h"
#include "sx/base/PrpStrmsXML.h"
#include "sx/compositions/CompositionDocs.h"
#include "sx/compositions/Compositions.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

// Once for the process, from LLVMFuzzerInitialize.
inline void InitializeFuzzCompositions(int* argc, char*** argv)
{
    static QGuiApplication app(*argc, *argv);
    InitializePrpStrmsOld();
    InitializePrpStrmsBin();
    InitializePrpStrmsXML();
}

// The database depot's file, in a folder made once: a folder made and removed
// for every input cost more than most reads.
inline const QString& FuzzDepotFile()
{
    static QTemporaryDir folder;
    static const QString file = folder.filePath(QStringLiteral("depot.sqlite"));
    return file;
}

// False for an empty input or one the library refused with its own exceptions.
inline bool LoadFuzzComposition(TComposition& composition, const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return false;
    }
    const auto container = TCompositionContainer(data[0] % 3);
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    try {
        if (container != ccDatabaseDepot) {
            LoadCompositionFromBytes(composition, bytes, container);
            return true;
        }
        QFile file(FuzzDepotFile());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
            return false;
        }
        file.close();
        LoadCompositionDocument(composition, QStringLiteral(":Fuzz:") + FuzzDepotFile());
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
