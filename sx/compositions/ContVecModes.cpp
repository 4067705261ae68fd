/*
 * Implements three mouse modes of a vector container: editing whole figures, editing the points of
 * one figure, and drawing new figures. The handlers keep almost no state of their own; the
 * selection, edit phase, popup target and figure being drawn live in the container, which is how
 * the modes hand work to each other. Mouse positions arrive as device pixels and pass through the
 * layer's transformator into model coordinates before any hit test on figures or points. The
 * layer's drawing tool supplies the draw menu, the figure verbs and the drawing itself.
 * InitializeVectorModes has to run before code that relies on the registered mode classes, such as
 * the check for the draw mode.
 */
#include "sx/compositions/ContVecModes.h"

#include "sx/base/FileManager.h"
#include "sx/compositions/ContVecs.h"
#include "sx/controls/Cursors.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QScopeGuard>

namespace {

constexpr int AdjustCursor = 104;
constexpr int ArrowCursor = -2;

// Runs inside the base-class initializer, so a wrong container throws before any part of the
// handler exists. A null container fails the cast and throws as well.
TContainerModeHost* checkedView(TContainerModeHost* container, const char* className)
{
    if (!qobject_cast<TVectorContainer*>(container)) {
        throw Exception(QStringLiteral("Режим %1 может быть применен только для TVectorContainer и его потомков")
                            .arg(QString::fromLatin1(className)));
    }
    return container;
}


bool noModifiers(TShiftState shift)
{
    return !(shift & (ssShift | ssAlt | ssCtrl));
}

// How a new selection joins the old one: Shift adds, Ctrl toggles, Alt removes, none replaces.
int combineMode(TShiftState shift)
{
    // The order of the tests sets the priority when several keys are down: Shift beats Ctrl, and
    // Ctrl beats Alt. Ctrl+Alt therefore toggles rather than removes.
    if (shift & ssShift) {
        return pcUnion;
    }
    if (shift & ssCtrl) {
        return pcSymmetricDifference;
    }
    if (shift & ssAlt) {
        return pcDifference;
    }
    return 0;
}

// The frame's handle under a device point; -1 for none or without a frame.
int frameHandleAt(TVectorContainer* view, int x, int y)
{
    // An empty frame has to be ruled out first, since converting it would still give a device
    // rectangle whose corners could be hit.
    if (IsDoubleRectEmpty(view->SelectionFrame)) {
        return -1;
    }
    TRect device;
    // The frame is stored in flat coordinates. Converting it to device units lets the hit
    // tolerance be counted in pixels, whatever the current scale.
    view->OutputTransformator().FlatRectToDevice(view->SelectionFrame, device);
    return HandleAtPoint(device, TPoint {x, y}, PixelTolerance);
}

bool currentIsDraw(TVectorContainer* view)
{
    const TContainerModeHandler* current = view->CurrentModeHandler();
    // Handlers derived from the registered draw class count too. Until InitializeVectorModes has
    // set ContainerModeDrawClass the answer is false.
    return current && ContainerModeDrawClass && current->metaObject()->inherits(ContainerModeDrawClass->Meta);
}

// One line of the edit mode's menu: a UTF-8 caption and an image index, with -1 for no image. The
// position in EditItems matters, because SelectModeOfItem turns it into a selection kind.
struct TEditItem
{
    const char* Name;
    int Image;
};

// The rubber-band kinds of the edit mode; "-" separates.
constexpr TEditItem EditItems[8] {
    {"Внутри прямоугольника", 1241},
    {"По прямоугольнику", 1242},
    {"-", -1},
    {"Внутри полигона", 1243},
    {"По полигону", 1244},
    {"-", -1},
    {"Внутри круга", 1245},
    {"По кругу", 1246},
};

} // namespace

void InitializeVectorModes()
{
    // The static local runs the lambda on the first call only, so repeated calls leave the
    // registered classes alone.
    static const bool done = [] {
        ContainerModeDrawClass = ModeHandlerClass<TContainerModeDraw>();
        ContainerModeEditClass = ModeHandlerClass<TContainerModeEdit>();
        ContainerModeEditPointsClass = ModeHandlerClass<TContainerModeEditPoints>();
        return true;
    }();
    (void)done;
}

// ---------------------------------------------------------------------------
// Common base

TVectorContainerModeHandler::TVectorContainerModeHandler(
    TContainerModeHost* container, int modeKey, const char* className)
    : TContainerModeHandler(checkedView(container, className), modeKey)
{
}

