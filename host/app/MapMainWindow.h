#pragma once

#include "host/core/CalculateCommand.h"
#include "sx/compositions/ContainerStdModes.h"

#include <QHash>
#include <QMainWindow>
#include <QPageLayout>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class CustomMapMode;
class LayerPanel;
class MapRevision;
class MapView;
class PluginHost;
class QAction;
class QActionGroup;
class QComboBox;
class QLabel;
class QMenu;
class QToolBar;
class TActionList;
class TCustomAction;
class TDocToolbars;
class ToolbarDock;
class TRasterUnderlayLayer;
class TVelkaImageList;

// The host's main window over one map file: the map view, the map modes the
// plug-in made (a toolbar "Режимы", the plain pointer first, then the view's
// own modes and those scripts added to it, then the plug-in's), the toolbars
// and menus of the map with their buttons and items running the map's
// actions, the choice of the active layer (the first graphic layer at
// first), and the host's own menu to save the map (through the safe save of
// map files) and to show the whole map. Icons come from the image indices
// the plug-in gave, through the shared image list.
//
// A window of the plug-in that asks to show a point on the map (the attribute
// dialog's flashPoint(QPointF) signal) has it flashed in the view. A message
// box of the plug-in keeps clear of what the map has selected
// (hostSelectionArea). Long work, the plug-in's and saving, shows the
// progress window of the library's progress service.
//
// The toolbars are one set on a dock across the top (TDocToolbars: shown,
// hidden and composed in the toolbar options dialog, the layout kept in the
// registry); the File menu lists the maps opened last, and Справка › Модули...
// the plug-in with its about window.
//
// The window loads the plug-in on construction and ends it when it goes.
// It may be shown before its map is read (open), so that a large map opens
// under the progress window instead of behind a window not yet painted.
class MapMainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // The window without a map yet. Raises EPluginError for a plug-in that
    // cannot be loaded or started.
    explicit MapMainWindow(const QString& moduleFileName, QWidget* parent = nullptr);
    // The window with the map of mapFileName opened. Raises EMapFileError
    // for a map that cannot be read and EPluginError as above.
    MapMainWindow(const QString& mapFileName, const QString& moduleFileName, QWidget* parent = nullptr);
    ~MapMainWindow() override;

    // Reads the map file on a worker thread, the window painting meanwhile
    // under the progress window ("Открытие карты..."), and shows the map.
    // Raises EMapFileError for a map that cannot be read, and for a second
    // map: a window shows one.
    void open(const QString& mapFileName);

    // Null until a map is open.
    MapView* view() const { return m_view; }
    LayerPanel* layerPanel() const { return m_layerPanel; }
    const OpenedMap& openedMap() const { return m_opened; }
    QString fileName() const { return m_fileName; }

    // Chooses a map mode as a click on its button does; null leaves the modes.
    void chooseMode(CustomMapMode* mode);
    // Runs a map action by name as its button or menu item does.
    void executeAction(const QString& name);
    // Saves the map to its file; false, after telling the user why, when it failed.
    bool save();
    // Saves the map to fileName, which becomes its file; on failure the map
    // keeps its file and false comes back, the user told why.
    bool saveAs(const QString& fileName);
    // Opens the map file in this window while it shows none, else in a
    // Geldarro of its own, beside this window.
    void openElsewhere(const QString& fileName);
    // The arguments of the Geldarro that opens fileName beside this window:
    // the same module, the window cascaded from this one (WindowPlacement.h).
    QStringList elsewhereArguments(const QString& fileName) const;
    // Whether the map was changed since it was read or saved: its features'
    // attributes, positions, captions or layers, or its named values but the
    // ones that only remember where the view was (the last highlighted
    // point). Selecting and highlighting change nothing. The title shows "*"
    // meanwhile.
    bool isModified() const;
    // The button of a mode ("" for the pointer), of an action, or null.
    QAction* modeAction(const QString& identifier) const;
    // Makes a standard mode of the view current (zoom in and out, pan,
    // measure distance and area), leaving the plug-in's mode.
    void chooseStandardMode(TContainerMode mode);
    // The button of a standard mode.
    QAction* standardModeAction(TContainerMode mode) const;
    // Makes a mode a script added to the view (view.AddMode) current, as its
    // button does, leaving the plug-in's mode; what the mode raises on coming
    // is told on the status bar, and the mode current before stays.
    void chooseClientMode(TContainerModeHandler* handler);
    // The button of a script's mode, in the modes bar and the menu Вид, after
    // the standard modes; null for a handler that is not listed (yet).
    QAction* clientModeAction(const TContainerModeHandler* handler) const;
    // Prints the visible area of the map to a PDF file, on a page turned as
    // orientation says, else to the area's shape; the selection is left
    // out. False, after telling the user why, when it failed.
    bool printToPdf(const QString& fileName, std::optional<QPageLayout::Orientation> orientation = std::nullopt);
    // Shows the map at the scale 1:denominator about the middle of the view.
    void showAtScale(double denominator);
    // Масштабы: the standard scales, each with its shortcut.
    QMenu* scalesMenu() const { return m_scalesMenu; }
    // The scale of the view as 1:N, N rounded, for the status bar.
    QString scaleText() const;
    // The composition document beside the map that keeps its view: layer
    // visibility and order, bookmarks, scales and the last view.
    QString viewStateFileName() const;
    // Writes it; false, after telling the user why, when it failed.
    bool saveViewState();
    // Makes a vector editing mode of the view current ("Редактирование",
    // "Редактирование частей", "Рисование"), leaving the other modes; the
    // active layer is the one edited.
    void chooseEditMode(const TContainerModeHandlerClass* mode);
    // The button of an editing mode; the Undo, Redo and Delete items.
    QAction* editModeAction(const TContainerModeHandlerClass* mode) const;
    QAction* undoAction() const { return m_undoAction; }
    // Файл › Данные...: the data browser beside the map.
    QAction* dataAction() const { return m_dataAction; }
    QAction* redoAction() const { return m_redoAction; }
    QAction* deleteAction() const { return m_deleteAction; }

    // File › Последние карты: the maps opened last, most recent first.
    QMenu* recentMapsMenu() const { return m_recentMenu; }
    // Opens a map of that list here or in a Geldarro of its own. A map that
    // is no longer where it was is looked for (the find-missing-file dialog)
    // or taken off the list, as the user chooses.
    void openRecent(const QString& fileName);
    // The window's toolbars as a set the user rearranges; kept across runs
    // once a map is open.
    TDocToolbars* toolbarSet() const { return m_toolbarSet; }
    ToolbarDock* toolbarDock() const { return m_toolbarDock; }
    // The window's commands (the menus' and the modes') that user toolbars may carry.
    TActionList* commands() const { return m_commands; }
    // Вид › Панели инструментов...: the toolbar options dialog; true when confirmed.
    bool customizeToolbars();
    // Справка › Модули...: the plug-in manager's window.
    void showPluginManager();
    QMenu* helpMenu() const { return m_helpMenu; }

    // Puts the raster of fileName under the network, fitted undistorted into
    // the view, or at corners (the picture's top-left, top-right and
    // bottom-left on the map); the layer panel shows it, and the next save
    // of the view keeps it. False, after telling the user why, when the file
    // does not read or no map is open.
    bool underlayRaster(const QString& fileName);
    bool underlayRaster(const QString& fileName, const std::array<TModelPoint, 3>& corners);
    // The three corners picked on the map, one click each; none on Esc.
    std::optional<std::array<TModelPoint, 3>> pickRasterCorners();
    // The raster commands of the file menu, null until a map is open.
    QAction* underlayAction() const { return m_underlayAction; }
    QAction* underlayPickedAction() const { return m_underlayPickedAction; }

