/*
 * Keeps the message in UTF-8 too, so what() returns a pointer valid while the exception lives.
 */
#include "platform/core/Exception.h"

Exception::Exception(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
{
}

Exception::~Exception() = default;

const char* Exception::what() const noexcept
{
    return m_utf8.constData();
}