// The cast is repeated on each call because the base class stores the general host type. It yields
// null when the host is gone or is no longer a TVectorContainer, which is why several callers test
// the result.
TVectorContainer* TVectorContainerModeHandler::View() const
{
    return qobject_cast<TVectorContainer*>(Container());
}

TVectorLayer* TVectorContainerModeHandler::Layer() const
{
    TVectorContainer* view = View();
    return view ? view->GetVectorLayer() : nullptr;
}

// Null when there is no view, no vector layer or no tool for the layer; the draw mode's menu
// methods fall back to defaults in that case.
TVectorLayerTool* TVectorContainerModeHandler::Tool() const
{
    TVectorLayer* layer = Layer();
    return layer ? layer->DrawingTool() : nullptr;
}

// Two steps: device pixels to flat coordinates, then flat to the layer's model coordinates. Both
// use the transformator of the given layer, so the result is only meaningful for that layer. The
// view and the layer must exist.
TModelPoint TVectorContainerModeHandler::ModelAt(TVectorLayer* layer, int x, int y) const
{
    TCoordinateTransformator* t = View()->GetLayerTransformator(layer);
    return t->FlatPointToModel(t->DevicePointToFlat(TPoint {x, y}));
}

// The tolerance is asked for at a particular point and comes back in model units, so it can be
// compared directly with FigureDistance. Do not reuse it for a distant point.
double TVectorContainerModeHandler::ToleranceAt(TVectorLayer* layer, const TModelPoint& point) const
{
    return View()->GetLayerTransformator(layer)->ModelToleranceAt(point);
}

// ---------------------------------------------------------------------------
// Verbs on the popup menu

TContainerModeWithItemPopupMenu::~TContainerModeWithItemPopupMenu()
{
    freeItems();
}

// Only top-level items are listed in m_items; submenu entries are created with their submenu and
// are not tracked here. Both lists must be emptied after the deletes, because this runs again on
// the next popup and in the destructor. Deleting a QAction also takes it out of the menu it was
// inserted in.
void TContainerModeWithItemPopupMenu::freeItems()
{
    qDeleteAll(m_items);
    m_items.clear();
    qDeleteAll(m_subMenus);
    m_subMenus.clear();
}

void TContainerModeWithItemPopupMenu::ContextPopup(int x, int y, QMenu* menu, bool&)
{
    // Entries of the previous popup go first, even if this one ends early for lack of a layer.
    freeItems();
    TVectorContainer* view = View();
    TVectorLayer* layer = Layer();
    if (!view || !layer) {
        return;
    }
    // PopupLayer, PopupPoint and PopupFigure stay in the view for as long as the menu is open:
    // BeforePaint highlights from them and RunVerb acts on them.
    view->PopupLayer = layer;
    view->PopupPoint = ModelAt(layer, x, y);
    const double tolerance = ToleranceAt(layer, view->PopupPoint);
    TFigure* figure = nullptr;
    TFigure* single = view->GetSingleSelectedFigure();
    // Outside the draw mode a lone selected figure within tolerance wins over whatever else the
    // layer would find at that point, so the menu belongs to the figure the user is working on.
    if (!currentIsDraw(view) && single && layer->FigureDistance(single, view->PopupPoint) <= tolerance) {
        figure = single;
    } else {
        figure = layer->FindFigureAt(view->PopupPoint, tolerance, false);
    }
    // Stored even when null, so a popup over empty space does not keep the figure of an earlier
    // one.
    view->PopupFigure = figure;
    TVectorLayerTool* tool = layer->DrawingTool();
    if (figure && tool && menu) {
        const int count = tool->GetFigureVerbCount(figure);
        QAction* lastTop = nullptr;
        int position = 0;
        for (int i = 0; i < count; ++i) {
            TMenuVerb verb = tool->GetFigureVerb(figure, i);
            // A leading underscore marks a verb that belongs in the submenu of the last top-level
            // verb; the mark is cut off before the caption is shown.
            const bool sub = verb.Caption.startsWith(u'_');
            if (sub) {
                verb.Caption.remove(0, 1);
            }
            QAction* item = nullptr;
            if (sub && lastTop) {
                QMenu* subMenu = lastTop->menu();
                // The submenu is created on the first nested verb and reused for those that
                // follow.
                if (!subMenu) {
                    subMenu = new QMenu();
                    m_subMenus.append(subMenu);
                    lastTop->setMenu(subMenu);
                }
                item = CreateMenuItem(verb, subMenu);
                subMenu->addAction(item);
            } else if (!sub) {
                // Top-level verbs go ahead of the entries already in the menu and keep their own
                // order. With A and B present and verbs V0, _V1, V2, V0 is inserted at 0, _V1 goes
                // under V0, and V2 is inserted at 1, giving V0, V2, A, B.
                item = CreateMenuItem(verb, nullptr);
                const QList<QAction*> actions = menu->actions();
                // The action list was read afresh for this item because each insertion shifts it.
                // A null "before" action makes Qt append at the end.
                menu->insertAction(position < actions.size() ? actions[position] : nullptr, item);
                ++position;
                lastTop = item;
                m_items.append(item);
            }
            // A nested verb with no top-level verb before it gets no item and is left out.
            if (item) {
                // The data is the verb index made negative and shifted by one, so index 0 becomes
                // -1 and index 2 becomes -3. The index counts nested and omitted verbs too, so it
                // stays the one GetFigureVerb was called with.
                item->setData(-(i + 1));
                connect(item, &QAction::triggered, this, [this, i] { RunVerb(i); });
            }
        }
    }
    view->Invalidate();
}

