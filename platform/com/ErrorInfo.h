#pragma once

// Error information: what a failed COM call tells besides its status. Each
// thread holds at most one error information object; a server sets it just
// before returning a failure and the caller takes it (OleCheck does).
//
// safeCall is the boundary every interface member of our objects passes
// through: it runs the member's body and turns an exception into a failed
// status with error information carrying the exception's message.

#include "platform/com/ComBase.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <type_traits>
#include <utility>

struct IErrorInfo : IUnknown
{
    TV_INTERFACE_IID("{1CF2B120-547D-101B-8E65-08002B2BC719}")

    // The interface that defined the error; null when none did.
    virtual HRESULT GetGUID(GUID* guid) = 0;
    // The class or application that raised the error (a ProgID, as a rule).
    virtual HRESULT GetSource(QString* source) = 0;
    virtual HRESULT GetDescription(QString* description) = 0;
    virtual HRESULT GetHelpFile(QString* helpFile) = 0;
    virtual HRESULT GetHelpContext(std::uint32_t* helpContext) = 0;
    // The status the failed call returned; S_OK when the setter did not say.
    // Lets a caller tell information left by this failure from a stale one.
    virtual HRESULT GetErrorCode(HRESULT* code) = 0;
};

// Answered by an object whose members set error information on failure.
struct ISupportErrorInfo : IUnknown
{
    TV_INTERFACE_IID("{DF0B3D60-548F-101B-8E65-08002B2BC719}")

    // S_OK when the members of iid set error information, S_FALSE otherwise.
    virtual HRESULT InterfaceSupportsErrorInfo(const IID& iid) = 0;
};

struct ErrorInfoData
{
    GUID guid;
    QString source;
    QString description;
    QString helpFile;
    std::uint32_t helpContext = 0;
    HRESULT code = S_OK;
};

ComPtr<IErrorInfo> createErrorInfo(const ErrorInfoData& data);

// Replaces the calling thread's error information; null clears it. reserved must be 0.
HRESULT SetErrorInfo(std::uint32_t reserved, IErrorInfo* info);
// Hands out the calling thread's error information and clears it: S_OK with
// the object, S_FALSE with null when there is none.
HRESULT GetErrorInfo(std::uint32_t reserved, IErrorInfo** info);

// Convenience forms of the two above.
void setErrorInfo(const ErrorInfoData& data);
ComPtr<IErrorInfo> takeErrorInfo();
void clearErrorInfo();

// Describes the exception being handled: its message, and its status when it
// is an EOleSysError (E_FAIL for any other exception). Call it only inside a
// catch block.
ErrorInfoData currentExceptionInfo(const IID& iid, const QString& source) noexcept;

// Turns the exception being handled into a failed status and sets error
// information for it: an EOleSysError keeps its status, any other exception
// becomes E_FAIL; the description is the exception's message. Call it only
// inside a catch block.
HRESULT handleSafeCallException(const IID& iid, const QString& source) noexcept;

// Runs body at a COM boundary: clears the thread's error information, returns
// the body's status (or S_OK when it returns nothing) and turns any exception
// into a failed status with error information (handleSafeCallException).
template<class Body> HRESULT safeCall(const IID& iid, const QString& source, Body&& body) noexcept;

// The text of an error's source given as a text, or as a function that
// makes it: a boundary that fails seldom need not make its source's name at
// every call. A source that cannot be made is told as none.
inline QString errorSourceText(const QString& source) noexcept
{
    return source;
}
template<class Source>
requires std::is_invocable_r_v<QString, const Source&> QString errorSourceText(const Source& source)
noexcept
{
    try {
        return source();
    } catch (...) {
        return QString();
    }
}

// The same with the source made only when the body fails.
template<class Source, class Body>
requires std::is_invocable_r_v<QString, const Source&> HRESULT safeCall(
    const IID& iid, const Source& source, Body&& body)
noexcept
{
    clearErrorInfo();
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Body>>) {
            body();
            return S_OK;
        } else {
            return body();
        }
    } catch (...) {
        return handleSafeCallException(iid, errorSourceText(source));
    }
}

template<class Body> HRESULT safeCall(const IID& iid, const QString& source, Body&& body) noexcept
{
    return safeCall(
        iid, [&source] { return source; }, std::forward<Body>(body));
}
