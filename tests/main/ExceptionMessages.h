#pragma once

// The message of the library error a call raises, or an empty text when it
// raises none: how tests check the Russian texts users see.

#include "platform/core/Exception.h"

#include <QString>

#include <functional>

inline QString messageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Exception& e) {
        return e.message();
    }
    return QString();
}
