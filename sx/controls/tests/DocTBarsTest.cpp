/*
 * Tests the toolbar configuration of a document window: its binary layout, its storage in the
 * registry and its transfer to and from real toolbars. A set holds descriptions of fixed toolbars,
 * which the program defines, and of user toolbars with items. UpdateFromWindow fills the set from
 * the window and ApplyToWindow builds the window from the set. Layout tests assemble bytes by hand
 * for current, older and damaged data, and check that a refused layout leaves the set as it was.
 * Registry tests run on a memory store, and since a set with a ConfigName saves itself on
 * destruction, they clear that name wherever this would disturb them.
 */
#include "sx/controls/DocTBars.h"

#include "sx/controls/ImgLists.h"
#include "sx/controls/Plugins.h"

#include "platform/registry/Registry.h"
#include "sx/base/SStreams.h"
#include "sx/base/Storages.h"

#include <QBuffer>
#include <QMenu>
#include <QtEndian>

#include <gtest/gtest.h>

#include <limits>

namespace {

// Bytes of a layout, written field by field as the format lists them.
class LayoutBytes
{
public:
    LayoutBytes& i32(std::int32_t value)
    {
        // Layouts hold little-endian numbers, so the value is converted before its four bytes are
        // copied; the bytes are then the same on any host.
        const std::int32_t le = qToLittleEndian(value);
        m_bytes.append(reinterpret_cast<const char*>(&le), 4);
        return *this;
    }
    LayoutBytes& byte(std::uint8_t value)
    {
        m_bytes.append(char(value));
        return *this;
    }
    // A text is its length in bytes, as a 32-bit number, followed by the bytes without a
    // terminator.
    LayoutBytes& str(const QByteArray& text)
    {
        i32(std::int32_t(text.size()));
        m_bytes.append(text);
        return *this;
    }
    QByteArray bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// Writes the set to memory. With fixedOnly the user toolbars are left out.
QByteArray save(TDocToolbars& set, bool fixedOnly = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    set.SaveToStream(buffer, false, fixedOnly);
    return bytes;
}

// Takes the bytes by value because QBuffer needs a writable array to point to; the caller's copy
// stays as it is.
void load(TDocToolbars& set, QByteArray bytes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    set.LoadFromStream(buffer);
}

// The layout of the format's example: one fixed toolbar, 59 bytes.
QByteArray exampleLayout()
{
    // The fields after the name are visible, left, top, first control width and floating, and the
    // dock height closes the layout. The sizes add up to 12 for version, count and kind, 29 for
    // the name, 14 for the placement and 4 for the height, 59 in all.
    return LayoutBytes()
        .i32(10)
        .i32(1)
        .i32(0)
        .str("ContainerDrawItemsToolbar")
        .byte(1)
        .i32(0)
        .i32(0)
        .i32(120)
        .byte(0)
        .i32(26)
        .bytes();
}

// A set with a fixed and a user toolbar of two items.
void fillSample(TDocToolbars& set)
{
    // A toolbar created with a set adds itself to it, so the pointers here are used only to fill
    // in the fields. Most values differ from those of a new toolbar, so a field lost on the way
    // through the layout is noticed.
    auto* fixed = new TFixedToolbar(&set);
    fixed->Name = QStringLiteral("MainToolbar");
    fixed->Left = 4;
    fixed->Top = 30;
    auto* user = new TUserToolbar(&set);
    user->Id = 7;
    user->Caption = QStringLiteral("Мои команды");
    user->PluginName = QStringLiteral("Heating");
    user->CaptionMode = 2;
    user->Floating = true;
    user->Left = -15;
    user->Top = 400;
    user->Visible = false;
    user->AddItem(
        -1, uiWindowMacro, QStringLiteral("Module1.Run"), QStringLiteral("&Пуск"), QStringLiteral("Запуск"), 12);
    // The reference is used right away, before another item is added to the toolbar.
    TUserItem& sticky = user->AddItem(-1, uiViewMode, QStringLiteral("Zoom"), QString(), QString(), 5);
    sticky.Sticky = true;
    sticky.Grouped = true;
    set.DockHeight = 52;
}

// Puts the registry on a memory store before each test, so that saved layouts do not reach the
// real one.
class RegistryFixture : public ::testing::Test
{
protected:
    void SetUp() override { Registry::useMemoryStore(); }
};

} // namespace

TEST(DocToolbarsLayout, ExampleBytesAreWrittenAndRead)
{
    TDocToolbars set;
    auto* fixed = new TFixedToolbar(&set);
    fixed->Name = QStringLiteral("ContainerDrawItemsToolbar");
    fixed->FirstControlWidth = 120;
    set.DockHeight = 26;
    const QByteArray written = save(set);
    EXPECT_EQ(written.size(), 59);
    // Compared as hex text, so a failure shows which bytes differ.
    EXPECT_EQ(written.toHex(), exampleLayout().toHex());

    TDocToolbars read;
    load(read, exampleLayout());
    ASSERT_EQ(read.Count(), 1);
    auto* back = dynamic_cast<TFixedToolbar*>(read.Toolbars(0));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Name, QStringLiteral("ContainerDrawItemsToolbar"));
    EXPECT_TRUE(back->Visible);
    EXPECT_FALSE(back->Floating);
    EXPECT_EQ(back->Left, 0);
    EXPECT_EQ(back->Top, 0);
    EXPECT_EQ(back->FirstControlWidth, 120);
    EXPECT_EQ(read.DockHeight, 26);
}

