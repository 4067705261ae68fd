#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// The root of every failure the system raises. Each unit derives its own
// classes from it (EPipeNetError, EPropertyStream, ...), carrying the message
// the user is shown.
class Exception : public std::exception {
public:
    explicit Exception(QString message);
    ~Exception() override;

    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override;

private:
    QString m_message;
    QByteArray m_utf8;
};

// Declares an exception class that derives from Base and takes only a message.
#define TV_DECLARE_EXCEPTION(Name, Base)                                                                             \
    class Name : public Base {                                                                                     \
    public:                                                                                                        \
        using Base::Base;                                                                                          \
    }