void TContainerModeWithItemPopupMenu::RunVerb(int index)
{
    TVectorContainer* view = View();
    TVectorLayer* layer = view ? AsVectorLayer(view->PopupLayer) : nullptr;
    TVectorLayerTool* tool = layer ? layer->DrawingTool() : nullptr;
    if (!view->PopupFigure || !tool) {
        return;
    }
    TFigure* figure = view->PopupFigure;
    // The guard forgets the popup figure and refreshes the frame on every way out, including an
    // exception from the verb. The figure was copied to a local beforehand, so the call below does
    // not depend on the field.
    const auto done = qScopeGuard([view] {
        view->PopupFigure = nullptr;
        view->RefreshSelectionFrame();
    });
    // The switch to the edit mode comes before the verb, so the verb runs with that mode active,
    // even when the menu was opened from the draw mode.
    if (ContainerModeEditClass) {
        view->ActivateModeHandlerClass(ContainerModeEditClass, 0, -1, -1);
    }
    tool->ExecuteFigureVerb(view, figure, view->PopupPoint, index);
}

void TContainerModeWithItemPopupMenu::PopupClosed()
{
    if (TVectorContainer* view = View()) {
        view->Invalidate();
    }
    freeItems();
}

void TContainerModeWithItemPopupMenu::BeforePaint()
{
    TVectorContainer* view = View();
    if (view && view->PopupShown()) {
        // The qualified name picks the base-class function, which gives a QPoint for the popup.
        // Plain PopupPoint would be the view's own field, which holds the model point set in
        // ContextPopup.
        const QPoint at = view->TCustomContainer::PopupPoint();
        view->HighlightPopupFigure(at.x(), at.y(), view->PopupLayer, view->PopupFigure);
    }
}

// ---------------------------------------------------------------------------
// Editing figures

TContainerModeEdit::TContainerModeEdit(TContainerModeHost* container, int modeKey)
    : TContainerModeWithItemPopupMenu(container, modeKey, "TContainerModeEdit")
{
}

TModeInfo TContainerModeEdit::GetModeInfo() const
{
    TVectorLayer* layer = Layer();
    return TModeInfo::Of("Редактирование", "Редактирование\r\nфигур", "Режим редактирования фигур", 356, Qt::Key_E, 40, 10,
        layer && layer->CanEdit(0));
}

void TContainerModeEdit::GetGroup(int, QString& groupName, int& itemNumber, int& imageIndex) const
{
    groupName.clear();
    // Must equal the length of EditItems, separators included; GetItem checks against the same
    // number.
    itemNumber = 8;
    imageIndex = -1;
}

void TContainerModeEdit::GetItem(int, int item, QString& itemName, int& imageIndex, bool& enabled, int&) const
{
    if (item < 0 || item >= 8) {
        itemName.clear();
        imageIndex = -1;
    } else {
        itemName = QString::fromUtf8(EditItems[item].Name);
        imageIndex = EditItems[item].Image;
    }
    enabled = true;
}