TEST(DocToolbarsLayout, UserToolbarsGoAndComeBackWhole)
{
    TDocToolbars set;
    fillSample(set);
    const QByteArray bytes = save(set);
    TDocToolbars read;
    load(read, bytes);
    ASSERT_EQ(read.Count(), 2);
    auto* user = dynamic_cast<TUserToolbar*>(read.Toolbars(1));
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->Id, 7);
    EXPECT_EQ(user->Caption, QStringLiteral("Мои команды"));
    EXPECT_EQ(user->PluginName, QStringLiteral("Heating"));
    EXPECT_EQ(user->CaptionMode, 2);
    EXPECT_TRUE(user->Floating);
    EXPECT_FALSE(user->Visible);
    EXPECT_EQ(user->Left, -15);
    EXPECT_EQ(user->Top, 400);
    ASSERT_EQ(user->ItemCount(), 2);
    // The sample's "&Пуск" was given to a macro item, and its ampersand is gone after AddItem.
    EXPECT_EQ(user->Items(0).Caption, QStringLiteral("Пуск"));
    EXPECT_EQ(user->Items(0).Hint, QStringLiteral("Запуск"));
    EXPECT_EQ(user->Items(0).ImageIndex, 12);
    EXPECT_EQ(user->Items(1).Kind, uiViewMode);
    EXPECT_TRUE(user->Items(1).Sticky);
    EXPECT_TRUE(user->Items(1).Grouped);
    EXPECT_EQ(read.DockHeight, 52);
    // Saving the reloaded set again covers the fields that have no check of their own above.
    EXPECT_EQ(save(read), bytes);
}

TEST(DocToolbarsLayout, FixedOnlyLeavesNoTraceOfUserToolbars)
{
    TDocToolbars set;
    fillSample(set);
    const QByteArray bytes = save(set, true);
    TDocToolbars read;
    load(read, bytes);
    ASSERT_EQ(read.Count(), 1);
    // The count in the layout has to shrink along with the records, or the reader would look for a
    // second toolbar.
    EXPECT_FALSE(read.Toolbars(0)->IsUserToolbar());
    // Version, count 1, the fixed record (kind, name, 14 placement bytes), the dock height.
    EXPECT_EQ(bytes.size(), 4 + 4 + 4 + 4 + 11 + 14 + 4);
}

namespace {

// A layout version and the name its test case gets.
struct OlderVersion
{
    const char* name;
    int version;
};

// One fixed and one user toolbar with one item, as a layout of that version holds them.
QByteArray olderLayout(int v)
{
    // Each condition adds a field from the version that introduced it, in the order the reader
    // expects. One missing or extra field would shift the rest.
    LayoutBytes b;
    b.i32(v).i32(2);
    b.i32(0).str("Main");
    // Up to version 4 the placement grew piece by piece, and just for the fixed toolbar. From
    // version 5 on, both kinds of toolbar carry the full 14 bytes.
    if (v <= 4) {
        b.byte(0).i32(5).i32(6);
    }
    if (v == 3 || v == 4) {
        b.i32(77);
    }
    if (v == 4) {
        b.byte(1);
    }
    if (v > 4) {
        b.byte(0).i32(5).i32(6).i32(77).byte(1);
    }
    // Starts the user toolbar: kind 1, then Id 3.
    b.i32(1).i32(3);
    if (v > 9) {
        b.str("Plug");
    }
    if (v > 5) {
        b.str("Bar");
    }
    if (v > 6) {
        b.byte(1);
    }
    b.i32(1);
    // Item kind 3 is uiCommonMacro, as the test below expects.
    b.byte(3).str("M.Go");
    if (v > 6) {
        b.str("Go");
    }
    b.str("Hint");
    // Versions up to 7 hold one more text after the hint. The reader has to skip it, otherwise its
    // length would be taken for the image index.
    if (v <= 7) {
        b.str("dropped");
    }
    b.i32(9);
    if (v > 8) {
        b.byte(1).byte(1);
    }
    if (v > 4) {
        b.byte(0).i32(11).i32(12).i32(0).byte(1);
    }
    // Versions 0 and 1 end without a dock height.
    if (v > 1) {
        b.i32(33);
    }
    return b.bytes();
}

class OlderVersions : public ::testing::TestWithParam<OlderVersion>
{
};

} // namespace

