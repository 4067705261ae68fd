/*
 * Shows the fields of a data set's current record as editable rows and stores row edits in the
 * fields. A notice from the data link leads to Rebuild, which clears the tree and makes the rows
 * through buildRows and addRow. An edit takes the opposite path: DoPropertyChange finds the item
 * and field from the ids kept in the row, and writeBack stores the value. Both directions share
 * m_shown, the item list behind the current rows, and m_writing, which holds back rebuilding while
 * an edit is being stored.
 */
#include "sx/databases/DBPrpTrees.h"

#include "sx/databases/CalcFields.h"

#include "sx/editors/Calcs.h"
#include "sx/editors/CmplxEdt.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>

void TDBPropertyTreeDataLink::RecordChanged(TField* field)
{
    Q_UNUSED(field)
    m_tree->Rebuild();
}

TDBPropertyTree::TDBPropertyTree(QWidget* parent)
    : TPropertyTree(parent)
    , m_link(this)
{
    setObjectName(QStringLiteral("TDBPropertyTree"));
}

TDBPropertyTree::~TDBPropertyTree()
{
    // The link is detached while the tree's members still exist, because a notice during the
    // detaching would run Rebuild.
    m_link.SetDataSource(nullptr);
}

int TDBPropertyTree::PropertyId()
{
    // The static local takes one id on the first call and all trees share it; DoPropertyChange
    // uses it to tell field rows from rows of another origin.
    static const int id = NewPropertyId();
    return id;
}

void TDBPropertyTree::SetReadOnly(bool value)
{
    if (m_readOnly != value) {
        m_readOnly = value;
        Rebuild();
    }
}

void TDBPropertyTree::SetShowHiddenItems(bool value)
{
    if (m_showHiddenItems != value) {
        m_showHiddenItems = value;
        Rebuild();
    }
}

void TDBPropertyTree::SetDataSource(TDataSource* source)
{
    m_link.SetDataSource(source);
    Rebuild();
}

void TDBPropertyTree::SetBrowserItems(const TBrowserItems& items)
{
    m_items.Assign(items);
    Rebuild();
}

void TDBPropertyTree::Rebuild()
{
    // Edit, SetValue and Post in writeBack can send notices back here. Rebuilding then would
    // destroy the row whose value is being stored and could replace the item list that is still
    // being read.
    if (m_writing) {
        return;
    }
    TTreeProperties* root = Properties();
    root->BeginUpdate();
    auto end = qScopeGuard([&] { root->EndUpdate(KeepSelection); });
    root->Clear();
    // With null here, DoPropertyChange ignores row changes as long as no item list stands behind
    // the tree.
    m_shown = nullptr;
    TDataSet* dataSet = m_link.Active() ? m_link.DataSet() : nullptr;
    if (!dataSet) {
        return;
    }
    if (m_items.Count() > 0) {
        m_shown = &m_items;
    } else {
        // Without items every data field shows, in field order and without groups.
        m_synchronized = std::make_unique<TBrowserItems>(m_items.Browser());
        m_synchronized->Synchronize(dataSet);
        m_shown = m_synchronized.get();
    }
    buildRows(*m_shown, *dataSet);
}

void TDBPropertyTree::buildRows(const TBrowserItems& items, TDataSet& dataSet)
{
    TProperties* current = Properties();
    for (int i = 0; i < items.Count(); ++i) {
        const TBrowserItem& item = *items.Items(i);
        if (item.IsSeparator()) {
            // A hidden separator opens no group, so the fields after it go on into the group
            // opened before it, or stay at the top level when there is none.
            if (m_showHiddenItems || item.Visible) {
                TProperty* group = Properties()->AddGroup(item.DisplayName, {PropertyId(), 0, i, fvSeparator});
                current = group->GetSubProperties();
            }
            continue;
        }
        TField* field = dataSet.FindField(item.FieldName);
        if (!field || (!item.Visible && !m_showHiddenItems)) {
            continue;
        }
        const bool readOnly = m_readOnly || !dataSet.CanModify() || field->ReadOnly();
        addRow(*current, item, i, *field, readOnly);
    }
}

