#pragma once

// The rows and commands of a shape's property page as the tests find them:
// a row by its ids (kind, part, point), a command of a row's menus by caption.

#include "sx/editors/PrpTrees.h"
#include "sx/figures/ShapesProps.h"

#include <QString>

inline TProperty* findShapesRow(const TProperties& rows, int kind, int part = 0, int point = 0)
{
    struct Key
    {
        int kind, part, point;
    } key {kind, part, point};
    return rows.FindProperty(
        [](TProperty* row, void* data) {
            const Key& k = *static_cast<Key*>(data);
            return row->Id1() == k.kind && row->Id2() == k.part && row->Id3() == k.point;
        },
        &key, true);
}

inline TPropertyVerb* verbOf(TProperty* row, const QString& caption)
{
    for (int a = 0; row && a < row->GetActionCount(); ++a) {
        if (auto* menu = dynamic_cast<TPropertyMenu*>(row->GetAction(a))) {
            for (int v = 0; v < menu->GetVerbCount(); ++v) {
                if (menu->GetVerb(v)->Caption == caption) {
                    return menu->GetVerb(v);
                }
            }
        }
    }
    return nullptr;
}

// A command that runs a procedure; null for none or another kind of verb.
inline TPropertyVerbProc* commandOf(TProperty* row, const QString& caption)
{
    return dynamic_cast<TPropertyVerbProc*>(verbOf(row, caption));
}