TEST_P(OlderVersions, AreRead)
{
    const int v = GetParam().version;
    TDocToolbars set;
    // A value that no layout here contains, so an unchanged 99 proves that versions without a dock
    // height leave the field alone.
    set.DockHeight = 99;
    load(set, olderLayout(v));
    ASSERT_EQ(set.Count(), 2);
    const TDocToolbar& fixed = *set.Toolbars(0);
    EXPECT_FALSE(fixed.Visible);
    EXPECT_EQ(fixed.Left, 5);
    EXPECT_EQ(fixed.Top, 6);
    // Version 3 brought the first control width and version 4 the floating flag; older layouts
    // leave 0 and false.
    EXPECT_EQ(fixed.FirstControlWidth, v >= 3 ? 77 : 0);
    EXPECT_EQ(fixed.Floating, v >= 4);
    auto* user = dynamic_cast<const TUserToolbar*>(set.Toolbars(1));
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->Id, 3);
    EXPECT_EQ(user->PluginName, v > 9 ? QStringLiteral("Plug") : QString());
    EXPECT_EQ(user->Caption, v > 5 ? QStringLiteral("Bar") : QString());
    EXPECT_EQ(user->CaptionMode, v > 6 ? 1 : 0);
    // Up to version 4 user toolbars keep the placement of a new description.
    EXPECT_EQ(user->Visible, v <= 4);
    EXPECT_EQ(user->Left, v > 4 ? 11 : 0);
    EXPECT_EQ(user->Top, v > 4 ? 12 : 0);
    EXPECT_EQ(user->Floating, v > 4);
    ASSERT_EQ(user->ItemCount(), 1);
    const TUserItem& item = user->Items(0);
    EXPECT_EQ(item.Kind, uiCommonMacro);
    EXPECT_EQ(item.Command, QStringLiteral("M.Go"));
    EXPECT_EQ(item.Caption, v > 6 ? QStringLiteral("Go") : QString());
    EXPECT_EQ(item.Hint, QStringLiteral("Hint"));
    EXPECT_EQ(item.ImageIndex, 9);
    EXPECT_EQ(item.Sticky, v > 8);
    EXPECT_EQ(item.Grouped, v > 8);
    EXPECT_EQ(set.DockHeight, v > 1 ? 33 : 99);
}

// Runs the test for versions 0 to 10. The lambda turns the name into part of the test name, so a
// failure tells the version.
INSTANTIATE_TEST_SUITE_P(DocToolbarsLayout, OlderVersions,
    ::testing::Values(OlderVersion {"v0", 0}, OlderVersion {"v1", 1}, OlderVersion {"v2", 2}, OlderVersion {"v3", 3},
        OlderVersion {"v4", 4}, OlderVersion {"v5", 5}, OlderVersion {"v6", 6}, OlderVersion {"v7", 7},
        OlderVersion {"v8", 8}, OlderVersion {"v9", 9}, OlderVersion {"v10", 10}),
    [](const ::testing::TestParamInfo<OlderVersion>& info) { return std::string(info.param.name); });

TEST(DocToolbarsLayout, RecordKindTwoIsAUserToolbar)
{
    QByteArray bytes = olderLayout(10);
    // The second record's kind follows the first record: version, count, fixed record.
    const int at = 4 + 4 + 4 + 8 + 1 + 8 + 4 + 1;
    // Guards the offset, which comes to 34: if the builder changes, the test stops here rather
    // than altering another field. Numbers are little-endian, so changing this one byte turns kind
    // 1 into 2.
    ASSERT_EQ(bytes.at(at), 1);
    bytes[at] = 2;
    TDocToolbars set;
    load(set, bytes);
    ASSERT_EQ(set.Count(), 2);
    EXPECT_TRUE(set.Toolbars(1)->IsUserToolbar());
}

TEST(DocToolbarsLayout, NewerVersionIsRefusedAndTheSetKept)
{
    TDocToolbars set;
    fillSample(set);
    const QByteArray before = save(set);
    QByteArray newer = exampleLayout();
    // The version is the first number and its low byte comes first, so this turns 10 into 11.
    newer[0] = 11;
    try {
        load(set, newer);
        FAIL() << "a newer layout was read";
    } catch (const EVersionMismatch& error) {
        EXPECT_EQ(error.message(),
            QStringLiteral("Необходимо обновить версию программы, т.к. произошла ошибка версии при считывании "
                           "[панель инструментов]"));
    }
    EXPECT_EQ(set.Count(), 2);
    // Comparing the saved bytes shows that the refused load changed nothing the layout records.
    EXPECT_EQ(save(set), before);
}

namespace {
// One kind of damage. The bytes come from a function, so they are built when the test runs and not
// while the test cases are registered.
struct Damage
{
    const char* name;
    std::function<QByteArray()> bytes;
};
class DamagedLayouts : public ::testing::TestWithParam<Damage>
{
};
} // namespace

