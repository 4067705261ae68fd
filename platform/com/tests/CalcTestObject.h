/*
 * Describes a calculator twice and ties the two together: calcTypeLib() builds the type library in
 * code, and TCalc::dispatchTable() maps the same dispatch identifiers to members or lambdas. Ids,
 * kinds and parameter positions must therefore agree in both places. The library and the table are
 * each built once, on first use, the library first because the table takes it. TOther is the
 * counterpart that refuses every dispatch request.
 */
#pragma once

// A small dual interface served by the generic dispatch implementation, the
// fixture of the dispatch, factory and registry tests.

#include "platform/com/DispatchImpl.h"

#include <cmath>

// The values are stated again in calcTypeLib() and must match; the jump to 5 rules out the
// overload that counts from 0.
enum CalcMode { cmFast = 0, cmExact = 1, cmCareful = 5 };

TV_DECLARE_EXCEPTION(ECalcError, Exception);

struct ICalcBase : IDispatch
{
    TV_INTERFACE_IID("{C0000000-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_Version(std::int32_t* version) = 0;
};

// Add, Divide, Items, Offset and Anything have no virtual method here; lambdas in TCalc's dispatch
// table serve them.
struct ICalc : ICalcBase
{
    TV_INTERFACE_IID("{C0000001-170B-11D7-A13A-0050BF5A903A}")
    using Base = ICalcBase;

    virtual HRESULT get_Name(QString* name) = 0;
    virtual HRESULT put_Name(const QString& name) = 0;
    virtual HRESULT get_Scale(double* scale) = 0;
    virtual HRESULT put_Scale(double scale) = 0;
    virtual HRESULT get_Partner(ICalc** partner) = 0;
    virtual HRESULT put_Partner(ICalc* partner) = 0;
    virtual HRESULT get_Mode(CalcMode* mode) = 0;
    virtual HRESULT put_Mode(CalcMode mode) = 0;
    virtual HRESULT Fail(const QString& message) = 0;
    virtual HRESULT Reset() = 0;
};

// Answers nothing but IUnknown and IDispatch: not a calculator.
struct IOther : IDispatch
{
    TV_INTERFACE_IID("{C0000002-170B-11D7-A13A-0050BF5A903A}")
};

inline const QUuid& calcTypeLibId()
{
    static const QUuid id(QStringLiteral("{C0001000-170B-11D7-A13A-0050BF5A903A}"));
    return id;
}

inline const QUuid& calcClassId()
{
    static const QUuid id(QStringLiteral("{C0002001-170B-11D7-A13A-0050BF5A903A}"));
    return id;
}

inline ComPtr<ITypeLib> calcTypeLib()
{
    // The local static is built by the first caller while other threads wait, and later calls
    // share that library. If build() raised, the next call would try again.
    static const ComPtr<ITypeLib> lib = [] {
        TypeLibBuilder builder(QStringLiteral("CalcLib"), calcTypeLibId(), 1, 0, QStringLiteral("Calc objects 1.0"));
        builder.addEnumeration(QStringLiteral("CalcMode"),
            QUuid(QStringLiteral("{C0000010-170B-11D7-A13A-0050BF5A903A}")), QStringLiteral("Режимы"),
            {{QStringLiteral("cmFast"), 0}, {QStringLiteral("cmExact"), 1}, {QStringLiteral("cmCareful"), 5}});
        builder.addInterface(QStringLiteral("ICalcBase"), ICalcBase::iid(), QStringLiteral("Основа"))
            .propertyGet(100, QStringLiteral("Version"), varInteger);
        // In the parameter lists the third field marks an out parameter (Remainder) and the fourth
        // an optional one (B of Offset). Id 9 is described here but has no entry in TCalc's
        // dispatch table.
        builder
            .addInterface(
                QStringLiteral("ICalc"), ICalc::iid(), QStringLiteral("Калькулятор"), QStringLiteral("ICalcBase"))
            .method(1, QStringLiteral("Add"), {{QStringLiteral("A"), varInteger}, {QStringLiteral("B"), varInteger}},
                varInteger)
            .property(2, QStringLiteral("Name"), varOleStr)
            .method(3, QStringLiteral("Fail"), {{QStringLiteral("Message"), varOleStr}})
            .method(4, QStringLiteral("Divide"),
                {{QStringLiteral("A"), varDouble}, {QStringLiteral("B"), varDouble},
                    {QStringLiteral("Remainder"), varDouble, true}},
                varDouble)
            .propertyGet(5, QStringLiteral("Items"), varOleStr, {{QStringLiteral("Index"), varInteger}})
            .property(6, QStringLiteral("Scale"), varDouble)
            .property(7, QStringLiteral("Partner"), TypeDesc::interfaceType(QStringLiteral("ICalc")))
            .method(8, QStringLiteral("Offset"),
                {{QStringLiteral("A"), varInteger}, {QStringLiteral("B"), varInteger, false, true}}, varInteger)
            .method(9, QStringLiteral("Unimplemented"))
            .property(10, QStringLiteral("Mode"), TypeDesc::enumType(QStringLiteral("CalcMode")))
            .method(11, QStringLiteral("Anything"), {{QStringLiteral("Value"), varVariant}}, varVariant)
            .method(13, QStringLiteral("Reset"));
        builder.addCoClass(
            QStringLiteral("Calc"), calcClassId(), QStringLiteral("Калькулятор"), {QStringLiteral("ICalc")});
        return builder.build();
    }();
    return lib;
}

class TCalc : public TAutoObject<TCalc, ICalc>
{
public:
    static const DispatchTable<TCalc>& dispatchTable()
    {
        static const DispatchTable<TCalc> table(calcTypeLib(), ICalc::iid(),
            {
                dispGet(100, &TCalc::get_Version),
                {1, InvokeKind::Method,
                    [](TCalc&, DispArgs& args) { return OleVariant(args[0].toInt() + args[1].toInt()); }},
                dispGet(2, &TCalc::get_Name),
                dispPut(2, &TCalc::put_Name),
                dispMethod(3, &TCalc::Fail),
                {4, InvokeKind::Method,
                    [](TCalc&, DispArgs& args) {
                        const double a = args[0].toDouble();
                        const double b = args[1].toDouble();
                        // Checked before setOut(), so a zero divisor leaves Remainder unwritten;
                        // the floating-point division would not raise by itself but give infinity
                        // or NaN.
                        if (b == 0) {
                            throw ECalcError(QStringLiteral("Деление на ноль"));
                        }
                        // Position 2 is Remainder in the library's description. fmod matches a
                        // quotient cut toward zero, so the two results fit together: -7 by 2 gives
                        // quotient -3 and remainder -1, and -3 * 2 - 1 is -7.
                        args.setOut(2, OleVariant(std::fmod(a, b)));
                        return OleVariant(std::trunc(a / b));
                    }},
                {5, InvokeKind::PropertyGet,
                    [](TCalc& self, DispArgs& args) {
                        // Built from the current name: index 3 on a new object gives "calc3", and
                        // put_Name() changes later answers.
                        return OleVariant(self.m_name + QString::number(args[0].toInt()));
                    }},
                dispGet(6, &TCalc::get_Scale),
                dispPut(6, &TCalc::put_Scale),
                dispGet(7, &TCalc::get_Partner),
                dispPut(7, &TCalc::put_Partner),
                {8, InvokeKind::Method,
                    [](TCalc&, DispArgs& args) {
                        // B is optional, and 10 stands in when the caller leaves it out: Offset(5)
                        // is 15, Offset(5, 2) is 7.
                        return OleVariant(args[0].toInt() + args.value(1, OleVariant(std::int32_t(10))).toInt());
                    }},
                dispGet(10, &TCalc::get_Mode),
                dispPut(10, &TCalc::put_Mode),
                {11, InvokeKind::Method, [](TCalc&, DispArgs& args) { return args[0]; }},
                dispMethod(13, &TCalc::Reset),
            });
        return table;
    }

