#pragma once

// Bytes for the tests of writers: a pattern in which a piece out of place
// shows, and what a file holds.

#include <QString>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>

inline std::string patternBytes(std::size_t size, std::size_t salt)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = char((i * 131 + salt * 7 + (i >> 12)) & 0xFF);
    }
    return bytes;
}

inline std::string fileBytes(const QString& fileName)
{
    std::ifstream in(fileName.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
