#pragma once

// Automation wrappers of data sets and fields: TCDataset over a TDataSet and
// TCField over a TField. A process-wide registry (TComponentOwner) keeps at
// most one wrapper a component, hands the same wrapper out again while it
// lives, and cuts a wrapper off from its component when the component is
// destroyed (a data set when its object dies, a field at every closing of its
// data set), so that a script holding a wrapper never reaches a freed
// component. A wrapper without component answers every reading member with
// its "gone" value (0, an empty text, False; True for ReadOnly, Required,
// Visible, IsNull, IsEmpty, Bof and Eof; Null for Value) and does nothing
// for the others, successfully.
//
// Bookmarks reach scripts as the hexadecimal text of their bytes (two digits
// a byte, upper case), which a put turns back into the same bytes.

#include "sx/databases/DataSets.h"
#include "sx/databases/DbAutoTLB.h"
#include "sx/figures/AutoObjs.h"

#include <QHash>
#include <QMetaObject>
#include <QObject>

#include <memory>

// "Интерфейс к объекту не может быть получен": no registry, no component.
TV_DECLARE_EXCEPTION(EComponentWrapperError, Exception);

enum class TComponentKind : std::uint8_t { Field, DataSet };

class TComponentOwner;

// What the registry knows of a wrapper, whatever its interface.
class TCComponent
{
public:
    virtual TComponentKind Kind() const = 0;
    // The wrapper's dispatch interface, without a reference.
    virtual IDispatch* WrapperDispatch() = 0;

    // The wrapped component; none once it was destroyed or detached.
    void* Component() const { return m_component; }
    // The wrapper frees the component when it dies itself.
    bool Owns = false;

    // Leaves the previous component; with a registry and a component, takes
    // the new one and asks for its free notification.
    void Attach(void* component);

protected:
    TCComponent() = default;
    ~TCComponent();
    // Frees an owned component (errors ignored); called by the destructor of the wrapper class.
    void releaseComponent();

private:
    friend class TComponentOwner;
    virtual void deleteComponent(void* component) = 0;
    void* m_component = nullptr;
};

class TCField final : public TComAutoObject<TCField, IField>, public TCComponent
{
public:
    static const DispatchTable<TCField>& dispatchTable();
    static void Describe(TypeLibBuilder& lib);

    explicit TCField(TField* field);
    ~TCField() override;

    TComponentKind Kind() const override { return TComponentKind::Field; }
    IDispatch* WrapperDispatch() override { return static_cast<IField*>(this); }
    TField* Field() const { return static_cast<TField*>(Component()); }

private:
    void deleteComponent(void* component) override;
};

class TCDataset final : public TComAutoObject<TCDataset, IDataset>, public TCComponent
{
public:
    static const DispatchTable<TCDataset>& dispatchTable();
    static void Describe(TypeLibBuilder& lib);

    explicit TCDataset(TDataSet* dataSet);
    ~TCDataset() override;

    TComponentKind Kind() const override { return TComponentKind::DataSet; }
    IDispatch* WrapperDispatch() override { return static_cast<IDataset*>(this); }
    TDataSet* DataSet() const { return static_cast<TDataSet*>(Component()); }

    // The data set's Locate with the options; true when it found a record.
    bool Locate(const QString& keyFields, const OleVariant& keyValues, bool caseInsensitive, bool partialKey);
    // The current bookmark as text; empty without a current record.
    QString Bookmark() const;
    // Moves to the bookmark of a text Bookmark gave; an empty text moves
    // nowhere. EDatabaseError for a text that is no bookmark of this data set.
    void SetBookmark(const QString& text);

private:
    void deleteComponent(void* component) override;
};

// The registry: one made at load, freed at unload (or by FinalizeAutoComp).
class TComponentOwner final : public QObject, public TFieldFreeNotification
{
public:
    TComponentOwner();
    ~TComponentOwner() override;

    // The wrapper of the component; none when it has none.
    TCComponent* Find(const void* component) const { return m_wrappers.value(component); }
    void Add(TCComponent* wrapper, TComponentKind kind);
    void Remove(TCComponent* wrapper, TComponentKind kind);
    int Count() const { return int(m_wrappers.size()); }

private:
    void componentDestroyed(const void* component);
    void FieldDestroyed(TField* field) override;

    QHash<const void*, TCComponent*> m_wrappers;
    QHash<const void*, QMetaObject::Connection> m_connections;
};

// A bookmark as scripts hold it: two upper-case hexadecimal digits a byte.
QString BookmarkText(const TBookmark& bookmark);
// The bytes of such a text; EDatabaseError for a text of any other character
// or of an odd length, which would otherwise name some other record.
TBookmark BookmarkOfText(const QString& text);

// A field's value as automation has it (Null for none, dates as dates), and back.
OleVariant OleVariantOfValue(const QVariant& value);
QVariant ValueOfOleVariant(const OleVariant& value);

// The registry of the process; none after FinalizeAutoComp.
TComponentOwner* ComponentOwner();
// Makes the registry when there is none (the load does it once).
void InitializeAutoComp();
// Frees the registry: every wrapper loses its component.
void FinalizeAutoComp();

// The wrapper of Component, made when it has none (owning it when Owns).
// EComponentWrapperError "Интерфейс к объекту не может быть получен" without
// registry or component; EInvalidCast when the component's wrapper is of the
// other kind.
ComPtr<IDispatch> GetComponentWrapper(TComponentKind kind, void* component, bool owns);
ComPtr<IDispatch> FieldWrapper(TField* field);
ComPtr<IDispatch> DataSetWrapper(TDataSet* dataSet, bool owns = false);
// The same, or no object for no component.
OleVariant FieldWrapperOrNone(TField* field);
OleVariant DataSetWrapperOrNone(TDataSet* dataSet, bool owns = false);