    HRESULT get_Version(std::int32_t* version) override
    {
        *version = 3;
        return S_OK;
    }
    HRESULT get_Name(QString* name) override
    {
        *name = m_name;
        return S_OK;
    }
    // The test comes before the assignment, so a refused empty name leaves the old one in place.
    // The exception is raised inside safeCall(), which supplies the HRESULT.
    HRESULT put_Name(const QString& name) override
    {
        return safeCall([&] {
            if (name.isEmpty()) {
                throw ECalcError(QStringLiteral("Имя не может быть пустым"));
            }
            m_name = name;
        });
    }
    // Restores only the scale to its initial 1; name, partner and mode stay as they are.
    HRESULT Reset() override
    {
        m_scale = 1;
        return S_OK;
    }
    HRESULT get_Scale(double* scale) override
    {
        *scale = m_scale;
        return S_OK;
    }
    HRESULT put_Scale(double scale) override
    {
        m_scale = scale;
        return S_OK;
    }
    // The temporary ComPtr takes a reference of its own and detach() passes it to the caller, who
    // must release it; m_partner keeps its own. Without a partner the answer is null.
    HRESULT get_Partner(ICalc** partner) override
    {
        *partner = ComPtr<ICalc>(m_partner).detach();
        return S_OK;
    }
    HRESULT put_Partner(ICalc* partner) override
    {
        m_partner = partner;
        return S_OK;
    }
    HRESULT get_Mode(CalcMode* mode) override
    {
        *mode = m_mode;
        return S_OK;
    }
    HRESULT put_Mode(CalcMode mode) override
    {
        m_mode = mode;
        return S_OK;
    }
    HRESULT Fail(const QString& message) override
    {
        return safeCall([&] { throw ECalcError(message); });
    }

    QString m_name = QStringLiteral("calc");
    double m_scale = 1;
    ComPtr<ICalc> m_partner;
    CalcMode m_mode = cmFast;
};

// Does not implement ICalc, so it can stand for an object of the wrong kind where Partner wants a
// calculator. Type information is answered with E_NOTIMPL, names and calls with the dispatch error
// codes.
class TOther : public TComObject<IOther>
{
public:
    HRESULT GetTypeInfoCount(std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(std::uint32_t, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const QStringList&, std::int32_t*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(std::int32_t, std::uint16_t, DispParams&, OleVariant*, ExcepInfo*, std::uint32_t*) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }
};
