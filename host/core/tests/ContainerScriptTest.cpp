// A script reaches a library map view through the twins the view registers
// with the host's script engine, as the main window's view is reached.

#include "host/core/ScriptHost.h"
#include "sx/compositions/Bookmarks.h"
#include "sx/compositions/CompositionPages.h"
#include "sx/compositions/ContainerScripts.h"
#include "sx/compositions/FolderLayers.h"
#include "sx/compositions/LayeredContainers.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

// The view is registered before the script runs, because the script finds it through the engine.
// The clicks are sent after runFile has returned, so the mode the script installed has to stay
// alive and keep hearing the mouse.
TEST(ContainerScript, ExampleZoomsToABookmarkHidesALayerAndHearsClicksInItsOwnMode)
{
    QStringList printed;
    ScriptHost host([&](const QString& line) { printed.append(line); });
    ScriptLimits limits;
    limits.timeoutSeconds = 60;
    host.setLimits(limits);

    TLayeredComposition composition;
    TFolderLayer* root = composition.GetActivePage()->RootFolder();
    auto* houses = static_cast<TFolderLayer*>(TFolderLayer::StaticClass().Create(root->Page(), root));
    houses->SetCaption(QStringLiteral("Дома"));
    TContainerBookmark* mark = composition.Bookmarks().Add(nullptr);
    mark->FlatCenter = {100, 50};
    mark->FlatDeviceScale = 2;
    mark->Description = QStringLiteral("Котельная");

    TLayeredContainer view;
    view.resize(200, 200);
    // The viewport is given its size directly, so that the click points (20, 30) and (150, 60) lie
    // inside it.
    view.viewport()->resize(200, 200);
    view.SetComposition(&composition);
    view.show();

    RegisterContainerScripting(host.engine(), &view, [&host](IDispatch* object) { return host.wrap(object); });
    host.runFile(QStringLiteral(EXAMPLES_DIR "/view-modes.js"));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(20, 30));
    QTest::mouseClick(view.viewport(), Qt::RightButton, {}, QPoint(150, 60));

    // The first three lines are printed by the script as it runs, the last two by its mode on the
    // clicks: 1 for the left button, 2 for the right.
    EXPECT_EQ(printed,
        (QStringList {QStringLiteral("Закладка «Котельная»: центр 100.0 50.0 масштаб 2"),
            QStringLiteral("Слой «Дома» виден: false"),
            QStringLiteral("Режим ContainerModeCOM текущий: true режимов у окна: 1"),
            QStringLiteral("Щелчок 1 в точке 20 30"), QStringLiteral("Щелчок 2 в точке 150 60")}));
    EXPECT_FALSE(houses->Visible());
    EXPECT_EQ(GetModeCaption(view.CurrentModeHandler()), QStringLiteral("Отметки"));
    // Parts the two while both are whole; the locals then go in reverse order, the view before the
    // composition.
    view.SetComposition(nullptr);
}

} // namespace
