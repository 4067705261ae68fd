#pragma once

// Automation: variants, dispatch parameters and IDispatch.

#include "platform/com/ComBase.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

struct IDispatch;
struct ITypeInfo;

// Variant type codes as automation knows them.
enum VarType : std::uint16_t {
    varEmpty = 0,
    varNull = 1,
    varSmallint = 2,
    varInteger = 3,
    varSingle = 4,
    varDouble = 5,
    varCurrency = 6,
    varDate = 7,
    varOleStr = 8,
    varDispatch = 9,
    varError = 10,
    varBoolean = 11,
    varVariant = 12,
    varUnknown = 13,
    varShortInt = 16,
    varByte = 17,
    varWord = 18,
    varLongWord = 19,
    varInt64 = 20,
    varArray = 0x2000,
    varByRef = 0x4000,
};

// A tagged automation value. Numbers keep their width, texts are UTF-16,
// interfaces are counted references, arrays are one-dimensional lists of
// variants, and a by-reference variant points at a caller's variant so that
// dispatch calls can return values through arguments.
class OleVariant
{
public:
    OleVariant() = default;
    OleVariant(std::int32_t value);
    OleVariant(std::int16_t value);
    OleVariant(std::uint8_t value);
    OleVariant(std::int64_t value);
    OleVariant(float value);
    OleVariant(double value);
    OleVariant(bool value);
    OleVariant(const QString& value);
    OleVariant(const char* value);
    OleVariant(IDispatch* value);
    OleVariant(std::uint16_t value);
    OleVariant(std::uint32_t value);
    OleVariant(const QList<OleVariant>& items);
    OleVariant(const ComPtr<IDispatch>& value);

    static OleVariant null();
    static OleVariant unknown(IUnknown* value);
    static OleVariant error(HRESULT code);
    static OleVariant date(double value);
    static OleVariant currency(std::int64_t scaledBy10000);
    static OleVariant byRef(OleVariant* target);

    // The type code; a by-reference variant answers its target's type with varByRef set.
    std::uint16_t vt() const;
    bool isEmpty() const { return m_type == varEmpty; }
    bool isNull() const { return m_type == varNull; }
    bool isByRef() const { return m_ref != nullptr; }
    // The variant a by-reference variant points at; the variant itself otherwise.
    OleVariant& deref();
    const OleVariant& deref() const;

    // Converts as automation does (numbers between widths with overflow checks,
    // texts parsed, booleans as -1 and 0). Returns DISP_E_TYPEMISMATCH or
    // DISP_E_OVERFLOW when the value cannot become the type. The rules:
    // - Empty becomes 0, "", False, a zero date or a null interface; Null
    //   becomes only Null (or Empty, or Variant); an error value only an error.
    // - Numbers to narrower numbers are checked against the range; reals round
    //   half to even; True is -1, False 0, any non-zero number True.
    // - Numbers become text in the C locale with up to 15 significant digits
    //   ("0.1", "1E+20"), booleans "True" and "False", dates "dd.MM.yyyy"
    //   with " hh:mm:ss" when the time is not midnight.
    // - Text becomes a number when all of it is one ("12", " -1.5 ", "2,5":
    //   a comma serves as the decimal point), a boolean when it is "True" or
    //   "False" in any case or a number, a date in the form above or ISO 8601.
    // - An object becomes another type through its default member (DISPID_VALUE);
    //   Unknown becomes Dispatch when the object answers IDispatch.
    // - Arrays become only arrays; varVariant is the value itself.
    // A by-reference variant converts its target; the result is never by reference.
    HRESULT changeType(std::uint16_t type, OleVariant& out) const;

    // Converting accessors: raise EOleSysError with the conversion's status.
    std::int32_t toInt() const;
    std::int64_t toInt64() const;
    double toDouble() const;
    bool toBool() const;
    QString toString() const;
    ComPtr<IDispatch> toDispatch() const;
    ComPtr<IUnknown> toUnknown() const;
    QList<OleVariant> toArray() const;
    HRESULT toError() const;

    // Same type and same value (targets of by-reference variants compared).
    bool operator==(const OleVariant& other) const;

private:
    using Storage = std::variant<std::monostate, std::int64_t, double, bool, QString, ComPtr<IUnknown>,
        QList<OleVariant>, HRESULT>;
    std::uint16_t m_type = varEmpty;
    Storage m_value;
    OleVariant* m_ref = nullptr;
};

// Flags of IDispatch::Invoke.
enum DispatchFlags : std::uint16_t {
    DISPATCH_METHOD = 1,
    DISPATCH_PROPERTYGET = 2,
    DISPATCH_PROPERTYPUT = 4,
    DISPATCH_PROPERTYPUTREF = 8,
};

constexpr std::int32_t DISPID_UNKNOWN = -1;
constexpr std::int32_t DISPID_VALUE = 0;
constexpr std::int32_t DISPID_PROPERTYPUT = -3;

// The arguments of a dispatch call, first argument first (not reversed as on
// the wire). A property put carries the new value as the last argument.
struct DispParams
{
    std::vector<OleVariant> args;
};

// What a failing dispatch member reports besides its status.
struct ExcepInfo
{
    std::uint16_t code = 0;
    QString source;
    QString description;
    QString helpFile;
    std::uint32_t helpContext = 0;
    HRESULT scode = S_OK;
};

// The name of a variant type ("Integer", "OleStr", "Array of Variant"), for messages.
QString varTypeName(std::uint16_t type);

// The automation date of a date and time (days since 30.12.1899, the time as
// the fraction) and back.
double dateTimeToOleDate(const QDateTime& value);
QDateTime oleDateToDateTime(double value);

struct IDispatch : IUnknown
{
    TV_INTERFACE_IID("{00020400-0000-0000-C000-000000000046}")

    virtual HRESULT GetTypeInfoCount(std::uint32_t* count) = 0;
    virtual HRESULT GetTypeInfo(std::uint32_t index, ITypeInfo** info) = 0;
    // Resolves member names (the first) and argument names to identifiers;
    // DISP_E_UNKNOWNNAME when a name is unknown.
    virtual HRESULT GetIDsOfNames(const QStringList& names, std::int32_t* dispIds) = 0;
    virtual HRESULT Invoke(std::int32_t dispId, std::uint16_t flags, DispParams& params, OleVariant* result,
        ExcepInfo* excepInfo, std::uint32_t* argErr)
        = 0;
};

// Late-bound calls through IDispatch by member name, as a script makes them.
// Arguments go first argument first; a failed call raises EOleSysError (and
// EOleException, carrying the member's exception text, for DISP_E_EXCEPTION).
OleVariant oleInvoke(IDispatch* object, const QString& name, std::uint16_t flags, std::vector<OleVariant> args = {});
// The same by the member's identifier, which the caller asked once (GetIDsOfNames) and keeps.
OleVariant oleInvoke(IDispatch* object, std::int32_t dispId, std::uint16_t flags, std::vector<OleVariant> args = {});
// EOleSysError for a name an object does not know, as oleInvoke raises it; hr is the object's refusal.
[[noreturn]] void RaiseUnknownMember(const QString& name, HRESULT hr);
OleVariant oleGet(IDispatch* object, const QString& name, std::vector<OleVariant> args = {});
void olePut(IDispatch* object, const QString& name, const OleVariant& value, std::vector<OleVariant> indexArgs = {});
OleVariant oleCall(IDispatch* object, const QString& name, std::vector<OleVariant> args = {});