namespace {

QString captionOf(const TBrowserItem& item, const TField& field, TDisplayLabelStyle style)
{
    switch (style) {
    case lsPhysical:
        return field.FieldName();
    case lsLogicalPhysical:
        return QStringLiteral("%1 (%2)").arg(item.DisplayName, field.FieldName());
    case lsPhysicalLogical:
        return QStringLiteral("%1 (%2)").arg(field.FieldName(), item.DisplayName);
    default:
        return item.DisplayName;
    }
}

QString textOf(const TField& field)
{
    // A value that cannot be read as text gives an empty row instead of stopping the rebuild
    // halfway.
    try {
        return field.AsString();
    } catch (const Exception&) {
        return {};
    }
}

} // namespace

void TDBPropertyTree::addRow(TProperties& rows, const TBrowserItem& item, int itemIndex, TField& field, bool readOnly)
{
    const QString caption = captionOf(item, field, LabelStyle) + CaptionSuffix;
    // The third id is the position in the whole item list, not among the shown rows. If items 0
    // and 1 are hidden, the first row carries 2, and DoPropertyChange finds its item with that.
    const std::initializer_list<int> ids {PropertyId(), 0, itemIndex, int(item.FieldView)};
    TProperty* row = nullptr;
    switch (item.FieldView) {
    case fvString:
    case fvComboBox: {
        const QStringList values = item.GetTextValues();
        TPropertyText* text = values.isEmpty() ? rows.AddText(caption, textOf(field), ids)
                                               : rows.AddTextCombo(caption, textOf(field), values, ids);
        text->EditMask = item.EditMask;
        text->Alignment = TAlignment(item.Alignment);
        row = text;
        break;
    }
    case fvInteger: {
        // A null number shows as none, with 0 merely as the value underneath, so null and a stored
        // 0 look different.
        const bool none = field.IsNull();
        TPropertyInteger* number = item.RangeCheck ? rows.AddIntegerRange(caption, none ? 0 : field.AsInteger(),
                                       PropertyIntRange(item.MinIntValue, item.MaxIntValue, 1), ids)
                                                   : rows.AddInteger(caption, none ? 0 : field.AsInteger(), ids);
        number->SetAllowNone(true);
        number->SetNone(none);
        row = number;
        break;
    }
    case fvFloat: {
        const bool none = field.IsNull();
        TPropertyDouble* number = rows.AddDouble(caption, none ? 0 : field.AsFloat(), ids);
        if (item.RangeCheck) {
            number->MinValue = item.MinFloatValue;
            number->MaxValue = item.MaxFloatValue;
        }
        number->SetAllowNone(true);
        number->SetNone(none);
        row = number;
        break;
    }
    case fvDateTime: {
        const bool none = field.IsNull();
        TPropertyDateTime* moment = rows.AddDateTime(caption, none ? 0 : CalcDateTimeValue(field.AsDateTime()), ids);
        moment->SetStyle(TDateTimeStyle(item.DateTimeStyle <= 2 ? item.DateTimeStyle : 0));
        moment->AllowNone = true;
        moment->SetNone(none);
        row = moment;
        break;
    }
    case fvRadioGroup:
    case fvDropDownList: {
        QStringList texts;
        QStringList values;
        item.GetListValues(texts, values);
        if (texts.isEmpty()) {
            row = rows.AddText(caption, textOf(field), ids);
        } else {
            // The row holds the position of the value equal to the field's text. With values 1 and
            // 0 for the texts Yes and No, a field holding 0 gives position 1; an unlisted value
            // gives -1.
            row = rows.AddIntCombo(caption, int(values.indexOf(textOf(field))), texts, ids);
        }
        break;
    }
    case fvCheckBox: {
        TPropertyBoolean* check = rows.AddBoolean(caption, false, ids);
        bool known = !field.IsNull();
        try {
            if (known) {
                check->SetChecked(field.AsBoolean());
            }
        } catch (const Exception&) {
            known = false;
        }
        // A null field, or one whose value cannot be read as Boolean, gets state 2 instead of
        // checked or unchecked.
        if (!known) {
            check->SetState(2);
        }
        row = check;
        break;
    }
    case fvMemo:
    case fvRichText:
        row = rows.AddMemoField(caption, field.Value(), 5, ids);
        break;
    case fvImage:
        row = rows.AddPictureField(caption, field.Value(), 5, ids);
        break;
    case fvBinary:
        row = rows.AddBinaryField(caption, field.Value(), 5, ids);
        break;
    default:
        return; // lookups and links have no row of their own
    }
    if (readOnly) {
        row->SetReadOnly(true);
    }
}

