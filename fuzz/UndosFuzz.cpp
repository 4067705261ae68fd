// The undo journal replaying items of every kind with arbitrary data: a short
// or malformed item is refused with an exception, never read beyond its data.

#include "sx/base/Undos.h"

#include <QIODevice>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// A setter of the signature the kind replays with, doing nothing.
TUndoMethod setterFor(std::uint8_t kind)
{
    const int indexes = kind >= ukRecord16 && kind < ukIntfCallback ? (kind - ukRecord16) % 3 : 0;
    const auto pick = [&](auto plain, auto one, auto two) -> TUndoMethod {
        if (indexes == 0) {
            return plain;
        }
        return indexes == 1 ? TUndoMethod(one) : TUndoMethod(two);
    };
    using I = std::int32_t;
    switch (kind) {
    case ukBuffer:
        return std::function<void(const void*, int)>([](const void*, int) {});
    case ukStreamContent:
        return std::function<void(QIODevice*)>([](QIODevice* stream) { stream->readAll(); });
    case ukTempFile:
        return std::function<void(const QString&)>([](const QString&) {});
    default:
        break;
    }
    if (kind >= ukString && kind < ukString + 3) {
        return pick(std::function<void(const QString&)>([](const QString&) {}),
            std::function<void(I, const QString&)>([](I, const QString&) {}),
            std::function<void(I, I, const QString&)>([](I, I, const QString&) {}));
    }
    if (kind >= ukDouble && kind < ukDouble + 3) {
        return pick(std::function<void(double)>([](double) {}), std::function<void(I, double)>([](I, double) {}),
            std::function<void(I, I, double)>([](I, I, double) {}));
    }
    if (kind >= ukModelPoint && kind < ukModelPoint + 3) {
        return pick(std::function<void(const TModelPoint&)>([](const TModelPoint&) {}),
            std::function<void(I, const TModelPoint&)>([](I, const TModelPoint&) {}),
            std::function<void(I, I, const TModelPoint&)>([](I, I, const TModelPoint&) {}));
    }
    if (kind >= ukRecord48 && kind < ukRecord48 + 3) {
        return pick(std::function<void(const TUndoRecord48&)>([](const TUndoRecord48&) {}),
            std::function<void(I, const TUndoRecord48&)>([](I, const TUndoRecord48&) {}),
            std::function<void(I, I, const TUndoRecord48&)>([](I, I, const TUndoRecord48&) {}));
    }
    return std::function<void(I)>([](I) {});
}

// Kinds whose data holds pointers are left out: their data comes from the adders, never from bytes.
bool holdsPointers(std::uint8_t kind)
{
    return kind == ukStream || (kind >= ukObject && kind < ukRecord16) || kind == ukIntfInterface;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TUndoJournal journal;
    std::size_t at = 0;
    UndoStart(&journal, QStringLiteral("fuzz"));
    while (at + 2 <= size) {
        const std::uint8_t kind = data[at];
        const int length = std::min<int>(data[at + 1], int(size - at - 2));
        at += 2;
        if (!holdsPointers(kind) && kind != ukTempFile && (kind < ukIntfCallback || kind > ukIntfString)) {
            UndoAddItem(&journal, data + at, length, 0, {}, QString(), QString(), {}, setterFor(kind), kind);
        }
        at += std::size_t(length);
    }
    try {
        UndoFinishBlock(&journal, TUndoJournal::fmRollBack);
    } catch (const Exception&) {
        // A refused item: what the journal must do with bytes it cannot read.
    }
    if (journal.Depth() != 0 || journal.itemCount() != 0) {
        __builtin_trap();
    }
    return 0;
}