// Removes the separators at positions 2 and 5 from the count. The later one has to be taken off
// first: item 7 becomes 6 and then 5, item 6 becomes 4, item 3 becomes 2, and items 0 and 1 stay.
// A new row or separator in EditItems means changing these limits.
int TContainerModeEdit::SelectModeOfItem(int item)
{
    int kind = item;
    if (kind > 5) {
        --kind;
    }
    if (kind > 2) {
        --kind;
    }
    return kind;
}

void TContainerModeEdit::Activate()
{
    TVectorContainer* view = View();
    // The clamp keeps the cast within the enumeration, for example when the item number is
    // negative and no particular item was chosen.
    view->ContainerSelectMode = TContainerSelectMode(std::clamp(SelectModeOfItem(Item()), 0, int(smByCircle)));
    view->CursorSnapping = true;
    const int count = view->SelectedFigures.Count();
    // The phase follows the selection: nothing selected starts in epSelect, one figure takes the
    // view's default phase, and several can only be handled as a group.
    view->EditPhase = count == 0 ? epSelect : count == 1 ? view->DefaultEditPhase : epGroup;
    view->RefreshSelectionFrame();
    view->Invalidate();
}

void TContainerModeEdit::Deactivate(TContainerModeHandler* newHandler, int newGroup)
{
    TContainerModeWithItemPopupMenu::Deactivate(newHandler, newGroup);
    if (TVectorContainer* view = View()) {
        view->CursorSnapping = false;
        view->Invalidate();
    }
}

int TContainerModeEdit::GetCursor(TShiftState shift, int x, int y)
{
    TVectorContainer* view = View();
    TVectorLayer* layer = Layer();
    if (!layer) {
        return AdjustCursor;
    }
    // Handles and adjust points are looked up only between drags; during tracking the cursor
    // depends on the modifier keys alone.
    if (!view->Tracking()) {
        TFigure* single = view->GetSingleSelectedFigure();
        if (view->EditPhase == epSelect && single) {
            const int index = view->FindAdjustPointAt(layer, single, ModelAt(layer, x, y), false);
            if (index >= 0) {
                return layer->GetAdjustPointCursor(single, index, false);
            }
        }
        if (view->EditPhase == epGroup && view->SelectedFigures.Count() > 0) {
            const int handle = frameHandleAt(view, x, y);
            if (handle >= 0) {
                return HandleCursor(handle);
            }
        }
    }
    return GetModifierCursor(shift);
}

// Searches twice at the same point, first with the last argument true and then, if that finds
// nothing, with false. The first search therefore takes precedence when the two would give
// different figures.
TFigure* TContainerModeEdit::figureAt(TVectorLayer* layer, const TModelPoint& point) const
{
    const double tolerance = ToleranceAt(layer, point);
    TFigure* figure = layer->FindFigureAt(point, tolerance, true);
    return figure ? figure : layer->FindFigureAt(point, tolerance, false);
}

void TContainerModeEdit::MouseDown(Qt::MouseButton button, TShiftState shift, int x, int y, bool& handled)
{
    TVectorContainer* view = View();
    TVectorLayer* layer = Layer();
    if (button != Qt::LeftButton || !layer) {
        return;
    }
    // Set once the press is known to be a left one on a layer, so other buttons remain open to
    // further handling.
    handled = true;
    const TModelPoint point = ModelAt(layer, x, y);
    // A double press ends here whether or not a visible figure was hit; it must not go on to start
    // a drag or a new selection.
    if (view->PressIsDouble()) {
        TFigure* figure = layer->FindFigureAt(point, ToleranceAt(layer, point), false);
        TVectorLayerTool* tool = layer->DrawingTool();
        if (figure && IsFigureVisible(figure) && tool) {
            tool->DoubleClick(view, figure, point);
        }
        return;
    }
    // Ctrl and Alt together skip the adjust points and frame handles, so a selection can be
    // started even where one of them lies under the cursor.
    if (!((shift & ssCtrl) && (shift & ssAlt))) {
        TFigure* single = view->GetSingleSelectedFigure();
        if (view->EditPhase == epSelect && single && view->FindAdjustPointAt(layer, single, point, false) >= 0) {
            view->DragAdjustPoint(x, y);
            return;
        }
        if (view->EditPhase == epGroup && view->SelectedFigures.Count() > 0 && frameHandleAt(view, x, y) >= 0) {
            view->TransformSelection(x, y, false);
            return;
        }
    }
    // The guard covers the several returns in press as well as exceptions, so the frame matches
    // whatever selection results.
    const auto refresh = qScopeGuard([view] { view->RefreshSelectionFrame(); });
    press(layer, shift, x, y);
}

