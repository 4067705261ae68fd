// A figure through its automation twin: a marker made for a figure set,
// moved, and the move undone from the set's undo journal.
var set = createObject("Figures.TCFigureSet");
var marker = createObject("Figures.TCMarkerFigure").CreateLike(set);
set.Add(marker);
marker.MoveBy(3, 4);
print(marker.Caption, "at", marker.Bounds.Left, marker.Bounds.Top, "after:", set.UndoName);
set.Undo();
print(marker.Caption, "at", marker.Bounds.Left, marker.Bounds.Top, "undone, figures:", set.Count);