// A damaged layout is refused whole: nothing of it replaces the set.
TEST_P(DamagedLayouts, AreRefusedAndTheSetKept)
{
    TDocToolbars set;
    fillSample(set);
    const QByteArray before = save(set);
    // The sample set is filled beforehand, so a reader that replaced toolbars before reaching the
    // damage would fail the comparison below.
    EXPECT_THROW(load(set, GetParam().bytes()), EStreamError);
    EXPECT_EQ(save(set), before);
}

// The first cut keeps 47 bytes and ends after one byte of Top. The item kind is one byte placed
// before the command's 4-byte length, hence the 5 subtracted from the position of "M.Go". The huge
// counts have few or no bytes behind them, so they must be refused as more than the data can hold.
// The last text claims 0x800001 bytes, one more than 0x800000.
INSTANTIATE_TEST_SUITE_P(DocToolbarsLayout, DamagedLayouts,
    ::testing::Values(Damage {"CutInsidePosition", [] { return exampleLayout().left(4 + 4 + 4 + 29 + 1 + 5); }},
        Damage {"CutBeforeDockHeight", [] { return exampleLayout().left(55); }},
        Damage {"CutInsideItemKind",
            [] {
                const QByteArray whole = olderLayout(10);
                return whole.left(whole.indexOf("M.Go") - 5);
            }},
        Damage {"UnknownItemKind",
            [] {
                QByteArray bytes = olderLayout(10);
                bytes[bytes.indexOf("M.Go") - 5] = char(6);
                return bytes;
            }},
        Damage {"NegativeCount", [] { return LayoutBytes().i32(10).i32(-1).i32(0).bytes(); }},
        Damage {"CountBeyondTheData", [] { return LayoutBytes().i32(10).i32(0x10000000).i32(0).bytes(); }},
        Damage {"ItemCountBeyondTheData",
            [] { return LayoutBytes().i32(10).i32(1).i32(1).i32(1).str("").str("").byte(0).i32(0x7FFFFFFF).bytes(); }},
        Damage {"StringLongerThanAllowed", [] { return LayoutBytes().i32(10).i32(1).i32(0).i32(0x800001).bytes(); }}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

TEST(DocToolbars, NewUserToolbarTakesTheNextId)
{
    TDocToolbars set;
    // The first Id is 1. After that a new toolbar takes the highest Id plus one, whatever the
    // order of the others: with 3 and 1 present it gets 4. Fixed toolbars take no part in this.
    EXPECT_EQ((new TUserToolbar(&set))->Id, 1);
    TDocToolbars other;
    (new TUserToolbar(&other))->Id = 3;
    new TFixedToolbar(&other);
    (new TUserToolbar(&other))->Id = 1;
    EXPECT_EQ((new TUserToolbar(&other))->Id, 4);
    // A layout may hold the largest Id there is: then the first free one is taken.
    TDocToolbars full;
    (new TUserToolbar(&full))->Id = 1;
    (new TUserToolbar(&full))->Id = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ((new TUserToolbar(&full))->Id, 2);
}

TEST(DocToolbars, ItemsAreAddedMovedAndDeleted)
{
    TDocToolbars set;
    auto* user = new TUserToolbar(&set);
    // An index of -1 appends; other values insert before that position. The texts go from "a" to
    // "ab" and then to "cab".
    user->AddItem(-1, uiSeparator, {}, {}, {}, -1).Command = QStringLiteral("a");
    user->AddItem(1, uiSeparator, {}, {}, {}, -1).Command = QStringLiteral("b");
    user->AddItem(0, uiSeparator, {}, {}, {}, -1).Command = QStringLiteral("c");
    ASSERT_EQ(user->ItemCount(), 3);
    const auto order = [&] {
        QString text;
        for (int i = 0; i < user->ItemCount(); ++i) {
            text += user->Items(i).Command;
        }
        return text;
    };
    EXPECT_EQ(order(), QStringLiteral("cab"));
    // A target beyond the end means the last place, so "c" moves from the front to the back.
    user->MoveItem(0, 99);
    EXPECT_EQ(order(), QStringLiteral("abc"));
    user->DeleteItem(1);
    EXPECT_EQ(order(), QStringLiteral("ac"));
}

TEST(DocToolbars, ActionItemsTakeTheActionsTexts)
{
    QWidget form;
    TActionList list(&form);
    auto* action = new TCustomAction(QStringLiteral("ActOpen"), QStringLiteral("&Открыть"), &form);
    action->setToolTip(QStringLiteral("Открыть файл"));
    action->SetImageIndex(42);
    list.Add(action);
    TDocToolbars set;
    set.SetActionList(&list);
    auto* user = new TUserToolbar(&set);
    // The name differs in case from the action's, and the action is still found. Missing texts and
    // the image index -1 are filled from the action, and its caption keeps the ampersand.
    const TUserItem& fromAction = user->AddItem(-1, uiWindowAction, QStringLiteral("actopen"), {}, {}, -1);
    EXPECT_EQ(fromAction.Caption, QStringLiteral("&Открыть"));
    EXPECT_EQ(fromAction.Hint, QStringLiteral("Открыть файл"));
    EXPECT_EQ(fromAction.ImageIndex, 42);
    // Values given by the caller win over those of the action.
    const TUserItem& own = user->AddItem(-1, uiWindowAction, QStringLiteral("ActOpen"), QStringLiteral("Моё"), {}, 3);
    EXPECT_EQ(own.Caption, QStringLiteral("Моё"));
    EXPECT_EQ(own.ImageIndex, 3);
    // An action that is not in the list leaves the item without caption and image instead of
    // failing.
    const TUserItem& missing = user->AddItem(-1, uiWindowAction, QStringLiteral("Nothing"), {}, {}, -1);
    EXPECT_TRUE(missing.Caption.isEmpty());
    EXPECT_EQ(missing.ImageIndex, -1);
    const TUserItem& macro = user->AddItem(-1, uiWindowMacro, QStringLiteral("M.X"), QStringLiteral("&Макрос"), {}, -1);
    EXPECT_EQ(macro.Caption, QStringLiteral("Макрос"));
}

TEST(DocToolbars, ExecutingAnItemWithoutItsProjectIsAWrongAction)
{
    TDocToolbars set;
    auto* user = new TUserToolbar(&set);
    user->AddItem(-1, uiWindowMacro, QStringLiteral("M.X"), {}, {}, -1);
    user->AddItem(-1, uiSeparator, {}, {}, {}, -1);
    try {
        // The set has no macro project yet, so the call must throw. Once a project is set the same
        // call goes through, while the second item still throws.
        user->ExecuteItem(1);
        FAIL();
    } catch (const EDocToolbarError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Неверное действие"));
    }
    TMacroProject project;
    set.MacroProject = &project;
    EXPECT_NO_THROW(user->ExecuteItem(1)); // the macro host is inactive: nothing runs
    EXPECT_THROW(user->ExecuteItem(2), EDocToolbarError);
}

TEST(DocToolbars, HintsShowShortcutsOnlyWhenAsked)
{
    // The hint setting is global, so the test sets it explicitly at the start and switches it off
    // again near the end.
    ApplicationHints().HintShortCuts = false;
    EXPECT_EQ(FormatHint(QStringLiteral("Масштаб"), (Qt::CTRL | Qt::Key_M).toCombined()), QStringLiteral("Масштаб"));
    ApplicationHints().HintShortCuts = true;
    EXPECT_EQ(FormatHint(QStringLiteral("Масштаб"), (Qt::CTRL | Qt::Key_M).toCombined()),
        QStringLiteral("Масштаб (%1)")
            .arg(QKeySequence((Qt::CTRL | Qt::Key_M).toCombined()).toString(QKeySequence::NativeText)));
    // With no hint text the shortcut is not shown on its own either.
    EXPECT_EQ(FormatHint(QString(), (Qt::CTRL | Qt::Key_M).toCombined()), QString());
    ApplicationHints().HintShortCuts = false;
    // Both characters of a doubled ampersand are removed, not reduced to one.
    EXPECT_EQ(StripAmpersands(QStringLiteral("&a&&b")), QStringLiteral("ab"));
}

// ---------------------------------------------------------------------------
// The registry.

TEST_F(RegistryFixture, KeyComesFromTheFirstStorageManagerOrIsFixed)
{
    // The fixed key applies just while no storage manager exists, so one left over from another
    // test has to stop this test.
    ASSERT_TRUE(StorageManagers().isEmpty());
    EXPECT_EQ(TDocToolbars::GetRegistryKey(), QStringLiteral("\\Software\\Brennovik\\Geldarro\\7\\Forms\\"));
    TStorageManager manager;
    manager.setCompany(QStringLiteral("Brennovik"));
    manager.setProduct(QStringLiteral("Torrevane"));
    // Creating the manager is enough to make it the source of the key, which then gets the same
    // "Forms\" ending.
    EXPECT_EQ(TDocToolbars::GetRegistryKey(), manager.GetRegistryKey(true) + QStringLiteral("Forms\\"));
}

TEST_F(RegistryFixture, NothingIsStoredOrReadWithoutAName)
{
    TDocToolbars set;
    fillSample(set);
    // The set has no ConfigName, so there is no key to write to; the later load reports false for
    // the same reason and keeps the two toolbars.
    set.SaveToRegistry();
    EXPECT_FALSE(Registry::instance().keyExists(RegistryRoot::CurrentUser, TDocToolbars::GetRegistryKey()));
    EXPECT_FALSE(set.LoadFromRegistry());
    EXPECT_EQ(set.Count(), 2);
}

TEST_F(RegistryFixture, MissingOrEmptyValuesReadNothing)
{
    TDocToolbars set;
    fillSample(set);
    set.ConfigName = QStringLiteral("Viewer");
    const QString key = TDocToolbars::GetRegistryKey() + set.ConfigName;
    // Three states in a row return false: no key, a key without the value, and a value of zero
    // length.
    EXPECT_FALSE(set.LoadFromRegistry());
    Registry::instance().createKey(RegistryRoot::CurrentUser, key);
    EXPECT_FALSE(set.LoadFromRegistry());
    Registry::instance().writeBinary(RegistryRoot::CurrentUser, key, QStringLiteral("Toolbar_Configuration"), {});
    EXPECT_FALSE(set.LoadFromRegistry());
    EXPECT_EQ(set.Count(), 2);
    set.ConfigName.clear(); // nothing saved on destruction
}

TEST_F(RegistryFixture, NewerValueIsRefusedAndTheSetKept)
{
    TDocToolbars set;
    fillSample(set);
    set.ConfigName = QStringLiteral("Viewer");
    QByteArray newer = exampleLayout();
    newer[0] = 11;
    Registry::instance().writeBinary(RegistryRoot::CurrentUser, TDocToolbars::GetRegistryKey() + set.ConfigName,
        QStringLiteral("Toolbar_Configuration"), newer);
    const QByteArray before = save(set);
    // Loading a newer layout from a stream throws, but loading it from the registry reports false.
    // The set stays as it was either way.
    EXPECT_FALSE(set.LoadFromRegistry());
    EXPECT_EQ(save(set), before);
    // Keeps the destructor from writing this set over the stored value.
    set.ConfigName.clear();
}

TEST_F(RegistryFixture, DestroyedSetStoresItsLayout)
{
    QByteArray expected;
    {
        TDocToolbars set;
        fillSample(set);
        set.ConfigName = QStringLiteral("Viewer");
        // Taken before the block ends, because the destructor at its closing brace does the
        // writing that is checked afterwards.
        expected = save(set);
    }
    EXPECT_EQ(Registry::instance().readBinary(RegistryRoot::CurrentUser,
                  TDocToolbars::GetRegistryKey() + QStringLiteral("Viewer"), QStringLiteral("Toolbar_Configuration")),
        expected);
    TDocToolbars again;
    again.ConfigName = QStringLiteral("Viewer");
    EXPECT_TRUE(again.LoadFromRegistry());
    EXPECT_EQ(save(again), expected);
    // Stops this second set from saving itself when the test ends.
    again.ConfigName.clear();
}

// ---------------------------------------------------------------------------
// The window.

namespace {

// A document window with a dock, two window toolbars and an action.
struct Window
{
    // The toolbars are children of the dock and the dock is a child of the form, so Qt deletes
    // them with the form. SetDock and SetActionList come last, when the widgets and the action
    // they rely on exist.
    Window()
    {
        form.resize(500, 300);
        dock = new QWidget(&form);
        dock->setGeometry(0, 0, 500, 30);
        main = new TDockableToolbar(dock);
        main->setObjectName(QStringLiteral("MainToolbar"));
        main->setWindowTitle(QStringLiteral("Главная"));
        main->addAction(QStringLiteral("x"));
        menuBar = new TDockableToolbar(dock);
        menuBar->setObjectName(QStringLiteral("ToolbarMenu"));
        menuBar->setWindowTitle(QStringLiteral("Меню"));
        open = new TCustomAction(QStringLiteral("ActOpen"), QStringLiteral("Открыть"), &form);
        open->SetImageIndex(1);
        actions.Add(open);
        set.SetDock(dock);
        set.SetActionList(&actions);
    }
    // Clearing the name stops the set from saving on destruction, so a test that wants its layout
    // stored has to call SaveToRegistry itself.
    ~Window() { set.ConfigName.clear(); }

    // Searches at any depth, since the user bars are children of the dock rather than of the form
    // itself.
    QList<TAcceptToolbar*> userBars() const { return form.findChildren<TAcceptToolbar*>(); }

    // Members are destroyed in reverse order. The set goes first, while the toolbars and the
    // action list it points to still exist, and the form goes last. The action list also needs the
    // form to be built before it.
    QWidget form;
    QWidget* dock;
    TDockableToolbar* main;
    TDockableToolbar* menuBar;
    TCustomAction* open;
    TActionList actions {&form};
    TDocToolbars set;
};

// Collects the button texts in order. Actions shown by some other widget than a tool button are
// skipped.
QStringList buttonTexts(QToolBar* bar)
{
    QStringList texts;
    for (QAction* action : bar->actions()) {
        if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action))) {
            texts.append(button->text());
        }
    }
    return texts;
}

} // namespace

