/*
 * Checks type libraries from both ends: what a finished library tells about its types, and what
 * TypeLibBuilder refuses to build. The reading tests take the library from calcTypeLib and go
 * through its types by index, name or GUID. The building tests describe a library in a builder and
 * call build, which is where names are resolved and contradictions raise ETypeLibError. One test
 * also watches the reference count, since a type keeps its library alive.
 */
#include "CalcTestObject.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

TEST(TypeInfo, LibraryDescribesItselfAndItsTypes)
{
    ComPtr<ITypeLib> lib = calcTypeLib();
    EXPECT_EQ(lib->name(), QStringLiteral("CalcLib"));
    EXPECT_EQ(lib->guid(), calcTypeLibId());
    EXPECT_EQ(lib->majorVersion(), 1);
    EXPECT_EQ(lib->minorVersion(), 0);
    EXPECT_EQ(lib->helpString(), QStringLiteral("Calc objects 1.0"));
    // The index tests below rest on this count, so a wrong one ends the test here.
    ASSERT_EQ(lib->GetTypeInfoCount(), 4u);

    QStringList names;
    for (std::uint32_t i = 0; i < lib->GetTypeInfoCount(); ++i) {
        ComPtr<ITypeInfo> info;
        ASSERT_EQ(lib->GetTypeInfo(i, info.put()), S_OK);
        names.append(info->name());
    }
    // Fixes the order of the indexes, not just the set of names.
    EXPECT_EQ(names,
        (QStringList {
            QStringLiteral("CalcMode"), QStringLiteral("ICalcBase"), QStringLiteral("ICalc"), QStringLiteral("Calc")}));
    ComPtr<ITypeInfo> missing;
    // Valid indexes are 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(lib->GetTypeInfo(4, missing.put()), TYPE_E_ELEMENTNOTFOUND);
    // A fresh random GUID cannot belong to a type of the library.
    EXPECT_EQ(lib->GetTypeInfoOfGuid(QUuid::createUuid(), missing.put()), TYPE_E_ELEMENTNOTFOUND);
}

TEST(TypeInfo, EnumerationHasItsGuidDocumentationAndValues)
{
    // The name is given in lower case while the type is CalcMode: lookup by name ignores case.
    ComPtr<ITypeInfo> info = calcTypeLib()->findType(QStringLiteral("calcmode"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->kind(), TypeKind::Enumeration);
    EXPECT_EQ(info->guid(), QUuid(QStringLiteral("{C0000010-170B-11D7-A13A-0050BF5A903A}")));
    EXPECT_EQ(info->docString(), QStringLiteral("Режимы"));
    // The description that matches the kind is present and the one for interfaces is null, so
    // callers can branch on either.
    ASSERT_TRUE(info->enumDesc());
    EXPECT_FALSE(info->interfaceDesc());
    const auto& values = info->enumDesc()->values;
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[2].name, QStringLiteral("cmCareful"));
    // The third entry has the value 5 and not its position 2, so explicit values survive the
    // build.
    EXPECT_EQ(values[2].value, 5);
}

// With names alone, a value is the position in the list: pmSteel 0, pmCastIron 1, pmConcrete 2.
TEST(TypeInfo, ValuesCountFromZeroWhenOnlyNamed)
{
    TypeLibBuilder builder(QStringLiteral("L"), QUuid::createUuid(), 1, 0, {});
    builder.addEnumeration(QStringLiteral("PipeMaterialConstants"), QUuid::createUuid(),
        QStringLiteral("Материалы труб"),
        {QStringLiteral("pmSteel"), QStringLiteral("pmCastIron"), QStringLiteral("pmConcrete")});
    // The library returned by build is a temporary and its pointer is gone after this statement.
    // The type stays usable because it holds a reference to its library.
    ComPtr<ITypeInfo> info = builder.build()->findType(QStringLiteral("PipeMaterialConstants"));
    ASSERT_TRUE(info && info->enumDesc());
    EXPECT_EQ(info->enumDesc()->values[1].name, QStringLiteral("pmCastIron"));
    EXPECT_EQ(info->enumDesc()->values[1].value, 1);
    EXPECT_EQ(info->enumDesc()->values[2].value, 2);
}

