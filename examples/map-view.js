// The main window's map through the view's and the composition's twins:
//
//   geldarro script examples/map-view.js examples/district.geojson
//
// The script marks the boiler house with a bookmark, shows the whole map,
// returns to the bookmark, hides the buildings' layer and makes a mode of its
// own current, which tells every click on the map. The mode stays current
// while the window lives: a script run without a screen ends before anyone
// clicks, while a program that keeps the window (the test of this example)
// sees its clicks told.

function bookmarkIndex(description) {
    for (var i = 0; i < composition.BookmarkCount; i++) {
        if (composition.Bookmarks(i).Description === description) {
            return i;
        }
    }
    return -1;
}

// The boiler house stands at (0, 0): the view is put there, 4 pixels a metre,
// and the bookmark keeps that view.
var mark = bookmarkIndex("Котельная");
if (mark < 0) {
    var center = view.VisibleCenter;
    center.X = 0;
    center.Y = 0;
    view.ZoomTo(4, false);
    composition.AddBookmark(view).Description = "Котельная";
    mark = bookmarkIndex("Котельная");
}
view.ZoomToFullExtent();
print("Вся карта видна, мельче закладки:", view.ViewScale < 4);
composition.GoToBookmark(view, mark);
var shown = view.VisibleCenter;
print("Закладка «" + composition.Bookmarks(mark).Description + "»: центр", shown.X.toFixed(1), shown.Y.toFixed(1),
    "масштаб", view.ViewScale);

var buildings = composition.LayerByCaption("Здания");
buildings.Visible = false;
print("Слой «" + buildings.Caption + "» виден:", buildings.Visible);

var clicks = 0;
var mode = view.AddMode(createModeEvents({
    GetModeInfo: function (values) {
        values.Caption = "Отметки";
        values.Hint = "Щелчок по карте отмечает точку";
    },
    MouseDown: function (button, shift, x, y, values) {
        clicks++;
        print("Щелчок", clicks, "кнопкой", button, "в точке", x, y);
        values.Handled = true;
    }
}));
view.ActivateMode(mode);
print("Режим", mode.Ident(), "текущий:", mode.IsCurrent());
