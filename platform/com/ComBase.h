#pragma once

// The foundations of the COM layer: status codes, interface identifiers,
// IUnknown and the reference-counting smart pointer. Every interface of the
// system, the host's and the plug-in's alike, derives from IUnknown.

#include "platform/core/Exception.h"

#include <QUuid>

#include <cstdint>
#include <utility>

using HRESULT = std::int32_t;
using GUID = QUuid;
using IID = QUuid;
using CLSID = QUuid;

constexpr HRESULT hresult(std::uint32_t code)
{
    return static_cast<HRESULT>(code);
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = hresult(0x80004001);
constexpr HRESULT E_NOINTERFACE = hresult(0x80004002);
constexpr HRESULT E_POINTER = hresult(0x80004003);
constexpr HRESULT E_ABORT = hresult(0x80004004);
constexpr HRESULT E_FAIL = hresult(0x80004005);
constexpr HRESULT E_UNEXPECTED = hresult(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = hresult(0x80070005);
constexpr HRESULT E_HANDLE = hresult(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = hresult(0x8007000E);
constexpr HRESULT E_INVALIDARG = hresult(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = hresult(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hresult(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = hresult(0x80040154);
constexpr HRESULT CO_E_CLASSSTRING = hresult(0x800401F3);
constexpr HRESULT CO_E_DLLNOTFOUND = hresult(0x8004018A);
constexpr HRESULT CO_E_ERRORINDLL = hresult(0x800401F9);
constexpr HRESULT CO_E_OBJNOTCONNECTED = hresult(0x800401FD);
constexpr HRESULT SELFREG_E_CLASS = hresult(0x80040201);
constexpr HRESULT SELFREG_E_TYPELIB = hresult(0x80040200);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = hresult(0x8002802B);
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = hresult(0x8002801D);
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = hresult(0x80029C4A);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = hresult(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = hresult(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = hresult(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = hresult(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = hresult(0x80020006);
constexpr HRESULT DISP_E_NONAMEDARGS = hresult(0x80020007);
constexpr HRESULT DISP_E_BADVARTYPE = hresult(0x80020008);
constexpr HRESULT DISP_E_EXCEPTION = hresult(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = hresult(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = hresult(0x8002000B);
constexpr HRESULT DISP_E_BADPARAMCOUNT = hresult(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = hresult(0x8002000F);
constexpr HRESULT CONNECT_E_NOCONNECTION = hresult(0x80040200);
constexpr HRESULT CONNECT_E_ADVISELIMIT = hresult(0x80040201);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = hresult(0x80040202);

constexpr bool SUCCEEDED(HRESULT hr)
{
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr)
{
    return hr < 0;
}

// Declares the interface identifier of an interface class: Interface::iid().
#define TV_INTERFACE_IID(text)                                                                                         \
    static const QUuid& iid()                                                                                          \
    {                                                                                                                  \
        static const QUuid id(QStringLiteral(text));                                                                   \
        return id;                                                                                                     \
    }

struct IUnknown
{
    TV_INTERFACE_IID("{00000000-0000-0000-C000-000000000046}")

    virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

// A counted reference to an interface. Copies add a reference, destruction
// releases it; attach() adopts a reference the caller already owns.
template<class T> class ComPtr
{
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) { }
    ComPtr(T* p)
        : m_p(p)
    {
        if (m_p) {
            m_p->AddRef();
        }
    }
    ComPtr(const ComPtr& other)
        : ComPtr(other.m_p)
    {
    }
    ComPtr(ComPtr&& other) noexcept
        : m_p(std::exchange(other.m_p, nullptr))
    {
    }
    template<class U>
    ComPtr(const ComPtr<U>& other)
        : ComPtr(static_cast<T*>(other.get()))
    {
    }
    ~ComPtr() { reset(); }

    ComPtr& operator=(const ComPtr& other)
    {
        ComPtr(other).swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        ComPtr(std::move(other)).swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t)
    {
        reset();
        return *this;
    }

    static ComPtr attach(T* p)
    {
        ComPtr result;
        result.m_p = p;
        return result;
    }
    T* detach() { return std::exchange(m_p, nullptr); }

    void reset()
    {
        if (T* p = std::exchange(m_p, nullptr)) {
            p->Release();
        }
    }
    void swap(ComPtr& other) noexcept { std::swap(m_p, other.m_p); }

    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    // Releases the held reference and hands out the slot for an out-parameter.
    T** put()
    {
        reset();
        return &m_p;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }

    // Asks the held object for another interface; empty when it has none.
    template<class U> ComPtr<U> query() const
    {
        ComPtr<U> result;
        if (m_p) {
            m_p->QueryInterface(U::iid(), result.putVoid());
        }
        return result;
    }

    bool operator==(const ComPtr& other) const { return m_p == other.m_p; }
    bool operator==(std::nullptr_t) const { return m_p == nullptr; }

private:
    T* m_p = nullptr;
};

template<class U, class T> ComPtr<U> queryInterface(T* object)
{
    ComPtr<U> result;
    if (object) {
        object->QueryInterface(U::iid(), result.putVoid());
    }
    return result;
}

// A failed status turned into an exception; carries the status and the
// description of the error information, when there was one.
class EOleSysError : public Exception
{
public:
    EOleSysError(QString message, HRESULT code)
        : Exception(std::move(message))
        , m_code(code)
    {
    }
    HRESULT errorCode() const { return m_code; }

private:
    HRESULT m_code;
};

// A failure of the automation layer itself that has no status of its own
// ("Фабрика объектов для класса %s отсутствует").
TV_DECLARE_EXCEPTION(EOleError, Exception);

// A dispatch member that failed with an exception: its status and the source
// of the exception information.
class EOleException : public EOleSysError
{
public:
    EOleException(QString message, HRESULT code, QString source)
        : EOleSysError(std::move(message), code)
        , m_source(std::move(source))
    {
    }
    const QString& source() const { return m_source; }

private:
    QString m_source;
};

// The text the system gives a status with no error information: a short
// description for the statuses of this layer, "Ошибка OLE XXXXXXXX" otherwise.
QString hresultMessage(HRESULT hr);

// Raises EOleSysError for a failed status; returns the status otherwise. The
// message is the description of the thread's error information when a failed
// call left one for this status (the information is taken), hresultMessage otherwise.
HRESULT OleCheck(HRESULT hr);
