// Opens the database interface of the example pump catalogue, walks its pumps
// through the data-set wrappers and changes how the browser shows one field.
//
//   cmake --build build --target examples
//   (cd build/examples && ../bin/geldarro script ../../examples/browse-pumps.js)
//
// pumps.gdi names the catalogue file torrevane.sqlite of the current folder;
// the build writes both into build/examples. Nothing is saved: the changed
// caption lives in the open document only.

var list = createObject("Databases.TCDatabaseInterfaces");
var doc = list.OpenInterface("pumps.gdi");
var db = doc.Database(0);
print(doc.Name + ":", db.Name, "-", db.Caption(true));

var pumps = db.DatasetByName("Насосы");
var rows = pumps.CreateDataSet;
print(pumps.Name + ":", rows.RecordCount, "records,", db.StatusText);

var name = rows.FindField("Name");
var qmax = rows.FieldByDisplayName("QMAX");
for (rows.First(); !rows.Eof; rows.Next()) {
    print(rows.RecNo, name.AsString, "Qmax", qmax.AsFloat);
}

// A record found again by its bookmark.
rows.Locate("ID", 2, false, false);
var mark = rows.Bookmark;
rows.First();
rows.Bookmark = mark;
print("back at", name.AsString);

var item = pumps.BrowserItems.FindByFieldName("Qmax");
print("caption:", item.DisplayName, "width", item.ColumnWidth);
item.DisplayName = "Наибольший расход, м3/с";
item.ColumnWidth = 120;
var changed = pumps.BrowserItems.FindByDisplayName("Наибольший расход, м3/с");
print("caption:", changed.DisplayName, "width", changed.ColumnWidth, "field", changed.FieldName);