// Handles a press that hit no handle. A selected figure in the group phase is moved; anything else
// starts an area selection, and EPointTracked from it means the user only clicked. Clicking a lone
// selected figure without modifiers thus switches between phases: epGroup gives way to epSelect
// when MoveSelection returns false, and the next click restores epGroup.
void TContainerModeEdit::press(TVectorLayer* layer, TShiftState shift, int x, int y)
{
    TVectorContainer* view = View();
    const TModelPoint point = ModelAt(layer, x, y);
    TFigure* figure = figureAt(layer, point);
    if (view->EditPhase == epGroup && figure && view->SelectedFigures.Contains(figure) && noModifiers(shift)) {
        if (!view->MoveSelection(false, false) && figure == view->GetSingleSelectedFigure()) {
            view->SetEditPhase(epSelect);
        }
        return;
    }
    // Any count other than one, zero included, gives epGroup.
    const auto followCount
        = [view] { view->SetEditPhase(view->SelectedFigures.Count() == 1 ? view->DefaultEditPhase : epGroup); };
    // Remembered before the selection changes, so that choosing the same single figure again does
    // not raise SelectionChanged.
    TFigure* formerSingle = view->GetSingleSelectedFigure();
    try {
        TFigurePack pack;
        view->SelectFiguresInArea(&pack);
        view->SetEditPhase(epSelect);
        // The modifiers are read again here, because the keys may have changed since the press
        // while the area was being drawn.
        CombineObjectPacks(view->SelectedFigures, pack, combineMode(GetShiftStateNow()));
        if (!(view->SelectedFigures.Count() == 1 && view->GetSingleSelectedFigure() == formerSingle)) {
            view->SelectionChanged();
        }
        followCount();
    } catch (const EPointTracked&) {
        // A click: the figure under it.
        const TShiftState now = GetShiftStateNow();
        TFigure* clicked = figureAt(layer, point);
        if (clicked && clicked == view->GetSingleSelectedFigure() && noModifiers(now)) {
            view->SetEditPhase(epGroup);
            view->Invalidate();
            return;
        }
        if (clicked) {
            TFigurePack one;
            one.Add(clicked, false);
            CombineObjectPacks(view->SelectedFigures, one, combineMode(now));
            bool redraw = false;
            try {
                layer->SetSelection(&view->SelectedFigures, redraw);
            } catch (...) {
                // The layer's highlight is cosmetic.
            }
            view->InvalidateContent();
            // Without modifiers a click on empty space clears the selection; with one held it is
            // left as it was, so a missed click does not lose a selection being built up.
            view->SelectionChanged();
        } else if (noModifiers(now) && view->SelectedFigures.Count() > 0) {
            view->SelectedFigures.Clear();
            view->SelectionChanged();
        }
        followCount();
    }
}

void TContainerModeEdit::BeforePaint()
{
    TContainerModeWithItemPopupMenu::BeforePaint();
    TVectorContainer* view = View();
    if (!view || view->SelectedFigures.Count() == 0) {
        return;
    }
    // If the marks cannot be drawn the selection is dropped. The next paint then returns at the
    // count check above instead of raising the same error again.
    try {
        QPainter painter(&view->GetOverlayBitmap());
        view->DrawSelectionMarks(&painter, view->EditPhase == epGroup);
    } catch (const std::exception& error) {
        view->SelectedFigures.Clear();
        view->SelectionChanged();
        ShowVectorException(error);
    }
}

void TContainerModeEdit::Tracking(const TFlatPoint&, TFlatPoint& currentPos)
{
    TVectorContainer* view = View();
    if (view->GetSnapSwitch()) {
        currentPos = view->SnapCursorPoint(currentPos);
    }
}

// Snaps the final position just as Tracking snaps the moving one, so the point accepted agrees
// with the one shown during the drag.
void TContainerModeEdit::Tracked(TFlatPoint& flatPos, bool&)
{
    TVectorContainer* view = View();
    if (view->GetSnapSwitch()) {
        flatPos = view->SnapCursorPoint(flatPos);
    }
}

// ---------------------------------------------------------------------------
// Editing points

TContainerModeEditPoints::TContainerModeEditPoints(TContainerModeHost* container, int modeKey)
    : TVectorContainerModeHandler(container, modeKey, "TContainerModeEditPoints")
{
}

TContainerModeEditPoints::~TContainerModeEditPoints()
{
    delete m_deleteItem;
}

