/*
 * Exercises automation objects called through IDispatch, by member number and by name. The fixture
 * makes a calculator and its IDispatch; invoke packs the arguments, resets the error outputs and
 * calls Invoke, after which a test reads the result, m_argErr and m_excepInfo. Later tests use
 * oleCall, oleGet and olePut, which look the name up first and report failure as an exception. The
 * rest covers the binding tables themselves, including a class that inherits bindings, and an
 * event sink that follows a connection point.
 */
#include "CalcTestObject.h"

#include "platform/com/ConnectionPoints.h"

#include <gtest/gtest.h>

namespace {

class DispatchImplTest : public ::testing::Test
{
protected:
    // Error information belongs to the thread and would otherwise carry over from one test to the
    // next.
    void SetUp() override { clearErrorInfo(); }

    // Returns DISPID_UNKNOWN when the lookup writes nothing, so a failed lookup does not pass for
    // a real member.
    std::int32_t idOf(const QString& name)
    {
        std::int32_t id = DISPID_UNKNOWN;
        EXPECT_EQ(m_dispatch->GetIDsOfNames({name}, &id), S_OK);
        return id;
    }

    // Arguments are given in the order they are declared, first one first. The outputs are reset
    // before the call, so what a test reads afterwards comes from this call and not an earlier
    // one.
    HRESULT invoke(std::int32_t dispId, std::uint16_t flags, std::vector<OleVariant> args, OleVariant* result = nullptr)
    {
        DispParams params {std::move(args)};
        // A value no argument index here can equal: when a test then finds 0, the call itself
        // wrote it.
        m_argErr = 0xFFFFFFFF;
        m_excepInfo = ExcepInfo();
        return m_dispatch->Invoke(dispId, flags, params, result, &m_excepInfo, &m_argErr);
    }

    ComPtr<TCalc> m_calc = makeComObject<TCalc>();
    // Initialised from m_calc, so it must stay declared after it.
    ComPtr<IDispatch> m_dispatch = m_calc.query<IDispatch>();
    ExcepInfo m_excepInfo;
    std::uint32_t m_argErr = 0;
};

TEST_F(DispatchImplTest, MemberWithoutParametersBindsAndRuns)
{
    // Moves the scale to 2.5 first, so that reading 1.0 afterwards shows that Reset really ran.
    ASSERT_EQ(invoke(6, DISPATCH_PROPERTYPUT, {OleVariant(2.5)}), S_OK);
    EXPECT_EQ(invoke(idOf(QStringLiteral("Reset")), DISPATCH_METHOD, {}), S_OK);
    OleVariant scale;
    ASSERT_EQ(invoke(6, DISPATCH_PROPERTYGET, {}, &scale), S_OK);
    EXPECT_EQ(scale.toDouble(), 1.0);
    // A member without parameters does not ignore a surplus argument; the call is refused for its
    // count.
    EXPECT_EQ(invoke(13, DISPATCH_METHOD, {OleVariant(1)}), DISP_E_BADPARAMCOUNT);
}

TEST_F(DispatchImplTest, AnAssignmentByReferenceServesAPropertyWithAPutOnly)
{
    // The scale has no separate assignment by reference, so the call falls back to the ordinary
    // put and the value 2.5 is stored.
    ASSERT_EQ(invoke(6, DISPATCH_PROPERTYPUTREF, {OleVariant(2.5)}), S_OK);
    OleVariant scale;
    ASSERT_EQ(invoke(6, DISPATCH_PROPERTYGET, {}, &scale), S_OK);
    EXPECT_EQ(scale.toDouble(), 2.5);
}

TEST_F(DispatchImplTest, NamesResolveWithoutRegardToCaseOverTheInterfaceAndItsParents)
{
    EXPECT_EQ(idOf(QStringLiteral("Add")), 1);
    EXPECT_EQ(idOf(QStringLiteral("ADD")), 1);
    EXPECT_EQ(idOf(QStringLiteral("name")), 2);
    // Version is declared by the parent interface, so the search goes beyond the members of ICalc
    // itself.
    EXPECT_EQ(idOf(QStringLiteral("Version")), 100);

    // The first name selects the member and the following ones name its parameters. Parameters are
    // answered by position from zero, in whatever order they are asked: remainder is the third,
    // hence 2, and a is the first, hence 0.
    std::int32_t ids[3] = {0, 0, 0};
    EXPECT_EQ(
        m_dispatch->GetIDsOfNames({QStringLiteral("divide"), QStringLiteral("remainder"), QStringLiteral("a")}, ids),
        S_OK);
    EXPECT_EQ(ids[0], 4);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], 0);
}