TEST_F(RegistryFixture, ApplyingTwiceKeepsOneBarPerUserToolbar)
{
    Window window;
    window.set.UpdateFromWindow();
    auto* user = new TUserToolbar(&window.set);
    user->Caption = QStringLiteral("Свои");
    user->AddItem(-1, uiWindowAction, QStringLiteral("ActOpen"), {}, {}, -1);
    user->AddItem(-1, uiSeparator, {}, {}, {}, -1);
    user->AddItem(-1, uiWindowMacro, QStringLiteral("M.Go"), QStringLiteral("Макрос"), {}, 1096);
    auto* orphan = new TAcceptToolbar(window.dock);
    // No description has the Id 55, so this bar belongs to nothing and has to be removed by
    // ApplyToWindow.
    orphan->SetTag(55);
    // Becomes null when the bar is deleted, which makes the deletion testable without touching a
    // freed object.
    QPointer<TAcceptToolbar> orphanWatch = orphan;
    window.set.ApplyToWindow();
    // The second call has to find the bar of the first by its tag, the toolbar's Id, and reuse or
    // replace it; otherwise there would be two.
    window.set.ApplyToWindow();
    EXPECT_TRUE(orphanWatch.isNull());
    ASSERT_EQ(window.userBars().size(), 1);
    TAcceptToolbar* bar = window.userBars().first();
    EXPECT_EQ(bar->Tag(), user->Id);
    EXPECT_EQ(bar->windowTitle(), QStringLiteral("Свои"));
    // The separator appears as a button with an empty text, hence the empty string in the middle.
    EXPECT_EQ(buttonTexts(bar), (QStringList {QStringLiteral("Открыть"), QString(), QStringLiteral("Макрос")}));
}