TModeInfo TContainerModeEditPoints::GetModeInfo() const
{
    TVectorContainer* view = View();
    TVectorLayer* layer = Layer();
    bool enabled = false;
    // The mode is offered only for a single selected figure on an editable layer, and not while
    // drawing. The loop stops at the first editable part, since one is enough.
    if (layer && layer->CanEdit(0) && !currentIsDraw(view)) {
        if (TFigure* single = view->GetSingleSelectedFigure()) {
            const int parts = layer->GetPartCount(single);
            for (int part = 0; part < parts && !enabled; ++part) {
                enabled = layer->IsPartEditable(single, part);
            }
        }
    }
    return TModeInfo::Of("Редактирование частей", "Редактирование\r\nчастей фигур", "Режим редактирования частей фигур",
        1404, Qt::Key_X, 40, 20, enabled);
}

void TContainerModeEditPoints::Activate()
{
    TVectorContainer* view = View();
    view->CursorSnapping = true;
    // SelectedPoints holds adjust point indexes, which mean something only for one particular
    // figure, so leftovers must not be applied to the figure now selected.
    view->SelectedPoints.Clear();
    view->RefreshSelectionFrame();
    view->Invalidate();
}

void TContainerModeEditPoints::Deactivate(TContainerModeHandler* newHandler, int newGroup)
{
    TVectorContainerModeHandler::Deactivate(newHandler, newGroup);
    if (TVectorContainer* view = View()) {
        view->CursorSnapping = false;
        view->Invalidate();
    }
}

int TContainerModeEditPoints::GetCursor(TShiftState shift, int x, int y)
{
    TVectorContainer* view = View();
    TVectorLayer* layer = Layer();
    if (!layer) {
        return ArrowCursor;
    }
    if (TFigure* single = view->GetSingleSelectedFigure()) {
        const int index = view->FindAdjustPointAt(layer, single, ModelAt(layer, x, y), false);
        if (index >= 0 && view->SelectedPoints.Contains(index)) {
            return AdjustCursor;
        }
    }
    // The frame has handles only when at least two points are selected; a lone point is moved
    // directly.
    if (view->SelectedFigures.Count() > 0 && view->SelectedPoints.Count() > 1) {
        const int handle = frameHandleAt(view, x, y);
        if (handle >= 0) {
            return HandleCursor(handle);
        }
    }
    return GetModifierCursor(shift);
}

void TContainerModeEditPoints::MouseDown(Qt::MouseButton button, TShiftState shift, int x, int y, bool&)
{
    TVectorContainer* view = View();
    TVectorLayer* layer = Layer();
    TFigure* single = view->GetSingleSelectedFigure();
    if (button != Qt::LeftButton || !layer || !single) {
        return;
    }
    // Placed after the early returns, so it runs only for presses this mode acts on, and it also
    // covers a transform or move that throws.
    const auto refresh = qScopeGuard([view] { view->RefreshSelectionFrame(); });
    if (view->SelectedPoints.Count() > 1 && frameHandleAt(view, x, y) >= 0) {
        view->TransformSelection(x, y, true);
        return;
    }
    const int index = view->FindAdjustPointAt(layer, single, ModelAt(layer, x, y), false);
    // A held modifier skips the move, so pressing a selected point with Ctrl or Alt can go on to
    // change the selection instead.
    if (index >= 0 && view->SelectedPoints.Contains(index) && noModifiers(shift)) {
        view->MoveSelection(true, false);
        return;
    }
    try {
        TIntegerPack pack;
        view->SelectPointsInArea(&pack);
        // Reached only if the area selection finished. When SelectPointsInArea throws,
        // SelectedPoints keeps its former contents.
        CombineIntegerPacks(view->SelectedPoints, pack, combineMode(shift));
        view->RefreshSelectionFrame();
        view->Invalidate();
    } catch (...) {
        // A rubber band the user gave up selects nothing.
    }
}

void TContainerModeEditPoints::BeforePaint()
{
    TVectorContainer* view = View();
    if (!view || !view->GetSingleSelectedFigure()) {
        return;
    }
    try {
        QPainter painter(&view->GetOverlayBitmap());
        // The frame of several selected points carries the handles that transform them.
        view->DrawPointMarks(&painter, false, true);
    } catch (const std::exception& error) {
        view->SelectedFigures.Clear();
        view->SelectionChanged();
        ShowVectorException(error);
    }
}

