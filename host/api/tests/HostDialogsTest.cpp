/*
 * Checks which answer a host message box gives by default, which icons count as errors, and how
 * nested scopes of handlers answer boxes in a user's place. The last two tests depend on shared
 * handler state: one needs no handler installed, the other installs two and expects none once both
 * scopes have ended.
 */
#include "host/api/HostDialogs.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Each button is a bit of its own, so a box's buttons are these joined by bitwise or.
constexpr std::int32_t Ok = 0x00000400;
constexpr std::int32_t Yes = 0x00004000;
constexpr std::int32_t No = 0x00010000;
constexpr std::int32_t Cancel = 0x00400000;

} // namespace

TEST(HostDialogsTest, DefaultAnswerIsTheDefaultButtonElseTheFirstButtonElseOk)
{
    struct Case
    {
        std::int32_t buttons;
        std::int32_t defaultButton;
        std::int32_t answer;
    };
    // In the sets of two, the lower bit counts as the first button. The last row shows that a
    // default button wins even when the box lists no buttons.
    const Case cases[] = {
        {Yes | No, No, No},
        {Yes | No, 0, Yes},
        {No | Cancel, 0, No},
        {Ok, 0, Ok},
        {0, 0, Ok},
        {0, Cancel, Cancel},
    };
    for (const Case& c : cases) {
        HostMessageBox box;
        box.buttons = c.buttons;
        box.defaultButton = c.defaultButton;
        EXPECT_EQ(box.defaultAnswer(), c.answer) << c.buttons << " " << c.defaultButton;
    }
}

TEST(HostDialogsTest, WarningsAndCriticalBoxesAreErrors)
{
    const bool expected[] = {false, false, true, true, false};
    for (std::int32_t icon = 0; icon < 5; ++icon) {
        HostMessageBox box;
        box.icon = icon;
        EXPECT_EQ(box.isError(), expected[icon]) << icon;
    }
}

TEST(HostDialogsTest, WithoutHandlerThePluginShowsItsOwnBox)
{
    ASSERT_FALSE(hostRunsWithoutUser());
    // An arbitrary mark: with no handler the call must return false and leave the answer as it
    // was.
    std::int32_t answer = 17;
    EXPECT_FALSE(hostAnswersMessageBox({}, &answer));
    EXPECT_EQ(answer, 17);
}

TEST(HostDialogsTest, ScopeAnswersEveryBoxAndRestoresTheHandlerBefore)
{
    QStringList outer;
    QStringList inner;
    {
        HostMessageBoxScope first([&](const HostMessageBox& box) {
            outer.append(box.text);
            return box.defaultAnswer();
        });
        EXPECT_TRUE(hostRunsWithoutUser());
        {
            HostMessageBoxScope second([&](const HostMessageBox& box) {
                inner.append(box.caption + u':' + box.text);
                return Cancel;
            });
            std::int32_t answer = 0;
            EXPECT_TRUE(hostAnswersMessageBox({QStringLiteral("Torrevane"), QStringLiteral("Ошибка")}, &answer));
            EXPECT_EQ(answer, Cancel);
        }
        std::int32_t answer = 0;
        // The inner scope has ended, so the first handler answers again. No is the default but not
        // the first button, so the result shows which of the two was taken.
        HostMessageBox question {QStringLiteral("Torrevane"), QStringLiteral("Создать?"), Yes | No, No, 4};
        EXPECT_TRUE(hostAnswersMessageBox(question, &answer));
        EXPECT_EQ(answer, No);
    }
    EXPECT_FALSE(hostRunsWithoutUser());
    EXPECT_EQ(inner, QStringList {QStringLiteral("Torrevane:Ошибка")});
    EXPECT_EQ(outer, QStringList {QStringLiteral("Создать?")});
}
