/*
 * Lets a test hand a view a client mode that hardly interferes, then read back what was asked of
 * that mode. The recorder sends its logged members through one helper that appends to Calls and
 * reports success, while others, such as MouseMove and the paint notifications, succeed without
 * leaving a trace. Its answer fields are read at the moment of the call, so a test sets them
 * beforehand. The fixture builds the composition before the view that points to it and takes them
 * down in the opposite order.
 */
#pragma once

// What the twin tests share: the twins' classes registered as a hosting
// program registers them, a client mode's events that record their calls, and
// a shown layered view over a layered composition with a folder and a layer.

#include "sx/compositions/CompositionsTLB.h"
#include "sx/compositions/ContainerScripts.h"
#include "sx/compositions/LayeredContainers.h"

#include "LayerFixture.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

// Records each call by its member's name; MouseDown answers Handled, and
// GetModeInfo names the mode, when told to.
class TRecordingModeEvents final : public TComObject<IContainerModeEvents>
{
public:
    // Grows in call order and is not cleared by this class, so a test that looks at one step has
    // to clear it first.
    QStringList Calls;
    QString Caption;
    bool HandleClicks = false;
    // KeyDown writes this over the caller's key on each call, so the default 0 replaces whatever
    // key came in.
    std::int32_t KeyAnswer = 0;

    HRESULT Activate() override { return note(QStringLiteral("Activate")); }
    HRESULT Deactivate() override { return note(QStringLiteral("Deactivate")); }
    HRESULT ContextPopup(std::int32_t, std::int32_t, std::int32_t, WordBool*) override
    {
        return note(QStringLiteral("ContextPopup"));
    }
    HRESULT PopupClosed() override { return note(QStringLiteral("PopupClosed")); }
    HRESULT GetModeInfo(QString* caption, QString*, QString*, std::int32_t*, WordBool*, std::int32_t*, std::int32_t*,
        std::int32_t*) override
    {
        // An empty Caption leaves the caller's string as it was; the other out parameters are left
        // alone in either case.
        if (!Caption.isEmpty()) {
            *caption = Caption;
        }
        return note(QStringLiteral("GetModeInfo"));
    }
    HRESULT GetGroupNumber(std::int32_t*) override { return note(QStringLiteral("GetGroupNumber")); }
    HRESULT GetGroup(std::int32_t, QString*, std::int32_t*) override { return note(QStringLiteral("GetGroup")); }
    HRESULT GetItem(std::int32_t, std::int32_t, QString*, std::int32_t*, WordBool*, std::int32_t*) override
    {
        return note(QStringLiteral("GetItem"));
    }
    HRESULT GetOwnerDraw(WordBool*) override { return note(QStringLiteral("GetOwnerDraw")); }
    HRESULT DrawItem(
        std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override
    {
        return note(QStringLiteral("DrawItem"));
    }
    HRESULT InitiateAction() override { return S_OK; }
    HRESULT HandleMessage(std::int32_t, std::int32_t, std::int32_t, std::int32_t*, WordBool*) override { return S_OK; }
    HRESULT WindowCreated() override { return note(QStringLiteral("WindowCreated")); }
    // Answers 65541 for any arguments and adds nothing to Calls.
    HRESULT GetCursor(std::int32_t, std::int32_t, std::int32_t* cursor) override
    {
        *cursor = 0x10000 + 5;
        return S_OK;
    }
    // With HandleClicks off the caller's flag keeps its value instead of being cleared. The second
    // argument is left out of the log: button 1 at (20, 30) gives "MouseDown 1 20 30".
    HRESULT MouseDown(std::int32_t button, std::int32_t, std::int32_t x, std::int32_t y, WordBool* handled) override
    {
        *handled = HandleClicks ? WordTrue : *handled;
        return note(QStringLiteral("MouseDown %1 %2 %3").arg(button).arg(x).arg(y));
    }
    HRESULT MouseUp(std::int32_t button, std::int32_t, std::int32_t x, std::int32_t y, WordBool*) override
    {
        return note(QStringLiteral("MouseUp %1 %2 %3").arg(button).arg(x).arg(y));
    }
    HRESULT MouseMove(std::int32_t, std::int32_t, std::int32_t) override { return S_OK; }
    HRESULT MouseWheel(std::int32_t, std::int32_t, std::int32_t, WordBool, WordBool*) override
    {
        return note(QStringLiteral("MouseWheel"));
    }
    HRESULT MouseEnter() override { return S_OK; }
    HRESULT MouseLeave() override { return S_OK; }
    HRESULT KeyDown(std::int32_t* key, std::int32_t) override
    {
        *key = KeyAnswer;
        return note(QStringLiteral("KeyDown"));
    }
    HRESULT KeyUp(std::int32_t*, std::int32_t) override { return note(QStringLiteral("KeyUp")); }
    HRESULT KeyPress(std::int32_t*) override { return note(QStringLiteral("KeyPress")); }
    HRESULT Tracking(double, double, double*, double*) override { return note(QStringLiteral("Tracking")); }
    HRESULT Tracked(double*, double*, WordBool*) override { return note(QStringLiteral("Tracked")); }
    HRESULT ViewChanged() override { return S_OK; }
    HRESULT BeforeContentDraw() override { return S_OK; }
    HRESULT AfterContentDraw() override { return S_OK; }
    HRESULT AfterPaint() override { return S_OK; }
    HRESULT BeforePaint() override { return S_OK; }

private:
    HRESULT note(const QString& call)
    {
        Calls.append(call);
        return S_OK;
    }
};

class TwinTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterCompositionsClasses();
        Composition = std::make_unique<TLayeredComposition>();
        Streets = addFolder(*Composition, QStringLiteral("Улицы"));
        Houses = addRectLayer(*Composition, QStringLiteral("Дома"), {TModelRect {0, 100, 200, 0}});
        View = std::make_unique<TLayeredContainer>();
        View->resize(200, 200);
        View->viewport()->resize(200, 200);
        View->SetComposition(Composition.get());
        View->show();
    }
    // The view goes first because it was given a plain pointer to the composition, which must
    // outlive it.
    void TearDown() override
    {
        View.reset();
        Composition.reset();
    }

    // Declared ahead of the composition and the view, so it is constructed before them and
    // destroyed after them.
    FixtureLayerClasses m_classes;
    std::unique_ptr<TLayeredComposition> Composition;
    // Set by the helpers in SetUp; the fixture does not delete these pointers itself.
    TFolderLayer* Streets = nullptr;
    TRectTableLayer* Houses = nullptr;
    std::unique_ptr<TLayeredContainer> View;
};