void TContainerModeEditPoints::ContextPopup(int x, int y, QMenu* menu, bool&)
{
    // The old item is deleted and the pointer cleared before the checks, so the early returns
    // below leave null rather than a dangling pointer. Deleting null does nothing.
    delete m_deleteItem;
    m_deleteItem = nullptr;
    TVectorContainer* view = View();
    TVectorLayer* layer = Layer();
    TFigure* single = view->GetSingleSelectedFigure();
    if (!layer || !single || !menu) {
        return;
    }
    const int index = view->FindAdjustPointAt(layer, single, ModelAt(layer, x, y), false);
    // The delete entry appears only over a point that is already selected, though it removes the
    // selection as a whole.
    if (index < 0 || !view->SelectedPoints.Contains(index)) {
        return;
    }
    TMenuVerb verb;
    verb.Caption = QStringLiteral("Удалить");
    verb.ImageIndex = DeleteImage;
    verb.ShortCut = QKeyCombination(Qt::ControlModifier, Qt::Key_Delete).toCombined();
    m_deleteItem = CreateMenuItem(verb, nullptr);
    m_deleteItem->setData(-1);
    m_deleteItem->setProperty("KeyCode", DeleteKeyCode);
    const QList<QAction*> actions = menu->actions();
    // Goes to the top of the menu; in an empty menu the null argument makes Qt append it.
    menu->insertAction(actions.isEmpty() ? nullptr : actions.first(), m_deleteItem);
    connect(m_deleteItem, &QAction::triggered, this, [this] {
        if (TVectorContainer* v = View()) {
            v->DeleteSelection(true, true);
        }
    });
}

void TContainerModeEditPoints::PopupClosed()
{
    delete m_deleteItem;
    // The destructor and the next ContextPopup also delete this pointer, so it must be null once
    // the item is gone.
    m_deleteItem = nullptr;
}

// ---------------------------------------------------------------------------
// Drawing

TContainerModeDraw::TContainerModeDraw(TContainerModeHost* container, int modeKey)
    : TContainerModeWithItemPopupMenu(container, modeKey, "TContainerModeDraw")
{
}

TModeInfo TContainerModeDraw::GetModeInfo() const
{
    TVectorLayer* layer = Layer();
    return TModeInfo::Of("Рисование", "Создание\r\nновых объектов", "Режим создания новых объектов", 360, Qt::Key_D, 50, 10,
        layer && layer->CanEdit(1));
}

// Without a tool there is still one group, and GetGroup and GetItem give it a single plain entry.
// The three fallbacks have to agree.
int TContainerModeDraw::GetGroupNumber() const
{
    TVectorLayerTool* tool = Tool();
    return tool ? tool->GetGroupCount() : 1;
}

void TContainerModeDraw::GetGroup(int group, QString& groupName, int& itemNumber, int& imageIndex) const
{
    if (TVectorLayerTool* tool = Tool()) {
        tool->GetGroup(group, groupName, itemNumber, imageIndex);
        return;
    }
    groupName.clear();
    itemNumber = 1;
    imageIndex = -1;
}

void TContainerModeDraw::GetItem(int group, int item, QString& itemName, int& imageIndex, bool& enabled, int&) const
{
    enabled = true;
    if (TVectorLayerTool* tool = Tool()) {
        tool->GetItem(group, item, itemName, imageIndex);
        return;
    }
    itemName = QStringLiteral("Рисование");
    imageIndex = -1;
}

bool TContainerModeDraw::GetOwnerDraw() const
{
    return Layer() != nullptr;
}

void TContainerModeDraw::DrawItem(int group, int item, QPainter& painter, const QRect& rect) const
{
    if (TVectorLayerTool* tool = Tool()) {
        tool->DrawMenuItem(painter, rect, item, group);
    }
}

// Copies the chosen menu position into the view, where GetCursor, MouseMove and MouseDown read it;
// they do not look at Group and Item themselves.
void TContainerModeDraw::InitiateAction()
{
    TVectorContainer* view = View();
    view->DrawGroup = Group();
    view->DrawItem = Item();
}

void TContainerModeDraw::Activate()
{
    TVectorContainer* view = View();
    view->CursorSnapping = true;
    // Starts from an empty selection, because MouseMove makes the prepared figure the only
    // selected one. SelectionChanged is raised only if there was something to clear.
    if (view->SelectedFigures.Count() > 0) {
        view->SelectedFigures.Clear();
        view->SelectionChanged();
    }
}