TEST(TypeInfo, InterfaceKnowsItsParentAndMembers)
{
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(calcTypeLib()->GetTypeInfoOfGuid(ICalc::iid(), info.put()), S_OK);
    EXPECT_EQ(info->kind(), TypeKind::Interface);
    EXPECT_EQ(info->docString(), QStringLiteral("Калькулятор"));
    ComPtr<ITypeInfo> parent = info->parent();
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->name(), QStringLiteral("ICalcBase"));
    // A null parent ends the chain; code that walks up the parents stops on it.
    EXPECT_FALSE(parent->parent());
    // Compares the pointers: a type leads back to the same library object, and calcTypeLib returns
    // that one object on each call.
    EXPECT_EQ(info->typeLib().get(), calcTypeLib().get());

    // A function is looked up by id and kind together. Id 100 can be read but not written, so the
    // same id asked for as PropertyPut gives null.
    const FuncDesc* version = info->findFunction(100, InvokeKind::PropertyGet);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->name, QStringLiteral("Version"));
    EXPECT_FALSE(info->findFunction(100, InvokeKind::PropertyPut));
    // hasDispId asks about the id alone, whatever the kind of its functions.
    EXPECT_TRUE(info->hasDispId(2));
    EXPECT_FALSE(info->hasDispId(12));

    // A property put takes its value as the last parameter.
    const FuncDesc* put = info->findFunction(2, InvokeKind::PropertyPut);
    ASSERT_TRUE(put);
    ASSERT_EQ(put->params.size(), 1u);
    EXPECT_EQ(put->params[0].type.vt, varOleStr);

    // The order of this list is part of the check: Version comes before Add. The assertion guards
    // front(), which must not be called on an empty list.
    const auto all = info->allFunctions();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front()->name, QStringLiteral("Version"));
    EXPECT_EQ(all[1]->name, QStringLiteral("Add"));
}

TEST(TypeInfo, ClassNamesItsInterfaces)
{
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(calcTypeLib()->GetTypeInfoOfGuid(calcClassId(), info.put()), S_OK);
    ASSERT_TRUE(info->coClassDesc());
    // A class keeps its interfaces by name, so this list holds text and not type objects.
    EXPECT_EQ(info->coClassDesc()->interfaces, QStringList {QStringLiteral("ICalc")});
    EXPECT_TRUE(info->coClassDesc()->creatable);
}

// A type holds one reference to its library for as long as it lives. The counts are compared with
// a starting value, because other holders of the shared library may exist.
TEST(TypeInfo, TypesShareTheLibrarysReferences)
{
    ComPtr<ITypeLib> lib = calcTypeLib();
    // AddRef returns the count after the increase, so one less is the count before the call; the
    // Release below takes the probe back.
    const std::uint32_t before = lib->AddRef() - 1;
    lib->Release();
    {
        // The inner block destroys info before the last count is taken.
        ComPtr<ITypeInfo> info = lib->findType(QStringLiteral("ICalc"));
        EXPECT_EQ(lib->AddRef() - 1, before + 1);
        lib->Release();
    }
    EXPECT_EQ(lib->AddRef() - 1, before);
    lib->Release();
}

// One description that build must refuse.
struct BadLibrary
{
    // Shown in the trace to tell which case failed.
    const char* name;
    // Fills a builder with the faulty description; a std::function, because one case captures a
    // GUID.
    std::function<void(TypeLibBuilder&)> describe;
};