TEST_F(RegistryFixture, PluginToolbarsFollowTheirPlugin)
{
    Window window;
    auto* free = new TUserToolbar(&window.set);
    auto* plugin = new TUserToolbar(&window.set);
    plugin->PluginName = QStringLiteral("Гидравлика");
    window.set.ApplyToWindow();
    // Searches the window on each call, so it does not depend on whether ApplyToWindow keeps or
    // rebuilds the bars.
    const auto barOf = [&](int id) {
        for (TAcceptToolbar* bar : window.userBars()) {
            if (bar->Tag() == id) {
                return bar;
            }
        }
        return static_cast<TAcceptToolbar*>(nullptr);
    };
    EXPECT_TRUE(barOf(free->Id)->isEnabled());
    // The bar exists without its plug-in but is disabled. It is enabled on the next ApplyToWindow
    // after the plug-in is added, and the plug-in name matches regardless of case.
    EXPECT_FALSE(barOf(plugin->Id)->isEnabled());
    PluginManager().AddPlugin(QStringLiteral("гидравлика"), true);
    window.set.ApplyToWindow();
    EXPECT_TRUE(barOf(plugin->Id)->isEnabled());
    // The plug-in manager is global, so it is freed to keep the added plug-in out of later tests.
    FreePluginManager();
}

