// The map view through its automation twins: the script takes the view and
// its composition, moves the view to a bookmark, hides a layer and adds a mode
// of its own that hears the clicks on the map. The mode stays the view's
// current mode after the script ends: every click is told until another mode
// is chosen.
//
// The host gives a script "view" and "composition" of its main window and
// "createModeEvents" for modes written in the script.

var mark = -1;
for (var i = 0; i < composition.BookmarkCount; i++) {
    if (composition.Bookmarks(i).Description === "Котельная") {
        mark = i;
    }
}
composition.GoToBookmark(view, mark);
var center = view.VisibleCenter;
print("Закладка «Котельная»: центр", center.X.toFixed(1), center.Y.toFixed(1), "масштаб", view.ViewScale);

var layer = composition.LayerByCaption("Дома");
layer.Visible = !layer.Visible;
print("Слой «" + layer.Caption + "» виден:", layer.Visible);

var clicks = 0;
var mode = view.AddMode(createModeEvents({
    GetModeInfo: function (values) {
        values.Caption = "Отметки";
        values.Hint = "Щелчок по карте отмечает точку";
    },
    MouseDown: function (button, shift, x, y, values) {
        clicks++;
        print("Щелчок", clicks, "в точке", x, y);
        values.Handled = true;
    }
}));
view.ActivateMode(mode);
print("Режим", mode.Ident(), "текущий:", mode.IsCurrent(), "режимов у окна:", view.ModeCount);
