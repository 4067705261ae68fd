/*
 * Keeps one error information object per thread and fills it from exceptions. currentExceptionInfo
 * sorts the exception in flight into plain data, setErrorInfo wraps that in an object and stores
 * it, and GetErrorInfo or takeErrorInfo moves it out, leaving the slot empty. The information from
 * one failure can therefore be taken once, and just on the thread where it was set.
 */
#include "platform/com/ErrorInfo.h"

#include "platform/com/ComObj.h"

namespace {

class TErrorInfo : public TComObject<IErrorInfo>
{
public:
    // Error information lives in this library, whose code never unloads, so it
    // does not keep a server module loaded. Its texts may come from a module
    // that does unload: keep copies of our own, not borrowed literals.
    explicit TErrorInfo(ErrorInfoData data)
        : TComObject(Uncounted {})
        , m_data(std::move(data))
    {
        m_data.source.detach();
        m_data.description.detach();
        m_data.helpFile.detach();
    }

    HRESULT GetGUID(GUID* guid) override { return answer(guid, m_data.guid); }
    HRESULT GetSource(QString* source) override { return answer(source, m_data.source); }
    HRESULT GetDescription(QString* description) override { return answer(description, m_data.description); }
    HRESULT GetHelpFile(QString* helpFile) override { return answer(helpFile, m_data.helpFile); }
    HRESULT GetHelpContext(std::uint32_t* helpContext) override { return answer(helpContext, m_data.helpContext); }
    HRESULT GetErrorCode(HRESULT* code) override { return answer(code, m_data.code); }

private:
    // Shared by the getters: a null slot gives E_POINTER, otherwise the caller receives a copy and
    // the object stays unchanged.
    template<class T> static HRESULT answer(T* slot, const T& value)
    {
        if (!slot) {
            return E_POINTER;
        }
        *slot = value;
        return S_OK;
    }

    ErrorInfoData m_data;
};

thread_local ComPtr<IErrorInfo> t_errorInfo;

} // namespace

ComPtr<IErrorInfo> createErrorInfo(const ErrorInfoData& data)
{
    return makeComObject<TErrorInfo>(data);
}

HRESULT SetErrorInfo(std::uint32_t reserved, IErrorInfo* info)
{
    if (reserved != 0) {
        return E_INVALIDARG;
    }
    t_errorInfo = info;
    return S_OK;
}

HRESULT GetErrorInfo(std::uint32_t reserved, IErrorInfo** info)
{
    if (!info) {
        return E_POINTER;
    }
    *info = nullptr;
    // The output is already null here, so a caller that ignores this failure does not read a stale
    // pointer.
    if (reserved != 0) {
        return E_INVALIDARG;
    }
    *info = t_errorInfo.detach();
    // detach passed the slot's reference to the caller, who must release it. A second call in a
    // row gives S_FALSE.
    return *info ? S_OK : S_FALSE;
}

void setErrorInfo(const ErrorInfoData& data)
{
    // The object is made before the slot changes, so if creating it throws, the previous
    // information stays.
    t_errorInfo = createErrorInfo(data);
}

ComPtr<IErrorInfo> takeErrorInfo()
{
    // The reference moves from the slot to the result without being counted again.
    return ComPtr<IErrorInfo>::attach(t_errorInfo.detach());
}

void clearErrorInfo()
{
    t_errorInfo = nullptr;
}

ErrorInfoData currentExceptionInfo(const IID& iid, const QString& source) noexcept
{
    ErrorInfoData data;
    data.guid = iid;
    data.source = source;
    data.code = E_FAIL;
    try {
        // Rethrows the exception being handled so the clauses below can sort it by type. With none
        // being handled, this ends the program.
        throw;
    } catch (const EOleSysError& e) {
        data.description = e.message();
        // An error raised with a success code, such as S_FALSE, keeps its message but is reported
        // as E_FAIL, so the result is a failure status in every case.
        if (FAILED(e.errorCode())) {
            data.code = e.errorCode();
        }
    } catch (const Exception& e) {
        data.description = e.message();
    } catch (const std::bad_alloc&) {
        // This clause must precede std::exception, the base of bad_alloc, or the status would be
        // E_FAIL.
        data.code = E_OUTOFMEMORY;
        data.description = hresultMessage(E_OUTOFMEMORY);
    } catch (const std::exception& e) {
        data.description = QString::fromUtf8(e.what());
    } catch (...) {
        // Reached by thrown values outside these class families, such as an int, which carry no
        // message to pass on.
        data.code = E_UNEXPECTED;
        data.description = hresultMessage(E_UNEXPECTED);
    }
    return data;
}

HRESULT handleSafeCallException(const IID& iid, const QString& source) noexcept
{
    const ErrorInfoData data = currentExceptionInfo(iid, source);
    try {
        // Creating the object can itself throw, and letting that leave a noexcept function would
        // end the program.
        setErrorInfo(data);
    } catch (...) {
        // Without memory for the information the status still tells the caller.
    }
    // The same code is stored in the error information, so the caller can match the two.
    return data.code;
}
