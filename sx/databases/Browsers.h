#pragma once

// The data browser: preparing a data set from a browser configuration
// (lookup and calculated fields, captions, flags, formats and ranges of its
// fields) and the control that shows the data set as a grid or as the
// current record's list of rows.

#include "sx/databases/BrowserItems.h"

class TDatabaseInterfaces;
class TLinkedDatabase;

// Adds the items' lookup fields (with the documents of InterfaceList) and
// the calculated fields to the closed data set. A lookup dataset that cannot
// be found or opened adds nothing; nothing raises for one item.
void PrepareDataset(
    const TBrowserItems& items, TDataSet* dataSet, TLinkedDatabase* database, TDatabaseInterfaces* interfaceList);
// Gives each field the caption, default, flags, alignment, formats and
// ranges of the first item of its name.
void ApplyItemsToFields(const TBrowserItems& items, TDataSet* dataSet);
