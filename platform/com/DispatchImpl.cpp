/*
 * Does the type-driven work of a late-bound call. prepare picks the member description and turns
 * the caller's arguments into values in declared order. While a handler runs, DispArgs reads those
 * values and writes out arguments back, then finish converts what the handler returned. Failures
 * found by prepare come back as plain statuses, while those raised in a handler, in DispArgs or in
 * finish are caught by DispatchTable::invoke and described by fail.
 */
#include "platform/com/DispatchImpl.h"

#include <QtDebug>

const OleVariant& DispArgs::operator[](std::size_t index) const
{
    if (index >= m_values.size()) {
        OleCheck(DISP_E_PARAMNOTFOUND);
    }
    return m_values[index].deref();
}

OleVariant DispArgs::value(std::size_t index, const OleVariant& def) const
{
    return has(index) ? (*this)[index] : def;
}

// A property with an index gets its index arguments first, so for the values (3, "x") this returns
// element 1, the "x".
const OleVariant& DispArgs::putValue() const
{
    if (m_values.empty()) {
        OleCheck(DISP_E_PARAMNOTFOUND);
    }
    return (*this)[m_values.size() - 1];
}

void DispArgs::setOut(std::size_t index, const OleVariant& value)
{
    // prepare keeps a caller's reference just for parameters declared out. Demanding one here
    // makes a write to an in parameter raise instead of vanishing into the handler's own copy.
    // Indexing params below is in range because prepare rejects more arguments than the member
    // declares.
    if (index >= m_values.size() || !m_values[index].isByRef()) {
        OleCheck(DISP_E_PARAMNOTFOUND);
    }
    const TypeDesc& type = m_function.params[index].type;
    OleVariant converted = value;
    if (type.vt != varVariant && type.vt != varEmpty) {
        // Converting into a separate variable means a failed conversion raises before the caller's
        // variable is touched.
        OleCheck(value.changeType(type.vt, converted));
    }
    m_values[index].deref() = converted;
}

namespace {

bool isRootInterface(const QString& name)
{
    return name.compare(QLatin1String("IDispatch"), Qt::CaseInsensitive) == 0
        || name.compare(QLatin1String("IUnknown"), Qt::CaseInsensitive) == 0;
}

HRESULT coerce(const ITypeInfo& info, const TypeDesc& type, const OleVariant& arg, OleVariant* out)
{
    // Neither of these types names a target for conversion, so the value passes as it is, with a
    // reference replaced by what it refers to.
    if (type.vt == varVariant || type.vt == varEmpty) {
        *out = arg.deref();
        return S_OK;
    }
    if (const HRESULT hr = arg.changeType(type.vt, *out); FAILED(hr)) {
        return hr;
    }
    // An argument typed as an interface of the library must answer it.
    if (!type.name.isEmpty() && !isRootInterface(type.name) && (type.vt == varDispatch || type.vt == varUnknown)) {
        // A null object skips the check and is accepted for any interface type.
        if (ComPtr<IUnknown> object = out->toUnknown()) {
            ComPtr<ITypeInfo> argumentType = info.typeLib()->findType(type.name);
            ComPtr<IUnknown> answered;
            // A type name the library cannot resolve counts as a mismatch too. The queried pointer
            // is needed just for the test and is released at the end of the block.
            if (!argumentType || FAILED(object->QueryInterface(argumentType->guid(), answered.putVoid()))) {
                return DISP_E_TYPEMISMATCH;
            }
        }
    }
    return S_OK;
}

} // namespace

