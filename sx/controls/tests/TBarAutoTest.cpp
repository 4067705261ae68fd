/*
 * Tests the automation objects, called twins here, that expose the toolbar set, its toolbars and
 * their items to scripts. Calls go in through the interfaces directly or by name through the
 * dispatch helpers, and the results are checked on both sides, in the twin and in the model. A
 * twin can outlive its model, so several checks destroy the model first and then use the twin.
 * Failures have to come out as a failed HRESULT together with an error description.
 */
#include "sx/controls/TBarAuto.h"

#include "platform/com/ErrorInfo.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

namespace {

TV_DECLARE_EXCEPTION(EWindowGone, Exception);

// A set whose window refuses to be rebuilt.
class FailingSet : public TDocToolbars
{
public:
    // The exception starts inside the twin's Apply, which has to turn it into an HRESULT instead
    // of letting it pass through the interface.
    void ApplyToWindow() override { throw EWindowGone(QStringLiteral("Окно документа закрыто")); }
};

// Gives an empty string when no error object is set, so a missing description shows up as a failed
// comparison.
QString lastErrorDescription()
{
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK || !info) {
        return {};
    }
    QString description;
    info->GetDescription(&description);
    return description;
}

} // namespace

TEST(ToolbarAutomation, ApplyReportsItsFailure)
{
    FailingSet set;
    ComPtr<IDocToolbars> twin = GetAutomationObject(&set);
    const HRESULT hr = twin->Apply();
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(lastErrorDescription(), QStringLiteral("Окно документа закрыто"));
    // Through the dispatch interface the script sees the error.
    try {
        // The same failure by name: oleCall turns the failed HRESULT back into an exception. The
        // test looks for the text inside the message, so the helper may add words of its own.
        oleCall(twin.get(), QStringLiteral("Apply"));
        FAIL() << "Apply reported success";
    } catch (const Exception& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("Окно документа закрыто")));
    }
    // The counterpart with a plain set shows that the failure above comes from the override.
    TDocToolbars sound;
    EXPECT_EQ(GetAutomationObject(&sound)->Apply(), S_OK);
}

TEST(ToolbarAutomation, OneTwinPerModelAndForgottenBothWays)
{
    // Held by pointer because the set has to be destroyed while its twin is still in use.
    auto set = std::make_unique<TDocToolbars>();
    ComPtr<IDocToolbars> twin = GetAutomationObject(set.get());
    // A second request gives the same object, so scripts can compare twins by identity.
    EXPECT_EQ(GetAutomationObject(set.get()).get(), twin.get());
    ComPtr<IUserToolbar> first;
    ComPtr<IUserToolbar> second;
    ASSERT_EQ(twin->AddUserToolbar(first.put()), S_OK);
    ASSERT_EQ(twin->AddUserToolbar(second.put()), S_OK);
    std::int32_t id1 = 0;
    std::int32_t id2 = 0;
    first->get_Id(&id1);
    second->get_Id(&id2);
    EXPECT_EQ(id2, id1 + 1);
    std::int32_t count = 0;
    twin->get_Count(&count);
    EXPECT_EQ(count, 2);
    // The twin of a deleted toolbar answers with empty values and ignores writes.
    ComPtr<IUserItem> item;
    ASSERT_EQ(
        second->AddItem(-1, 2, QStringLiteral("M.Go"), QStringLiteral("&Пуск"), QStringLiteral("x"), 7, item.put()),
        S_OK);
    // The item was added as "&Пуск", and the twin returns the caption without the mnemonic sign.
    QString caption;
    item->get_Caption(&caption);
    EXPECT_EQ(caption, QStringLiteral("Пуск"));
    ASSERT_EQ(second->Delete(), S_OK);
    // A value other than 0, so that reading 0 proves the getter wrote its result even though the
    // toolbar is gone.
    std::int32_t value = 5;
    second->get_ItemCount(&value);
    EXPECT_EQ(value, 0);
    second->get_Id(&value);
    EXPECT_EQ(value, 0);
    item->get_ImageIndex(&value);
    EXPECT_EQ(value, -1);
    item->get_Command(&caption);
    EXPECT_TRUE(caption.isEmpty());
    // The write reports success although there is nothing left to write to. The next read shows
    // that nothing was kept.
    EXPECT_EQ(second->put_PluginName(QStringLiteral("x")), S_OK);
    second->get_PluginName(&caption);
    EXPECT_TRUE(caption.isEmpty());
    // Now the model goes before the twin. The twin must notice this, count 0 toolbars and accept
    // Apply without doing anything.
    set.reset();
    twin->get_Count(&value);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(twin->Apply(), S_OK);
}

TEST(ToolbarAutomation, PositionIsALivePoint)
{
    TDocToolbars set;
    auto* fixed = new TFixedToolbar(&set);
    fixed->Left = 10;
    fixed->Top = 20;
    ComPtr<IDocToolbar> twin = GetAutomationObject(static_cast<TDocToolbar*>(fixed));
    ComPtr<IAutoPoint> point;
    ASSERT_EQ(twin->get_Position(point.put()), S_OK);
    std::int32_t x = 0;
    point->get_X(&x);
    EXPECT_EQ(x, 10);
    // The point is no copy: writing X changes the toolbar's Left at once and leaves Top alone.
    point->put_X(77);
    EXPECT_EQ(fixed->Left, 77);
    EXPECT_EQ(fixed->Top, 20);
    // A free point, tied to no toolbar. Assigning it moves the toolbar to its coordinates.
    ComPtr<IAutoPoint> other = CreateAutoPoint(QPoint(-3, 4), {});
    ASSERT_EQ(twin->put_Position(other.get()), S_OK);
    EXPECT_EQ(fixed->Left, -3);
    EXPECT_EQ(fixed->Top, 4);
    // A null point is refused with a description and does not crash the call.
    EXPECT_TRUE(FAILED(twin->put_Position(nullptr)));
    EXPECT_EQ(lastErrorDescription(), QStringLiteral("COM-объект недоступен"));
    // Starts as true, so false proves that the getter wrote it.
    bool user = true;
    twin->get_IsUserToolbar(&user);
    EXPECT_FALSE(user);
}

TEST(ToolbarAutomation, ScriptsReachMembersByName)
{
    Registry::useMemoryStore();
    TDocToolbars set;
    ComPtr<IDocToolbars> twin = GetAutomationObject(&set);
    const OleVariant added = oleCall(twin.get(), QStringLiteral("AddUserToolbar"));
    ComPtr<IDispatch> toolbar = added.toDispatch();
    ASSERT_TRUE(toolbar);
    olePut(toolbar.get(), QStringLiteral("Caption"), OleVariant(QStringLiteral("Скрипт")));
    oleCall(toolbar.get(), QStringLiteral("AddItem"),
        {OleVariant(std::int32_t(-1)), OleVariant(std::int32_t(4)), OleVariant(QString()), OleVariant(QString()),
            OleVariant(QString()), OleVariant(std::int32_t(-1))});
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("Count")).toInt(), 1);
    EXPECT_EQ(oleGet(toolbar.get(), QStringLiteral("ItemCount")).toInt(), 1);
    // The caption set by name has reached the model, not just the twin.
    EXPECT_EQ(set.Toolbars(0)->GetCaption(), QStringLiteral("Скрипт"));
    EXPECT_TRUE(oleGet(toolbar.get(), QStringLiteral("IsUserToolbar")).toBool());
    // Nothing has been saved in the memory store, so there is no layout to load.
    EXPECT_FALSE(oleCall(twin.get(), QStringLiteral("Load")).toBool());
}