TEST_F(RegistryFixture, ConfiguredToolbarsComeBackAfterRestart)
{
    {
        Window window;
        window.set.ConfigName = QStringLiteral("Document");
        // Reads the window's own toolbars into the set first, so that the saved layout holds them
        // next to the new user toolbar.
        window.set.UpdateFromWindow();
        auto* user = new TUserToolbar(&window.set);
        user->Caption = QStringLiteral("Свои");
        user->CaptionMode = 2;
        user->AddItem(-1, uiWindowAction, QStringLiteral("ActOpen"), {}, {}, -1);
        user->AddItem(-1, uiWindowMacro, QStringLiteral("M.Go"), QStringLiteral("Макрос"), {}, 1096);
        window.set.ApplyToWindow();
        // This move and the hiding below change the widgets, not the descriptions. They reach the
        // registry because saving reads the window again.
        window.userBars().first()->move(120, 3);
        SetToolbarVisible(window.main, false);
        // The window closes: the set stores what the window shows.
        TDocToolbars* set = &window.set;
        set->SaveToRegistry();
    }
    Window restarted;
    restarted.set.ConfigName = QStringLiteral("Document");
    ASSERT_TRUE(restarted.set.LoadFromRegistry());
    restarted.set.ApplyToWindow();
    ASSERT_EQ(restarted.userBars().size(), 1);
    TAcceptToolbar* bar = restarted.userBars().first();
    EXPECT_EQ(bar->windowTitle(), QStringLiteral("Свои"));
    EXPECT_EQ(bar->pos(), QPoint(120, 3));
    // Caption mode 2 puts the text beside the icon.
    EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_EQ(buttonTexts(bar), (QStringList {QStringLiteral("Открыть"), QStringLiteral("Макрос")}));
    EXPECT_TRUE(restarted.main->isHidden());
    EXPECT_FALSE(restarted.menuBar->isHidden());
}

