#pragma once

// What the multipoint and multipart units share to record their edits: a
// slice of a row that may be absent, a record's weight in the journal, and
// the object record a setter takes back on replay.

#include "sx/base/Undos.h"

#include <QList>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace ShapeUndo {

// The rows of kinds that lack them stay empty.
template<class T> QList<T> slice(const QList<T>& values, int at, int count)
{
    return values.isEmpty() ? QList<T>() : values.mid(at, count);
}

// What a record adds to the journal's weight: its bytes divided by 4.
template<class... Lists> int weightOf(const Lists&... lists)
{
    const qint64 bytes = (qint64(lists.size() * sizeof(typename Lists::value_type)) + ... + 64);
    return int(std::min<qint64>(bytes / 4, std::numeric_limits<int>::max()));
}

// An object record of the journal whose setter takes it back: the journal
// frees it when it drops the item unreplayed, the setter after its replay.
template<class Record, class Apply>
void addRecord(TUndoJournal* journal, std::unique_ptr<Record> record, int weight, Apply apply)
{
    if (!UndoIsRecording(journal)) {
        return;
    }
    Record* raw = record.get();
    TUndoItem* item = UndoAddObjectItem(journal, raw, weight, false, nullptr, QString(), [apply](void* held) {
        std::unique_ptr<Record> owner(static_cast<Record*>(held));
        apply(*owner);
    });
    if (item) {
        item->DisposeMethod = [](void* data, int) {
            Record* held = nullptr;
            std::memcpy(&held, data, sizeof(held));
            delete held;
        };
        record.release();
    }
}

} // namespace ShapeUndo