void TDBPropertyTree::DoPropertyChange(TProperty* prop, bool stateClicked)
{
    TPropertyTree::DoPropertyChange(prop, stateClicked);
    // Rows of another origin, and rows whose item position does not fit the list, are left to the
    // base class alone.
    if (!prop || prop->Ids.Id1 != PropertyId() || !m_shown || prop->Ids.Id3 < 0 || prop->Ids.Id3 >= m_shown->Count()) {
        return;
    }
    TDataSet* dataSet = m_link.Active() ? m_link.DataSet() : nullptr;
    const TBrowserItem& item = *m_shown->Items(prop->Ids.Id3);
    TField* field = dataSet ? dataSet->FindField(item.FieldName) : nullptr;
    if (!field) {
        return;
    }
    m_writing = true;
    auto done = qScopeGuard([this] { m_writing = false; });
    writeBack(*prop, item, *field);
}

void TDBPropertyTree::writeBack(TProperty& row, const TBrowserItem& item, TField& field)
{
    TDataSet& dataSet = *field.DataSet();
    if (dataSet.State() == dsInactive) {
        return;
    }
    // A data set already in edit or insert state keeps that state, so several row edits can gather
    // in one record until it is posted.
    const auto edit = [&] {
        if (dataSet.State() == dsBrowse) {
            dataSet.Edit();
        }
    };
    switch (item.FieldView) {
    case fvString:
    case fvComboBox:
    case fvMemo:
    case fvRichText:
        edit();
        field.SetValue(row.GetText());
        break;
    case fvInteger:
        edit();
        field.SetValue(row.GetAsInteger());
        break;
    case fvFloat:
        edit();
        field.SetValue(row.GetAsFloat());
        break;
    case fvDateTime:
        edit();
        field.SetValue(DateTimeOfCalcValue(row.GetAsFloat()));
        break;
    case fvRadioGroup:
    case fvDropDownList: {
        QStringList texts;
        QStringList values;
        item.GetListValues(texts, values);
        const int at = row.GetAsInteger();
        edit();
        // The reverse of addRow: with the values 1 and 0, position 1 stores 0. A position without
        // a value stores the row's text.
        field.SetValue(at >= 0 && at < values.size() ? values.at(at) : row.GetText());
        break;
    }
    case fvCheckBox:
        edit();
        field.SetValue(row.GetAsBoolean());
        break;
    case fvImage: {
        auto* picture = dynamic_cast<TPropertyPicture*>(&row);
        if (!picture || field.DataType() < ftBlob || field.DataType() > ftTypedBinary) {
            return;
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!picture->Picture.isNull()) {
            picture->Picture.save(&buffer, "BMP");
        }
        // The graphic header: kind 1, 256, and the size of the image data.
        QByteArray blob(8, '\0');
        blob[0] = 1;
        blob[3] = 1;
        const auto size = std::uint32_t(bytes.size());
        for (int i = 0; i < 4; ++i) {
            // The size goes out lowest byte first: 70000 is 0x11170 and gives the bytes 70, 11,
            // 01, 00. A null picture leaves the size at 0.
            blob[4 + i] = char((size >> (8 * i)) & 0xFF);
        }
        edit();
        blob.append(bytes);
        field.SetValue(blob);
        break;
    }
    default:
        return;
    }
    if (AutoPost) {
        dataSet.Post();
    }
}
