#pragma once

// Texts handed to stores that outlive the module (the registry, the class
// registry): a string literal's characters stay in the module and go when it
// unloads, while such a store keeps the string it was given. These texts are
// therefore built as copies of their own.

#include <QString>

inline QString persistentText(const char16_t* text)
{
    return QString::fromUtf16(text);
}