TEST_F(DispatchImplTest, UnknownNamesAreRefused)
{
    std::int32_t id = 0;
    EXPECT_EQ(m_dispatch->GetIDsOfNames({QStringLiteral("Multiply")}, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
    // One bad name fails the whole call, yet the names that were found keep their numbers: Add
    // still yields 1 and the unknown parameter gets DISPID_UNKNOWN.
    std::int32_t ids[2] = {0, 0};
    EXPECT_EQ(m_dispatch->GetIDsOfNames({QStringLiteral("Add"), QStringLiteral("C")}, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
}

TEST_F(DispatchImplTest, MethodCallCoercesItsArguments)
{
    OleVariant result;
    // The string is converted to the integer the member declares, so 2 and "40" add up to 42.
    ASSERT_EQ(invoke(1, DISPATCH_METHOD, {OleVariant(std::int32_t(2)), OleVariant("40")}, &result), S_OK);
    EXPECT_EQ(result.vt(), varInteger);
    EXPECT_EQ(result.toInt(), 42);
    // Scripts call with both flags.
    ASSERT_EQ(invoke(1, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {OleVariant(2.4), OleVariant(true)}, &result), S_OK);
    // The double 2.4 becomes 2 and true becomes -1, the automation value of true, so the sum is 1.
    EXPECT_EQ(result.toInt(), 1);
}

TEST_F(DispatchImplTest, WrongArgumentTypeNamesTheArgument)
{
    OleVariant result;
    EXPECT_EQ(
        invoke(1, DISPATCH_METHOD, {OleVariant(std::int32_t(2)), OleVariant("сорок")}, &result), DISP_E_TYPEMISMATCH);
    // The index counts from zero in declaration order: the text that is no number is the second
    // argument, hence 1.
    EXPECT_EQ(m_argErr, 1u);
    // A number that is too large for the 32-bit parameter is told apart from one of the wrong
    // type: 1e12 gives an overflow status, while null below gives a type mismatch.
    EXPECT_EQ(invoke(1, DISPATCH_METHOD, {OleVariant(1e12), OleVariant(std::int32_t(1))}, &result), DISP_E_OVERFLOW);
    EXPECT_EQ(m_argErr, 0u);
    EXPECT_EQ(
        invoke(1, DISPATCH_METHOD, {OleVariant::null(), OleVariant(std::int32_t(1))}, &result), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(m_argErr, 0u);
}

TEST_F(DispatchImplTest, WrongArgumentCountIsRefused)
{
    OleVariant result;
    EXPECT_EQ(invoke(1, DISPATCH_METHOD, {OleVariant(std::int32_t(2))}, &result), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(invoke(1, DISPATCH_METHOD,
                  {OleVariant(std::int32_t(2)), OleVariant(std::int32_t(2)), OleVariant(std::int32_t(2))}, &result),
        DISP_E_BADPARAMCOUNT);
    // A put needs the new value as an argument, so an empty list is a wrong count too.
    EXPECT_EQ(invoke(2, DISPATCH_PROPERTYPUT, {}, &result), DISP_E_BADPARAMCOUNT);
}

TEST_F(DispatchImplTest, OptionalArgumentsMayBeLeftOut)
{
    OleVariant result;
    // With one argument the result is 11, with 1 and 2 it is 3: the missing second argument counts
    // as 10 and is replaced as soon as one is given.
    ASSERT_EQ(invoke(8, DISPATCH_METHOD, {OleVariant(std::int32_t(1))}, &result), S_OK);
    EXPECT_EQ(result.toInt(), 11);
    ASSERT_EQ(invoke(8, DISPATCH_METHOD, {OleVariant(std::int32_t(1)), OleVariant(std::int32_t(2))}, &result), S_OK);
    EXPECT_EQ(result.toInt(), 3);
}

TEST_F(DispatchImplTest, KindOfTheCallMustMatchTheMember)
{
    OleVariant result;
    // Name is a property: a plain method call does not reach it, nor a put of Version.
    EXPECT_EQ(invoke(2, DISPATCH_METHOD, {}, &result), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(invoke(100, DISPATCH_PROPERTYPUT, {OleVariant(std::int32_t(1))}, &result), DISP_E_MEMBERNOTFOUND);
    // Add is a method, so asking for it as a property alone fails. With both flags set, as in the
    // coercion test, the method flag is enough.
    EXPECT_EQ(invoke(1, DISPATCH_PROPERTYGET, {OleVariant(std::int32_t(1)), OleVariant(std::int32_t(1))}, &result),
        DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(invoke(555, DISPATCH_METHOD, {}, &result), DISP_E_MEMBERNOTFOUND);
    // Declared but bound to nothing.
    EXPECT_EQ(invoke(9, DISPATCH_METHOD, {}, &result), DISP_E_MEMBERNOTFOUND);
}

TEST_F(DispatchImplTest, PropertiesGetAndPut)
{
    OleVariant result;
    ASSERT_EQ(invoke(2, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.toString(), QStringLiteral("calc"));
    ASSERT_EQ(invoke(2, DISPATCH_PROPERTYPUT, {OleVariant("Сеть")}), S_OK);
    EXPECT_EQ(m_calc->m_name, QStringLiteral("Сеть"));
    // The string uses a decimal comma and is still read as 2.5; the member receives a double,
    // which the get below confirms by its type.
    ASSERT_EQ(invoke(6, DISPATCH_PROPERTYPUT, {OleVariant("2,5")}), S_OK);
    EXPECT_EQ(m_calc->m_scale, 2.5);
    ASSERT_EQ(invoke(6, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.vt(), varDouble);
    EXPECT_EQ(result.toDouble(), 2.5);
    ASSERT_EQ(invoke(100, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.toInt(), 3);
    // A property may take arguments of its own. This one appends the number to the current name,
    // so the put above shows up in the result.
    ASSERT_EQ(invoke(5, DISPATCH_PROPERTYGET, {OleVariant(std::int32_t(7))}, &result), S_OK);
    EXPECT_EQ(result.toString(), QStringLiteral("Сеть7"));
}

TEST_F(DispatchImplTest, EnumerationPropertiesTravelAsIntegers)
{
    OleVariant result;
    // The string goes through the integer 5 to cmCareful, and reading the property gives back a
    // plain integer, so callers see no separate type for enumerations.
    ASSERT_EQ(invoke(10, DISPATCH_PROPERTYPUT, {OleVariant("5")}), S_OK);
    EXPECT_EQ(m_calc->m_mode, cmCareful);
    ASSERT_EQ(invoke(10, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.vt(), varInteger);
    EXPECT_EQ(result.toInt(), 5);
}

TEST_F(DispatchImplTest, InterfaceArgumentsMustAnswerTheDeclaredInterface)
{
    ComPtr<TCalc> partner = makeComObject<TCalc>();
    // The partner arrives as IDispatch while the property wants ICalc. The object is asked for
    // that interface, and the pointer it answers with is what gets stored.
    ASSERT_EQ(invoke(7, DISPATCH_PROPERTYPUT, {OleVariant(partner.query<IDispatch>())}), S_OK);
    EXPECT_EQ(m_calc->m_partner.get(), static_cast<ICalc*>(partner.get()));

    OleVariant result;
    ASSERT_EQ(invoke(7, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.vt(), varDispatch);
    EXPECT_EQ(result.toDispatch().query<ICalc>().get(), static_cast<ICalc*>(partner.get()));

    // This object has an IDispatch as well, but it does not answer ICalc, so being an automation
    // object is not enough. The refused argument is reported as index 0.
    ComPtr<TOther> other = makeComObject<TOther>();
    EXPECT_EQ(invoke(7, DISPATCH_PROPERTYPUT, {OleVariant(other.query<IDispatch>())}), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(m_argErr, 0u);
    EXPECT_EQ(invoke(7, DISPATCH_PROPERTYPUT, {OleVariant(std::int32_t(1))}), DISP_E_TYPEMISMATCH);

    // Nothing is a valid partner.
    ASSERT_EQ(invoke(7, DISPATCH_PROPERTYPUT, {OleVariant()}), S_OK);
    EXPECT_FALSE(m_calc->m_partner);
}

TEST_F(DispatchImplTest, OutArgumentIsWrittenIntoTheCallersVariable)
{
    // byRef refers to this variable, so it has to stay alive for the whole call.
    OleVariant remainder;
    OleVariant result;
    ASSERT_EQ(invoke(4, DISPATCH_METHOD, {OleVariant(7.0), OleVariant(std::int32_t(2)), OleVariant::byRef(&remainder)},
                  &result),
        S_OK);
    // 7 divided by 2 gives the quotient 3 as the result and the remainder 1 through the reference,
    // since 3 times 2 plus 1 is 7. The integer divisor was converted to a double on the way.
    EXPECT_EQ(result.toDouble(), 3.0);
    EXPECT_EQ(remainder.vt(), varDouble);
    EXPECT_EQ(remainder.toDouble(), 1.0);

    // An out argument must come by reference.
    EXPECT_EQ(
        invoke(4, DISPATCH_METHOD, {OleVariant(7.0), OleVariant(2.0), OleVariant(0.0)}, &result), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(m_argErr, 2u);
}

TEST_F(DispatchImplTest, ExceptionBecomesExceptionInformation)
{
    // Starts at 99 so that the check below can tell that a failing call leaves the caller's result
    // alone.
    OleVariant result(std::int32_t(99));
    ASSERT_EQ(invoke(3, DISPATCH_METHOD, {OleVariant("Сеть не рассчитана")}, &result), DISP_E_EXCEPTION);
    EXPECT_EQ(m_excepInfo.description, QStringLiteral("Сеть не рассчитана"));
    EXPECT_EQ(m_excepInfo.source, QStringLiteral("CalcLib.Calc"));
    // Two codes are in play: Invoke answers DISP_E_EXCEPTION to say that details were filled in,
    // and the member's own status is found in scode.
    EXPECT_EQ(m_excepInfo.scode, E_FAIL);
    EXPECT_EQ(result.toInt(), 99);

    // The handler's own exception (not through a member's status) says the same.
    OleVariant remainder;
    ASSERT_EQ(invoke(4, DISPATCH_METHOD, {OleVariant(1.0), OleVariant(0.0), OleVariant::byRef(&remainder)}, &result),
        DISP_E_EXCEPTION);
    EXPECT_EQ(m_excepInfo.description, QStringLiteral("Деление на ноль"));

    // And so does the error information, for a caller that checks the status.
    try {
        OleCheck(invoke(3, DISPATCH_METHOD, {OleVariant("Ошибка расчёта")}));
        // Reached only if nothing was thrown, in which case the test must not pass quietly.
        FAIL();
    } catch (const EOleSysError& e) {
        // OleCheck sees just the status Invoke returned, so the code is DISP_E_EXCEPTION here; the
        // member's E_FAIL stayed in the exception information. The text comes from the thread's
        // error information.
        EXPECT_EQ(e.errorCode(), DISP_E_EXCEPTION);
        EXPECT_EQ(e.message(), QStringLiteral("Ошибка расчёта"));
    }
}

TEST_F(DispatchImplTest, FailedPutKeepsTheValue)
{
    // The empty name is rejected by the member itself, not by argument conversion, which is why
    // the status is DISP_E_EXCEPTION and not a type mismatch.
    EXPECT_EQ(invoke(2, DISPATCH_PROPERTYPUT, {OleVariant("")}), DISP_E_EXCEPTION);
    EXPECT_EQ(m_excepInfo.description, QStringLiteral("Имя не может быть пустым"));
    EXPECT_EQ(m_calc->m_name, QStringLiteral("calc"));
}

TEST_F(DispatchImplTest, VariantArgumentsPassUnconverted)
{
    OleVariant result;
    // The member gives back what it was passed, so a currency value that comes out equal was not
    // forced into some other type on the way in.
    ASSERT_EQ(invoke(11, DISPATCH_METHOD, {OleVariant::currency(5)}, &result), S_OK);
    EXPECT_TRUE(result == OleVariant::currency(5));
}

TEST_F(DispatchImplTest, LateBoundCallsByName)
{
    EXPECT_EQ(
        oleCall(m_dispatch.get(), QStringLiteral("add"), {OleVariant(std::int32_t(1)), OleVariant(std::int32_t(2))})
            .toInt(),
        3);
    olePut(m_dispatch.get(), QStringLiteral("Name"), OleVariant("Узел"));
    EXPECT_EQ(oleGet(m_dispatch.get(), QStringLiteral("NAME")).toString(), QStringLiteral("Узел"));
    // The text is built from the name put two calls earlier, followed by the argument 1.
    EXPECT_EQ(oleGet(m_dispatch.get(), QStringLiteral("Items"), {OleVariant(std::int32_t(1))}).toString(),
        QStringLiteral("Узел1"));
    try {
        oleCall(m_dispatch.get(), QStringLiteral("Fail"), {OleVariant("Нет источника")});
        FAIL();
    } catch (const EOleException& e) {
        // Unlike OleCheck above, oleCall has the exception information at hand, so this exception
        // carries the member's own E_FAIL and the source as well as the text.
        EXPECT_EQ(e.message(), QStringLiteral("Нет источника"));
        EXPECT_EQ(e.errorCode(), E_FAIL);
        EXPECT_EQ(e.source(), QStringLiteral("CalcLib.Calc"));
    }
    try {
        oleCall(m_dispatch.get(), QStringLiteral("Multiply"));
        FAIL();
    } catch (const EOleSysError& e) {
        // The lookup fails before any member runs, so there is no exception information; the
        // message is made from the name that was asked for.
        EXPECT_EQ(e.errorCode(), DISP_E_UNKNOWNNAME);
        EXPECT_EQ(e.message(), QStringLiteral("Метод 'Multiply' не поддерживается объектом автоматизации"));
    }
    // Add exists, so the name is found, but the call without its arguments fails and that failure
    // is thrown as well.
    EXPECT_THROW(oleCall(m_dispatch.get(), QStringLiteral("Add")), EOleSysError);
}

TEST_F(DispatchImplTest, ObjectConvertsThroughItsDefaultMember)
{
    // The calculator has no member 0: it cannot become a number.
    OleVariant out;
    EXPECT_EQ(OleVariant(m_dispatch.get()).changeType(varInteger, out), DISP_E_TYPEMISMATCH);
    // Conversion to an unknown needs no default member: the object stays what it is, and the
    // pointer obtained is the same identity that unknown() gives.
    EXPECT_EQ(OleVariant(m_dispatch.get()).changeType(varUnknown, out), S_OK);
    EXPECT_EQ(out.toUnknown().get(), m_calc->unknown());
}

TEST_F(DispatchImplTest, TypeInformationAndErrorSupportAreAnswered)
{
    std::uint32_t count = 0;
    EXPECT_EQ(m_dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(m_dispatch->GetTypeInfo(0, info.put()), S_OK);
    EXPECT_EQ(info->name(), QStringLiteral("ICalc"));
    // One description is offered, at index 0, so index 1 is already out of range.
    EXPECT_EQ(m_dispatch->GetTypeInfo(1, info.put()), DISP_E_BADINDEX);

    ComPtr<ISupportErrorInfo> support = m_calc.query<ISupportErrorInfo>();
    ASSERT_TRUE(support);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(ICalc::iid()), S_OK);
    // S_FALSE is the answer for an interface without error support. It counts as a success code,
    // so a caller has to compare with S_OK.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IOther::iid()), S_FALSE);

    // The parent interface can be queried for directly, besides ICalc that derives from it.
    EXPECT_TRUE(m_calc.query<ICalcBase>());
}

TEST_F(DispatchImplTest, TableReportsUnboundMembers)
{
    // Lists members the type library declares but the table gives no handler. Calling such a
    // member ends in DISP_E_MEMBERNOTFOUND, as the test for the kind of call shows with member 9.
    const auto unbound = TCalc::dispatchTable().unboundMembers();
    ASSERT_EQ(unbound.size(), 1u);
    EXPECT_EQ(unbound.front()->name, QStringLiteral("Unimplemented"));
    EXPECT_EQ(TCalc::dispatchTable().strayBindingCount(), 0);
}

// A class serving a derived interface takes over the bindings of its base's table.
class TCalcChild : public TAutoObject<TCalcChild, ICalc>
{
public:
    // Built on the first call and shared by every object of the class, so the handlers take the
    // object as a parameter. Passing baseTable() as an argument makes sure that table exists
    // before this one is filled from it.
    static const DispatchTable<TCalcChild>& dispatchTable()
    {
        static const DispatchTable<TCalcChild> table(DispatchDetail::interfaceInfo(calcTypeLib(), ICalc::iid()),
            baseTable(),
            {{1, InvokeKind::Method, [](TCalcChild&, DispArgs&) { return OleVariant("переопределено"); }}});
        return table;
    }
    // Covers the parent interface alone, with a handler for Version. It is typed for TCalcChild
    // already, so its handlers can be taken over without conversion.
    static const DispatchTable<TCalcChild>& baseTable()
    {
        static const DispatchTable<TCalcChild> table(calcTypeLib(), ICalcBase::iid(),
            {{100, InvokeKind::PropertyGet, [](TCalcChild&, DispArgs&) { return OleVariant(std::int32_t(77)); }}});
        return table;
    }
    // These overrides satisfy the interface and nothing more. Because they fail, a value that
    // reaches the caller, such as 77 for the version, must have come from a handler in a table.
    HRESULT get_Version(std::int32_t*) override { return E_NOTIMPL; }
    HRESULT get_Name(QString*) override { return E_NOTIMPL; }
    HRESULT put_Name(const QString&) override { return E_NOTIMPL; }
    HRESULT get_Scale(double*) override { return E_NOTIMPL; }
    HRESULT put_Scale(double) override { return E_NOTIMPL; }
    HRESULT get_Partner(ICalc**) override { return E_NOTIMPL; }
    HRESULT put_Partner(ICalc*) override { return E_NOTIMPL; }
    HRESULT get_Mode(CalcMode*) override { return E_NOTIMPL; }
    HRESULT put_Mode(CalcMode) override { return E_NOTIMPL; }
    HRESULT Fail(const QString&) override { return E_NOTIMPL; }
    HRESULT Reset() override { return E_NOTIMPL; }
};

TEST(DispatchTable, InheritsBindingsOfABaseTable)
{
    ComPtr<IDispatch> child = makeComObject<TCalcChild>().query<IDispatch>();
    // Version is absent from the child's own list, so 77 proves the inherited binding; Add comes
    // from the child's own list. Together they show both sources working in one table.
    EXPECT_EQ(oleGet(child.get(), QStringLiteral("Version")).toInt(), 77);
    EXPECT_EQ(oleCall(child.get(), QStringLiteral("Add"), {OleVariant(std::int32_t(1)), OleVariant(std::int32_t(1))})
                  .toString(),
        QStringLiteral("переопределено"));
}

} // namespace

namespace {

struct ICalcEvents : IUnknown
{
    TV_INTERFACE_IID("{C0000003-170B-11D7-A13A-0050BF5A903A}")
};

// Needs no methods beyond answering ICalcEvents, which is what Advise asks of a sink.
class TCalcEventSink : public TComObject<ICalcEvents>
{
};

// A source with one single-sink point whose connections land in the object's event sink.
class TEventCalc : public TCalc
{
public:
    TEventCalc()
    {
        // Each change of connection is passed to EventConnect, which keeps the sink while
        // connected and forgets it afterwards. The callback captures this, which holds because the
        // points are a member and go away with the object.
        m_points.createConnectionPoint(ICalcEvents::iid(), ConnectionKind::Single,
            [this](IUnknown* sink, bool connecting) { EventConnect(sink, connecting); });
    }
    using TCalc::eventSink;
    TConnectionPoints m_points {unknown()};
};

TEST(DispatchImpl, EventSinkFollowsTheConnectionPoint)
{
    ComPtr<TEventCalc> calc = makeComObject<TEventCalc>();
    ComPtr<TCalcEventSink> sink = makeComObject<TCalcEventSink>();
    ComPtr<IConnectionPoint> point;
    // Asks the member m_points directly instead of querying the object for a container interface.
    ASSERT_EQ(calc->m_points.FindConnectionPoint(ICalcEvents::iid(), point.put()), S_OK);
    std::uint32_t cookie = 0;
    ASSERT_EQ(point->Advise(sink->unknown(), &cookie), S_OK);
    // The stored sink is its IUnknown, reached here through ICalcEvents. After Unadvise the
    // pointer must be null again, or the object would go on using a sink that has left.
    EXPECT_EQ(calc->eventSink(), static_cast<IUnknown*>(static_cast<ICalcEvents*>(sink.get())));
    ASSERT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_EQ(calc->eventSink(), nullptr);
}

} // namespace
