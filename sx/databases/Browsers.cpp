#include "sx/databases/Browsers.h"

#include "sx/databases/DbDefs.h"

#include <QSet>

namespace {

bool hasFieldDef(TDataSet& dataSet, const QString& name)
{
    for (const TFieldDef& def : dataSet.FieldDefs()) {
        if (def.Name.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// A name no field or field definition of the data set has yet, made by
// appending "_".
QString freeName(TDataSet& dataSet, QString name, const QSet<QString>& added)
{
    while (hasFieldDef(dataSet, name) || dataSet.FindField(name) || added.contains(name.toLower())) {
        name += QLatin1Char('_');
    }
    return name;
}

void addLookupFields(
    const TBrowserItem& item, TDataSet& dataSet, TDatabaseInterfaces& interfaceList, QSet<QString>& added)
{
    TLinkedDataset* source
        = interfaceList.FindDataset(item.LookupInterfaceID, item.LookupDatabaseID, item.LookupDatasetID);
    if (!source) {
        return;
    }
    std::unique_ptr<TDataSet> lookup(source->OpenDataSet(nullptr));
    if (!lookup) {
        return;
    }
    bool made = false;
    for (const QString& resultName : SplitFieldNames(item.LookupListField)) {
        TField* result = lookup->FindField(resultName);
        const TFieldType type = result ? CalcFieldType(result->DataType()) : ftUnknown;
        if (type == ftUnknown) {
            continue;
        }
        const QString name
            = freeName(dataSet, QStringLiteral("Lookup_%1_%2").arg(result->FieldName(), item.FieldName), added);
        TField* field = dataSet.AddField(name, type, fkLookup);
        added.insert(name.toLower());
        field->Origin = item.FieldName;
        field->LookupDataSet = lookup.get();
        field->LookupKeyFields = item.LookupKeyField;
        field->LookupResultField = result->FieldName();
        field->KeyFields = item.FieldName;
        field->SetVisible(item.Visible);
        field->SetDisplayLabel(QStringLiteral("%1 (%2)").arg(item.DisplayName, result->DisplayLabel()));
        field->Required = item.Required;
        field->SetSize(result->Size());
        field->SetReadOnly(item.ReadOnly);
        field->Alignment = item.Alignment;
        made = true;
    }
    if (made) {
        // The lookup data set lives as long as the data set it serves.
        lookup.release()->setParent(&dataSet);
    }
}

bool isNumeric(TFieldType type)
{
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
        return true;
    default:
        return false;
    }
}

bool isInteger(TFieldType type)
{
    return type == ftSmallint || type == ftInteger || type == ftWord || type == ftAutoInc || type == ftLargeint;
}

bool isFloat(TFieldType type)
{
    return type == ftFloat || type == ftCurrency || type == ftBCD;
}

bool isBlob(TFieldType type)
{
    return type >= ftBlob && type <= ftTypedBinary;
}

void applyItem(const TBrowserItem& item, TField& field, bool browserReadOnly)
{
    const TFieldType type = field.DataType();
    field.SetDisplayLabel(item.DisplayName);
    field.DefaultExpression = item.DefaultValue;
    bool defRequired = false;
    for (const TFieldDef& def : field.DataSet()->FieldDefs()) {
        if (def.Name.compare(field.FieldName(), Qt::CaseInsensitive) == 0) {
            defRequired = def.Required;
            break;
        }
    }
    field.Required = defRequired || item.Required;
    field.SetReadOnly(field.FieldKind() == fkCalculated || item.ReadOnly || browserReadOnly);
    field.SetVisible(item.Visible);
    field.Alignment = item.Alignment;
    const auto view = TFieldView(item.FieldView);
    if ((view == fvString || view == fvInteger || view == fvFloat) && isNumeric(type)) {
        field.DisplayFormat = item.DisplayFormat;
        field.EditFormat = item.EditFormat;
    }
    if (view == fvInteger && isInteger(type)) {
        field.MinValue = item.MinIntValue;
        field.MaxValue = item.MaxIntValue;
    }
    if (view == fvFloat && isFloat(type)) {
        field.MinValue = item.MinFloatValue;
        field.MaxValue = item.MaxFloatValue;
        field.Precision = item.Precision;
    }
    if (view == fvString) {
        field.EditMask = item.EditFormat;
    }
    if (isBlob(type)) {
        switch (view) {
        case fvMemo:
            field.BlobType = ftMemo;
            break;
        case fvRichText:
            field.BlobType = ftFmtMemo;
            break;
        case fvImage:
            field.BlobType = ftGraphic;
            break;
        case fvBinary:
            field.BlobType = ftBlob;
            break;
        default:
            break;
        }
    }
}

} // namespace

void PrepareDataset(
    const TBrowserItems& items, TDataSet* dataSet, TLinkedDatabase* database, TDatabaseInterfaces* interfaceList)
{
    Q_UNUSED(database)
    if (!dataSet) {
        return;
    }
    dataSet->Close();
    dataSet->DisableControls();
    auto enable = qScopeGuard([dataSet] { dataSet->EnableControls(); });
    if (interfaceList) {
        QSet<QString> added;
        for (int i = 0; i < items.Count(); ++i) {
            const TBrowserItem& item = *items.Items(i);
            if (item.FieldView != fvLookupCombo && item.FieldView != fvLookupList) {
                continue;
            }
            try {
                if (hasFieldDef(*dataSet, item.FieldName)) {
                    addLookupFields(item, *dataSet, *interfaceList, added);
                }
            } catch (const Exception&) {
                // A lookup that cannot be made leaves the field without it.
            }
        }
    }
    AddCalcFields(items.CalcFields(), *dataSet);
}

void ApplyItemsToFields(const TBrowserItems& items, TDataSet* dataSet)
{
    if (!dataSet) {
        return;
    }
    dataSet->DisableControls();
    auto enable = qScopeGuard([dataSet] { dataSet->EnableControls(); });
    const bool browserReadOnly = items.Browser() && items.Browser()->ReadOnly();
    QSet<QString> applied;
    for (int i = 0; i < items.Count(); ++i) {
        const TBrowserItem& item = *items.Items(i);
        TField* field = item.FieldName.isEmpty() ? nullptr : dataSet->FindField(item.FieldName);
        if (!field || applied.contains(item.FieldName.toLower())) {
            continue;
        }
        applied.insert(item.FieldName.toLower());
        try {
            applyItem(item, *field, browserReadOnly);
        } catch (const Exception&) {
            // One item that cannot be applied leaves its field as it was.
        }
    }
}
