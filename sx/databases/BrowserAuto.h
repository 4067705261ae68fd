#pragma once

// The automation twins of a browser configuration: TCBrowserItems over
// TBrowserItems, TCBrowserItem over TBrowserItem, TCCalcFields over
// TCalcFields and TCCalcField over TCalcField. No class factory makes them:
// a twin comes into being when GetAutomationObject asks its model for it.
//
// String lists (ComboItems, RadioItems, RadioValues) are one text of lines
// separated by CR LF; interface GUIDs are registry texts ("{...}"); ShowAddress,
// ShowText and ControlCharsAsDots are the bits 1, 2 and 4 of BinaryOptions;
// integer-coded properties are stored in their byte as given.

#include "sx/databases/BrowserItems.h"
#include "sx/databases/DbTwinBase.h"

#include <functional>

// The dialogs the twins open: the item and items editors and the field
// selection by default; a program (or a test) may put its own in their place.
// Without one, Edit answers False and SelectFields does nothing.
extern std::function<bool(TBrowserItem& item)> EditBrowserItemDialog;
extern std::function<bool(TBrowserItems& items)> EditBrowserItemsDialog;
extern std::function<void(TBrowserItems& items)> SelectBrowserFieldsDialog;

class TCBrowserItems : public TDbTwin<TCBrowserItems, IBrowserItems, TBrowserItems>
{
public:
    static const DispatchTable<TCBrowserItems>& dispatchTable();
    static void Describe(TypeLibBuilder& lib);
    explicit TCBrowserItems(TBrowserItems* items)
        : TDbTwin(items)
    {
    }
};

class TCBrowserItem : public TDbTwin<TCBrowserItem, IBrowserItem, TBrowserItem>
{
public:
    static const DispatchTable<TCBrowserItem>& dispatchTable();
    static void Describe(TypeLibBuilder& lib);
    explicit TCBrowserItem(TBrowserItem* item)
        : TDbTwin(item)
    {
    }
};

class TCCalcFields : public TDbTwin<TCCalcFields, ICalcFields, TCalcFields>
{
public:
    static const DispatchTable<TCCalcFields>& dispatchTable();
    static void Describe(TypeLibBuilder& lib);
    explicit TCCalcFields(TCalcFields* fields)
        : TDbTwin(fields)
    {
    }
};

class TCCalcField : public TDbTwin<TCCalcField, ICalcField, TCalcField>
{
public:
    static const DispatchTable<TCCalcField>& dispatchTable();
    static void Describe(TypeLibBuilder& lib);
    explicit TCCalcField(TCalcField* field)
        : TDbTwin(field)
    {
    }
};

// The model's twin, made on first request and kept by the model.
ComPtr<IDispatch> GetAutomationObject(TBrowserItems& items);
ComPtr<IDispatch> GetAutomationObject(TBrowserItem& item);
ComPtr<IDispatch> GetAutomationObject(TCalcFields& fields);
ComPtr<IDispatch> GetAutomationObject(TCalcField& field);

// The configuration behind a TCBrowserItems twin handed in by a script; none
// for no object, a twin that lost its model, or an object of another class.
TBrowserItems* BrowserItemsOfInterface(const OleVariant& twin);

// A string list as one text and back (a last line break ends the last line).
QString LinesText(const QStringList& lines);
QStringList TextLines(const QString& text);