HRESULT DispatchDetail::prepare(const ITypeInfo& info, std::int32_t dispId, std::uint16_t flags, DispParams& params,
    const FuncDesc** function, std::vector<OleVariant>* values, std::uint32_t* argErr)
{
    const FuncDesc* found = nullptr;
    // The put flags are tested first, and each kind of put falls back to the other. With method
    // and get both set, a method wins over a property get. invoke looks up the handler by the kind
    // found here, not the one asked for, so a putref call can reach a handler bound with dispPut.
    if (flags & DISPATCH_PROPERTYPUTREF) {
        found = info.findFunction(dispId, InvokeKind::PropertyPutRef);
        if (!found) {
            found = info.findFunction(dispId, InvokeKind::PropertyPut);
        }
    } else if (flags & DISPATCH_PROPERTYPUT) {
        found = info.findFunction(dispId, InvokeKind::PropertyPut);
        if (!found) {
            found = info.findFunction(dispId, InvokeKind::PropertyPutRef);
        }
    } else {
        if (flags & DISPATCH_METHOD) {
            found = info.findFunction(dispId, InvokeKind::Method);
        }
        if (!found && (flags & DISPATCH_PROPERTYGET)) {
            found = info.findFunction(dispId, InvokeKind::PropertyGet);
        }
    }
    if (!found) {
        return DISP_E_MEMBERNOTFOUND;
    }
    const std::size_t count = params.args.size();
    // With two required parameters out of three declared, 2 or 3 arguments pass and 1 or 4 fail.
    // Arguments left out add no placeholder, which is how DispArgs::has can tell they are missing.
    if (count < std::size_t(found->requiredParamCount()) || count > found->params.size()) {
        return DISP_E_BADPARAMCOUNT;
    }
    values->clear();
    values->reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const ParamDesc& param = found->params[i];
        OleVariant& arg = params.args[i];
        HRESULT hr = S_OK;
        if (param.out) {
            // The member writes through it into the caller's variable.
            if (arg.isByRef()) {
                // The reference itself is kept, uncoerced, so that setOut reaches the caller's
                // variable; conversion to the declared type waits until then.
                values->push_back(arg);
            } else {
                hr = DISP_E_TYPEMISMATCH;
            }
        } else {
            OleVariant value;
            hr = coerce(info, param.type, arg, &value);
            values->push_back(std::move(value));
        }
        if (FAILED(hr)) {
            // Set just for an argument of the wrong type; an unknown member or a bad count leaves
            // it untouched.
            if (argErr) {
                *argErr = std::uint32_t(i);
            }
            return hr;
        }
    }
    *function = found;
    return S_OK;
}

void DispatchDetail::finish(const FuncDesc& function, OleVariant value, OleVariant* result)
{
    // A put has no result, so whatever its handler returned is dropped.
    if (!result || function.kind == InvokeKind::PropertyPut || function.kind == InvokeKind::PropertyPutRef) {
        return;
    }
    const TypeDesc& type = function.result;
    if (!type.isVoid() && type.vt != varVariant && type.vt != varEmpty && !value.isEmpty()) {
        OleVariant converted;
        // A value that cannot be converted is not an error: it is still intact and goes out below
        // with its own type.
        if (SUCCEEDED(value.changeType(type.vt, converted))) {
            *result = std::move(converted);
            return;
        }
    }
    *result = std::move(value);
}

HRESULT DispatchDetail::fail(const IID& iid, const QString& source, ExcepInfo* excepInfo) noexcept
{
    ErrorInfoData data = currentExceptionInfo(iid, source);
    // Filled before data.code is overwritten, so scode keeps the original status, such as
    // E_OUTOFMEMORY, while the error information carries DISP_E_EXCEPTION like the returned
    // status.
    if (excepInfo) {
        *excepInfo = ExcepInfo();
        excepInfo->source = data.source;
        excepInfo->description = data.description;
        excepInfo->scode = data.code;
    }
    // OleCheck on the status of Invoke finds the same description.
    data.code = DISP_E_EXCEPTION;
    setErrorInfo(data);
    return DISP_E_EXCEPTION;
}

// A stray binding is reported rather than raised, so the table is still built from the remaining
// ones.
void DispatchDetail::warnStrayBinding(const ITypeInfo& info, std::int32_t dispId, InvokeKind kind)
{
    qWarning().noquote() << QStringLiteral("Dispatch binding %1 (kind %2) is not a member of %3; ignored")
                                .arg(dispId)
                                .arg(int(kind))
                                .arg(info.name());
}

ComPtr<ITypeInfo> DispatchDetail::interfaceInfo(const ComPtr<ITypeLib>& lib, const IID& iid)
{
    ComPtr<ITypeInfo> info;
    // The order matters: info may be used only once the lookup has succeeded. A type that is found
    // but has no interface description is refused as well, since the tables assert that there is
    // one.
    if (!lib || FAILED(lib->GetTypeInfoOfGuid(iid, info.put())) || !info->interfaceDesc()) {
        throw ETypeLibError(QStringLiteral("Интерфейс %1 не описан в библиотеке типов").arg(iid.toString()));
    }
    return info;
}