// The describe step runs outside EXPECT_THROW, so the add calls have to accept the faulty input
// and leave the refusal to build.
TEST(TypeInfo, BuildRefusesInconsistentDescriptions)
{
    // Given to two types in the DuplicateGuid case; elsewhere each type gets a GUID of its own, so
    // that only the intended fault is present.
    const QUuid a = QUuid::createUuid();
    const BadLibrary cases[] = {
        {"DuplicateTypeName",
            [](TypeLibBuilder& b) {
                b.addInterface(QStringLiteral("IX"), QUuid::createUuid(), {});
                // Differs from IX only in case, which counts as the same name.
                b.addInterface(QStringLiteral("ix"), QUuid::createUuid(), {});
            }},
        {"DuplicateGuid",
            [a](TypeLibBuilder& b) {
                b.addInterface(QStringLiteral("IX"), a, {});
                b.addInterface(QStringLiteral("IY"), a, {});
            }},
        {"UnknownParent",
            [](TypeLibBuilder& b) {
                b.addInterface(QStringLiteral("IX"), QUuid::createUuid(), {}, QStringLiteral("IZ"));
            }},
        {"ParentCycle",
            [](TypeLibBuilder& b) {
                // IX names a parent that is added after it, so parents can be resolved only once
                // the description is complete. The two then lead to each other with no end.
                b.addInterface(QStringLiteral("IX"), QUuid::createUuid(), {}, QStringLiteral("IY"));
                b.addInterface(QStringLiteral("IY"), QUuid::createUuid(), {}, QStringLiteral("IX"));
            }},
        {"SameIdAndKindTwice",
            [](TypeLibBuilder& b) {
                b.addInterface(QStringLiteral("IX"), QUuid::createUuid(), {})
                    .method(1, QStringLiteral("A"))
                    .method(1, QStringLiteral("A"));
            }},
        {"SameIdAsParentMember",
            [](TypeLibBuilder& b) {
                b.addInterface(QStringLiteral("IX"), QUuid::createUuid(), {}).method(1, QStringLiteral("A"));
                // Ids must be unique along the whole chain of parents, so IY cannot give id 1 to
                // another member.
                b.addInterface(QStringLiteral("IY"), QUuid::createUuid(), {}, QStringLiteral("IX"))
                    .method(1, QStringLiteral("B"));
            }},
        {"OneNameTwoIds",
            [](TypeLibBuilder& b) {
                // The getter and the putter of one property must share one id.
                b.addInterface(QStringLiteral("IX"), QUuid::createUuid(), {})
                    .propertyGet(1, QStringLiteral("A"), varInteger)
                    .propertyPut(2, QStringLiteral("A"), varInteger);
            }},
        {"UnknownTypeName",
            [](TypeLibBuilder& b) {
                b.addInterface(QStringLiteral("IX"), QUuid::createUuid(), {})
                    .propertyGet(1, QStringLiteral("A"), TypeDesc::interfaceType(QStringLiteral("IMissing")));
            }},
        {"EnumUsedAsInterface",
            [](TypeLibBuilder& b) {
                b.addEnumeration(QStringLiteral("E"), QUuid::createUuid(), {}, {QStringLiteral("e0")});
                // E exists, but as an enumeration; finding the name is not enough, the kind has to
                // fit as well.
                b.addInterface(QStringLiteral("IX"), QUuid::createUuid(), {})
                    .propertyGet(1, QStringLiteral("A"), TypeDesc::interfaceType(QStringLiteral("E")));
            }},
        {"RequiredAfterOptional",
            [](TypeLibBuilder& b) {
                // P is marked optional by its last field and Q, which leaves that out, is
                // required, so a caller could not omit P alone.
                b.addInterface(QStringLiteral("IX"), QUuid::createUuid(), {})
                    .method(1, QStringLiteral("A"),
                        {{QStringLiteral("P"), varInteger, false, true}, {QStringLiteral("Q"), varInteger}});
            }},
        {"DuplicateEnumValue",
            [](TypeLibBuilder& b) {
                // The two names differ only in case, so they clash although their values would be
                // 0 and 1.
                b.addEnumeration(
                    QStringLiteral("E"), QUuid::createUuid(), {}, {QStringLiteral("e0"), QStringLiteral("E0")});
            }},
        {"ClassOfUnknownInterface",
            [](TypeLibBuilder& b) {
                b.addCoClass(QStringLiteral("C"), QUuid::createUuid(), {}, {QStringLiteral("IMissing")});
            }},
        {"NullGuid", [](TypeLibBuilder& b) { b.addInterface(QStringLiteral("IX"), QUuid(), {}); }},
    };
    for (const BadLibrary& c : cases) {
        SCOPED_TRACE(c.name);
        // A new builder for each case keeps the fault of one from reaching the next.
        TypeLibBuilder builder(QStringLiteral("Bad"), QUuid::createUuid(), 1, 0, {});
        c.describe(builder);
        EXPECT_THROW(builder.build(), ETypeLibError);
    }
}

// The message has to name the library, the unknown parent and the interface that asked for it, so
// that the faulty description can be found.
TEST(TypeInfo, ErrorNamesTheLibraryAndTheFault)
{
    TypeLibBuilder builder(QStringLiteral("Torrevane"), QUuid::createUuid(), 1, 0, {});
    builder.addInterface(QStringLiteral("IPipeNet"), QUuid::createUuid(), {}, QStringLiteral("IPipeNetPart"));
    try {
        builder.build();
        FAIL();
    } catch (const ETypeLibError& e) {
        EXPECT_EQ(e.message(),
            QStringLiteral("Библиотека типов Torrevane: предок IPipeNetPart интерфейса IPipeNet неизвестен"));
    }
}

} // namespace