protected:
    void closeEvent(QCloseEvent* event) override;
    // Watches the windows the plug-in shows for a flashPoint(QPointF) signal,
    // and the title follows the map's changes as a window shows or goes.
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void flashPoint(QPointF model);

private:
    // The map of a document read from m_fileName, in the view, with its modes, toolbars and menus.
    void showMap(const MapDocument& document);
    void scheduleRebuild();
    void rebuild();
    void rebuildModes();
    // The buttons of the script's modes (a client mode of the view, each) anew.
    void rebuildClientModes();
    // The button of a mode of the view: a standard or a script's mode; null for others.
    QAction* viewModeAction(const TContainerModeHandler* handler) const;
    void rebuildToolbars();
    void rebuildMenus();
    void rebuildLayers();
    QIcon icon(std::int32_t imageIndex) const;
    void report(const QString& message);
    void zoomView(double factor);
    void setUpViewMenus();
    // "Подложить растр..." and its picked variant in the file menu (MapWindowRasters.cpp).
    void setUpRasterMenu();
    // The raster the user chooses in the picture open dialog; empty when cancelled.
    QString chooseRasterFile();
    // Runs add, which makes the underlay, and shows it; a failure is told.
    bool addUnderlay(const QString& fileName, const std::function<TRasterUnderlayLayer*()>& add);
    // The view kept beside the map; what went wrong, empty when nothing did.
    QString loadViewState();
    void fillBookmarksMenu();
    void updateScale();
    void updateModified();
    // The editing modes' toolbar and the menu "Правка" with Undo and Redo.
    void setupEditing();
    void updateEditActions();
    // Unchecks the editing mode's button: another mode is current.
    void leaveEditModes();
    QHash<QString, OleVariant> keptValues() const;
    void setupRecentMaps();
    void fillRecentMaps();
    void setupToolbarSet();
    // A bar of the window's set, on its dock, named and captioned name.
    QToolBar* addDockedToolbar(const QString& name);
    // Reads the kept layout into the set and applies it (once a map is open).
    void restoreToolbarSet();
    void applyToolbarSet();
    void setupHelpMenu();
    // A command of the window that the toolbar options dialog lists under
    // category, by name, for the user's toolbars (owned by owner).
    TCustomAction* addCommand(const QString& category, const QString& name, const QString& caption, QObject* owner);
    // The same at the end of menu, listed under the menu's title, running run.
    TCustomAction* addCommand(
        QMenu* menu, const QString& name, const QString& caption, const std::function<void()>& run);
    // A command that goes with a rebuild leaves the list and its name at once.
    void retireCommand(QAction* action);

    QString m_fileName;
    ComPtr<Application> m_application;
    std::unique_ptr<PluginHost> m_plugin;
    OpenedMap m_opened;
    MapView* m_view = nullptr;
    TVelkaImageList* m_images = nullptr;
    QToolBar* m_modesBar = nullptr;
    QToolBar* m_layersBar = nullptr;
    QComboBox* m_activeLayer = nullptr;
    QActionGroup* m_modeGroup = nullptr;
    QList<QToolBar*> m_mapToolbars;
    QList<QMenu*> m_mapMenus;
    QMenu* m_fileMenu = nullptr;
    QMenu* m_viewMenu = nullptr;
    QAction* m_saveAction = nullptr;
    QAction* m_saveAsAction = nullptr;
    QAction* m_dataAction = nullptr;
    QAction* m_printAction = nullptr;
    QAction* m_underlayAction = nullptr;
    QAction* m_underlayPickedAction = nullptr;
    QMenu* m_bookmarksMenu = nullptr;
    QMenu* m_scalesMenu = nullptr;
    QLabel* m_scaleLabel = nullptr;
    QLabel* m_cursorLabel = nullptr;
    LayerPanel* m_layerPanel = nullptr;
    QLabel* m_measureLabel = nullptr;
    QList<QAction*> m_standardModes;
    // The script's modes as the bar lists them: the button and its mode,
    // which a script may free before the bar is rebuilt.
    struct ListedClientMode
    {
        QAction* action;
        QPointer<TContainerModeHandler> handler;
    };
    QList<ListedClientMode> m_clientModes;
    QMenu* m_recentMenu = nullptr;
    QMenu* m_helpMenu = nullptr;
    ToolbarDock* m_toolbarDock = nullptr;
    TDocToolbars* m_toolbarSet = nullptr;
    // The window's commands as the toolbars list them, by category.
    TActionList* m_commands = nullptr;
    QAction* m_addBookmarkAction = nullptr;
    // The plug-in as the plug-in manager lists it; empty when not listed.
    QString m_pluginName;
    QToolBar* m_editBar = nullptr;
    QMenu* m_editMenu = nullptr;
    QActionGroup* m_editModes = nullptr;
    QAction* m_undoAction = nullptr;
    QAction* m_redoAction = nullptr;
    QAction* m_deleteAction = nullptr;
    bool m_rebuildScheduled = false;
    // The map is being read or written on a worker.
    bool m_working = false;
    // The map's content and named values as last read or saved.
    std::unique_ptr<MapRevision> m_revision;
    QHash<QString, OleVariant> m_savedValues;
};