void TContainerModeDraw::Deactivate(TContainerModeHandler* newHandler, int newGroup)
{
    TContainerModeWithItemPopupMenu::Deactivate(newHandler, newGroup);
    if (TVectorContainer* view = View()) {
        view->CursorSnapping = false;
        // Ends any drawing still in progress, so a figure prepared by MouseMove does not outlive
        // the mode.
        view->EndFigureDrawing();
        view->Invalidate();
    }
}

int TContainerModeDraw::GetCursor(TShiftState, int x, int y)
{
    TVectorContainer* view = View();
    TVectorLayer* layer = Layer();
    TVectorLayerTool* tool = layer ? layer->DrawingTool() : nullptr;
    if (!tool || view->Tracking()) {
        return AdjustCursor;
    }
    const int cursor = tool->GetCursor(ModelAt(layer, x, y), view->DrawItem, view->DrawGroup);
    // A tool answers 0 when it has no cursor of its own for the place.
    return cursor == 0 ? AdjustCursor : cursor;
}

// Keeps a preview figure under the cursor. The first free move asks the tool to prepare one and
// selects it; later moves shift that figure to the snapped point. If the tool prepares nothing,
// each further move asks again.
void TContainerModeDraw::MouseMove(TShiftState, int x, int y)
{
    TVectorContainer* view = View();
    TFlatPoint f = view->OutputTransformator().DevicePointToFlat(TPoint {x, y});
    if (view->GetSnapSwitch() && !view->Tracking()) {
        f = view->SnapCursorPoint(f);
    }
    TVectorLayer* layer = Layer();
    TVectorLayerTool* tool = layer ? layer->DrawingTool() : nullptr;
    // During a running drawing or drag the preview must stay still; DrawingGuard is what MouseDown
    // sets for this.
    if (!tool || view->DrawingGuard || view->Tracking()) {
        return;
    }
    if (view->DrawnFigure) {
        f = view->SnapPoint(f, 0);
        tool->MoveFigure(view, view->DrawnFigure, view->GetLayerTransformator(layer)->FlatPointToModel(f));
        return;
    }
    if (TFigure* prepared = tool->PrepareFigure(view, view->DrawGroup, view->DrawItem)) {
        view->DrawnFigure = prepared;
        view->SelectedFigures.Clear();
        view->SelectedFigures.Add(prepared, false);
        view->SelectionChanged();
    }
}

void TContainerModeDraw::MouseDown(Qt::MouseButton button, TShiftState shift, int x, int y, bool& handled)
{
    TVectorContainer* view = View();
    TVectorLayer* layer = Layer();
    TVectorLayerTool* tool = layer ? layer->DrawingTool() : nullptr;
    if (button != Qt::LeftButton || !tool || !view->IsVectorLayerVisible(layer) || view->DrawingGuard) {
        return;
    }
    handled = true;
    // While the flag is set a second press returns at once and MouseMove neither prepares nor
    // moves a figure. The scope guard resets it even after an exception; otherwise the mode would
    // stop responding.
    view->DrawingGuard = true;
    const auto guard = qScopeGuard([view] { view->DrawingGuard = false; });
    try {
        MouseMove(shift, x, y);
        view->HideCrossCursor();
        // The prepared figure is taken out of the view before the tool receives it, so whatever
        // the outcome, the next free move prepares a new one instead of moving this one.
        TFigure* prepared = std::exchange(view->DrawnFigure, nullptr);
        // A null result means no figure was made, and NewFigureDrawn is not called.
        if (TFigure* figure = tool->DrawFigure(view, view->DrawGroup, prepared, view->DrawItem)) {
            view->NewFigureDrawn(figure);
        }
    } catch (const EAbort&) {
        // The user gave the drawing up.
    } catch (const std::exception& error) {
        ShowVectorException(error);
    }
}

// Unlike the edit mode, this snaps without asking GetSnapSwitch first. SnapCursorToHandler
// receives the point already snapped, so the order of the two calls matters.
void TContainerModeDraw::Tracking(const TFlatPoint&, TFlatPoint& currentPos)
{
    TVectorContainer* view = View();
    currentPos = view->SnapCursorPoint(currentPos);
    view->SnapCursorToHandler(currentPos);
}

void TContainerModeDraw::Tracked(TFlatPoint& flatPos, bool&)
{
    flatPos = View()->SnapCursorPoint(flatPos);
}
