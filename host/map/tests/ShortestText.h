#pragma once

// The text std::to_chars gives a double, or null for what JSON cannot hold:
// what the map file's writer must write for each number.

#include <charconv>
#include <cmath>
#include <string>

inline std::string shortestText(double value)
{
    if (!std::isfinite(value)) {
        return "null";
    }
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}