TEST_F(RegistryFixture, FloatingBarsFloatAndDockAgain)
{
    Window window;
    window.set.UpdateFromWindow();
    // Looks the description up by name each time, so no pointer is kept across UpdateFromWindow,
    // which may rebuild the descriptions. It gives null when the toolbar is not described.
    const auto mainDescription = [&]() -> TFixedToolbar* {
        for (int i = 0; i < window.set.Count(); ++i) {
            auto* fixed = dynamic_cast<TFixedToolbar*>(window.set.Toolbars(i));
            if (fixed && fixed->Name == QStringLiteral("MainToolbar")) {
                return fixed;
            }
        }
        return nullptr;
    };
    ASSERT_NE(mainDescription(), nullptr);
    mainDescription()->Floating = true;
    mainDescription()->Left = 300;
    mainDescription()->Top = 200;
    window.set.ApplyToWindow();
    EXPECT_TRUE(window.main->IsFloating());
    // Reads the floating bar back, so position and state have to survive the way to the window and
    // back again.
    window.set.UpdateFromWindow();
    ASSERT_NE(mainDescription(), nullptr);
    EXPECT_TRUE(mainDescription()->Floating);
    EXPECT_EQ(mainDescription()->Left, 300);
    EXPECT_EQ(mainDescription()->Top, 200);
    mainDescription()->Floating = false;
    window.set.ApplyToWindow();
    EXPECT_FALSE(window.main->IsFloating());
    // Docking has to give the bar back to the dock, not just clear its floating state.
    EXPECT_EQ(window.main->parentWidget(), window.dock);
}

TEST_F(RegistryFixture, ShowingAllKeepsDisabledBarsHidden)
{
    Window window;
    window.menuBar->setEnabled(false);
    window.set.SetAllVisible(false);
    // Hiding everything hides the dock and leaves the bars' own flags alone. isHidden reports that
    // flag of the widget itself, so it works although the form is not shown.
    EXPECT_TRUE(window.dock->isHidden());
    EXPECT_FALSE(window.main->isHidden());
    window.set.SetAllVisible(true);
    EXPECT_FALSE(window.dock->isHidden());
    EXPECT_FALSE(window.main->isHidden());
    // Showing everything skips disabled bars and leaves them hidden.
    EXPECT_TRUE(window.menuBar->isHidden());
}

TEST_F(RegistryFixture, ResetRestoresTheRegisteredDefault)
{
    Window window;
    window.set.UpdateFromWindow();
    // Changes the description only; the window still shows the bar, and the layout saved next
    // differs from it in this point.
    window.set.Toolbars(0)->Visible = false;
    QByteArray layout;
    {
        QBuffer buffer(&layout);
        buffer.open(QIODevice::WriteOnly);
        window.set.SaveToStream(buffer, false, false);
    }
    // Defaults are looked up by the class name of the window.
    RegisterDefaultToolbarLayout(QString::fromLatin1(window.form.metaObject()->className()), layout);
    // Brings the description back in line with the visible bar, so the hidden state after the
    // reset can only come from the registered layout.
    window.set.UpdateFromWindow();
    EXPECT_FALSE(window.main->isHidden());
    window.set.ResetToDefault();
    EXPECT_TRUE(window.main->isHidden());
    // The defaults are shared by the whole process and would otherwise apply to later tests with
    // the same window class.
    ClearDefaultToolbarLayouts();
}

TEST_F(RegistryFixture, MenuListsTheBarsAndKeepsTheMenuBarOn)
{
    Window window;
    auto* user = new TUserToolbar(&window.set);
    user->Caption = QStringLiteral("Свои");
    user->AddItem(-1, uiWindowAction, QStringLiteral("ActOpen"), {}, {}, -1);
    window.set.ApplyToWindow();
    TAcceptToolbar* bar = window.userBars().first();
    auto* button = qobject_cast<TUserToolButton*>(bar->widgetForAction(bar->actions().first()));
    // The menu is built for this button, so the test cannot go on without it.
    ASSERT_NE(button, nullptr);
    QMenu menu;
    BuildToolbarMenu(&menu, &window.set, bar, button);
    QStringList texts;
    QAction* menuBarItem = nullptr;
    for (QAction* action : menu.actions()) {
        texts.append(action->text());
        if (action->text() == QStringLiteral("Меню")) {
            menuBarItem = action;
        }
    }
    // The two entries for the button come first because a button was passed along with the bar.
    EXPECT_EQ(texts.mid(0, 2), (QStringList {QStringLiteral("Свойства кнопки..."), QStringLiteral("Удалить кнопку")}));
    EXPECT_TRUE(texts.contains(QStringLiteral("Главная")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Свои")));
    EXPECT_TRUE(texts.contains(QStringLiteral("&Раскладка")));
    EXPECT_FALSE(texts.contains(QStringLiteral("&Настройка...")));
    ASSERT_NE(menuBarItem, nullptr);
    // The entry of the menu bar is listed but disabled, so the user cannot switch that bar off
    // from here.
    EXPECT_FALSE(menuBarItem->isEnabled());
    // "Удалить кнопку" takes the button off the toolbar and the bar is rebuilt.
    menu.actions().at(1)->trigger();
    // The deletion goes through to the description, not just to the button on the bar.
    EXPECT_EQ(user->ItemCount(), 0);
}
