// The older binary records of linked databases, their items and parameter
// lists, and the other readers of stored or typed bytes of the databases
// library (bookmarks, filter texts, connection strings, SQL parameters). Each
// must read or refuse with the library's exception, allocating no more than
// the bytes allow; no reader connects anywhere.
//
// The first byte chooses the reader; the rest is its input.

#include "sx/databases/ADODbs.h"
#include "sx/databases/AutoComp.h"
#include "sx/databases/DbKinds.h"
#include "sx/databases/LinkedParams.h"
#include "sx/databases/SqlDataSets.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

namespace {

void readRecord(const QByteArray& bytes, const std::function<void(QIODevice&)>& read)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    try {
        read(buffer);
    } catch (const Exception&) {
        // Refused: what the reader must do with bad bytes.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    const std::uint8_t choice = data[0];
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QList<const TLinkedDatabaseClass*> databases = DatabaseKinds();
    const int databaseKinds = int(databases.size());
    // Databases, then each dataset kind under a database that offers it, then the rest.
    if (choice < databaseKinds) {
        auto database = CreateLinkedDatabase(*databases[choice]);
        readRecord(bytes, [&](QIODevice& stream) { database->LoadFromStream(stream); });
        return 0;
    }
    int index = databaseKinds;
    for (const TLinkedDatabaseClass* databaseClass : databases) {
        for (const TLinkedItemClass* itemClass : GetDatasetKinds(*databaseClass)) {
            if (choice == index++) {
                auto database = CreateLinkedDatabase(*databaseClass);
                TLinkedDatabaseItem* item = database->RootFolder()->AddItem(*itemClass);
                readRecord(bytes, [&](QIODevice& stream) { item->LoadFromStream(stream); });
                return 0;
            }
        }
    }
    const QString text = QString::fromUtf8(bytes);
    switch (choice - index) {
    case 0: {
        auto database = CreateLinkedDatabase(*databases.front());
        readRecord(bytes, [&](QIODevice& stream) { database->RootFolder()->LoadFromStream(stream); });
        break;
    }
    case 1:
    case 2: {
        TLinkedParams params(/*hideDirection=*/false, choice - index == 1 ? lpkBDE : lpkADO);
        readRecord(bytes, [&](QIODevice& stream) { params.LoadFromStream(stream); });
        break;
    }
    case 3:
        try {
            std::int64_t position = 0;
            QList<QVariant> key;
            ReadBookmark(bytes, position, key);
            KeyBookmark(key);
        } catch (const Exception&) {
        }
        // The same bytes as a script hands them back: hexadecimal text.
        try {
            std::int64_t position = 0;
            QList<QVariant> key;
            ReadBookmark(BookmarkOfText(text), position, key);
        } catch (const Exception&) {
        }
        break;
    case 4:
        try {
            ParseFilter(text);
        } catch (const Exception&) {
        }
        break;
    case 5: {
        const QList<TConnectionStringPart> parts = ConnectionStringParts(text);
        if (!parts.isEmpty()) {
            ReplaceConnectionStringPart(text, int(parts.size()) - 1, parts.back().name, parts.back().value);
        }
        break;
    }
    case 6: {
        QStringList names;
        ParseSqlParams(text, names);
        SplitAtSemicolons(text);
        break;
    }
    default:
        break;
    }
    return 0;
}
