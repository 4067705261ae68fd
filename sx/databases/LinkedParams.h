#pragma once

// The parameter list of a query or stored procedure of the desktop-engine and
// ADO kinds: names, data types, directions and values, the texts the pages
// show, the conversion of an edited value by the parameter's type, and the
// stored forms.
//
// Stored (current form), nothing for an empty list:
//     desktop engine: section "Params": "Count", sections "Param_<i>" with
//                     "Name", "DataType", "ParamType", "Value" (variant item)
//     ADO:            section "Parameters": "Count", sections "Parameter_<i>"
//                     with "Name", "DataType", "Value"
// Legacy record: int32 version (<= 1, "TLinkedParams"); with a collection:
// int32 count; per parameter Name (ANSI string), DataType (int32), ParamType
// (int32, desktop engine only), Value (tagged variant).

#include "sx/base/PrpStrms.h"
#include "sx/databases/DbDefs.h"
#include "sx/databases/SqlDataSets.h"

#include "platform/com/OleAuto.h"

#include <functional>
#include <memory>

class QIODevice;
class TPropertyStream;
class TProperties;
class TProperty;

// The platform's invalid-cast error, raised by a kind bound to a database of another kind.
TV_DECLARE_EXCEPTION(EInvalidCast, Exception);
[[noreturn]] void RaiseInvalidCast();

enum TLinkedParamsKind : std::uint8_t { lpkNone, lpkBDE, lpkADO };

class TLinkedParams
{
public:
    // Kind lpkNone: a list without a collection, which ignores every operation.
    TLinkedParams(bool hideDirection, TLinkedParamsKind kind);
    // The input parameters a query's text names, without direction words, as
    // a query of the kind lists them; found in the text alone, so no
    // connection is needed.
    static std::unique_ptr<TLinkedParams> OfQueryText(const QString& text, TLinkedParamsKind kind);

    TParams& Params() { return m_params; }
    const TParams& Params() const { return m_params; }
    TLinkedParamsKind Kind() const { return m_kind; }
    bool HideDirection() const { return m_hideDirection; }
    int Count() const { return m_kind == lpkNone ? 0 : m_params.Count(); }

    // The name of a field type ordinal (0 to 48; "Неизвестный" for the rest).
    static QString DataTypeName(int ordinal);
    // "входной", "выходной", "входной/выходной", "результат"; empty for others or when hidden.
    QString DirectionWord(int direction) const;
    // "Параметр %d %s" with the position and the direction word.
    QString GroupCaption(int index) const;

    // The type row: the parameter's data type.
    void SetParamType(int index, int ordinal);
    // The value row: the value converted by the parameter's data type;
    // ELinkedDatabaseError when it cannot be; other types change nothing.
    void SetParamValue(int index, const QVariant& value);

    // A group "Параметр %d %s" a parameter with its read-only name, its type
    // list and its value row (by the type); the rows carry the position.
    void FillProperties(TProperties& properties) const;
    // True when the row was one of the list's and was applied.
    bool ApplyProperty(TProperty& row);

    void SaveToPropertyStream(TPropertyStream& stream) const;
    void LoadFromPropertyStream(TPropertyStream& stream);
    void LoadFromStream(QIODevice& stream);

    // The list's automation twin (DbKindsAuto), told when the list dies.
    TTwinSlot Twin;

private:
    void apply(const QString& name, int dataType, int paramType, const QVariant& value);

    TParams m_params;
    TLinkedParamsKind m_kind;
    bool m_hideDirection;
};

// ---------------------------------------------------------------------------
// What the query and stored-procedure kinds of both engines share: the owned
// parameter list with its rows and keys, the component class, the SQL text or
// procedure name and the groups of their pages. Base is the engine's abstract
// dataset kind (desktop engine or ADO).

// The rows of a group: the query's text (5 lines) or the procedure's name
// with its drop-down list; the group is captioned as the engine has it.
TProperties& AddQueryRows(TProperties& properties, const QString& caption, const QString& sql);
TProperties& AddProcedureRows(TProperties& properties, const QString& name, const std::function<QStringList()>& names);
// The row's kind, as DbPropertyRow.
int LinkedRowOf(const TProperty& row);
QString RowText(const TProperty& row);

// The procedure name without a ";n" suffix (a ";" at the first place stays).
QString CutProcedureNumber(const QString& name);
// Gives the component's input parameters the stored values by position;
// parameters beyond the stored list keep no value (a procedure that gained
// parameters still opens).
void AssignInputsByPosition(TParams& component, const TParams& stored);
// Binds a data set of either engine's kinds to the connection of its
// database; EInvalidCast when the data set is not one over Qt Sql or the
// database has no such connection (null). The data set, for the kind's own settings.
TSqlDataSet& BindSqlDataSet(TDataSet& dataSet, TSqlConnection* connection);

template<class Base> class TLinkedParamsDataset : public Base
{
public:
    TLinkedParams& Params() { return *m_params; }
    const TLinkedParams& Params() const { return *m_params; }

    void ApplyProperty(TProperty& row) override
    {
        if (!m_params->ApplyProperty(row)) {
            Base::ApplyProperty(row);
        }
    }

protected:
    TLinkedParamsDataset(const TLinkedItemClass& cls, TLinkedDatabase* database, TLinkedDatabaseFolder* parent,
        bool hideDirection, TLinkedParamsKind kind)
        : Base(cls, database, parent)
        , m_params(std::make_unique<TLinkedParams>(hideDirection, kind))
    {
    }

    // The list is replaced whole when the text or the procedure changes.
    std::unique_ptr<TLinkedParams> m_params;
};

template<class Base> class TLinkedQueryDataset : public TLinkedParamsDataset<Base>
{
public:
    // Stores the text and makes the parameters anew from it, as inputs; the
    // values entered for the old ones are lost.
    void SetSQL(const QString& text) override
    {
        this->m_params = TLinkedParams::OfQueryText(text, this->m_params->Kind());
        Base::SetSQL(text);
    }
    // The text, and the stored values of the parameters of the same names.
    void ConfigureDataSet(TDataSet& dataSet) override
    {
        Base::ConfigureDataSet(dataSet);
        auto& query = static_cast<TSqlQuery&>(dataSet);
        query.SetSQL(this->SQL());
        query.Params().AssignValues(this->m_params->Params());
    }
    void ApplyProperty(TProperty& row) override
    {
        if (LinkedRowOf(row) == dprSQLText) {
            SetSQL(RowText(row));
        } else {
            TLinkedParamsDataset<Base>::ApplyProperty(row);
        }
    }
    void SaveToPropertyStream(TPropertyStream& stream) const override
    {
        Base::SaveToPropertyStream(stream);
        saveOwnKeys(stream);
        this->m_params->SaveToPropertyStream(stream);
    }
    void LoadFromPropertyStream(TPropertyStream& stream) override
    {
        Base::LoadFromPropertyStream(stream);
        loadOwnKeys(stream);
        this->m_params->LoadFromPropertyStream(stream);
    }

protected:
    TLinkedQueryDataset(
        const TLinkedItemClass& cls, TLinkedDatabase* database, TLinkedDatabaseFolder* parent, TLinkedParamsKind kind)
        : TLinkedParamsDataset<Base>(cls, database, parent, /*hideDirection=*/true, kind)
    {
    }
    std::unique_ptr<TDataSet> CreateDataSet() override { return std::make_unique<TSqlQuery>(); }
    // The query's group with its text row, for the engine's own rows below it;
    // the parameters follow as their own groups.
    TProperties& fillQueryPage(TProperties& properties, const QString& caption)
    {
        Base::FillProperties(properties);
        TProperties& rows = AddQueryRows(properties, caption, this->SQL());
        this->m_params->FillProperties(properties);
        return rows;
    }
    // The engine's keys between the common ones and the parameters.
    virtual void saveOwnKeys(TPropertyStream& stream) const { Q_UNUSED(stream) }
    virtual void loadOwnKeys(TPropertyStream& stream) { Q_UNUSED(stream) }
};

template<class Base> class TLinkedProcDataset : public TLinkedParamsDataset<Base>
{
public:
    const QString& ProcedureName() const { return m_procedureName; }
    // Drops a ";n" suffix; a name equal but for case changes nothing;
    // otherwise the engine gives the parameter list anew.
    void SetProcedureName(const QString& name)
    {
        const QString cut = CutProcedureNumber(name);
        if (cut.compare(m_procedureName, Qt::CaseInsensitive) == 0) {
            return;
        }
        m_procedureName = cut;
        this->m_params = paramsOf(cut);
    }
    // The procedure, prepared with the server, and the stored values given
    // to its inputs as the engine gives them.
    void ConfigureDataSet(TDataSet& dataSet) override
    {
        Base::ConfigureDataSet(dataSet);
        auto& proc = static_cast<TSqlStoredProc&>(dataSet);
        proc.SetStoredProcName(m_procedureName);
        proc.Prepare();
        assignStoredValues(proc.Params(), this->m_params->Params());
    }

    void FillProperties(TProperties& properties) override
    {
        Base::FillProperties(properties);
        AddProcedureRows(properties, m_procedureName, [this] { return procedureNames(); });
        this->m_params->FillProperties(properties);
    }
    void ApplyProperty(TProperty& row) override
    {
        if (LinkedRowOf(row) == dprProcedureName) {
            SetProcedureName(RowText(row));
        } else {
            TLinkedParamsDataset<Base>::ApplyProperty(row);
        }
    }
    void SaveToPropertyStream(TPropertyStream& stream) const override
    {
        Base::SaveToPropertyStream(stream);
        stream.WriteString(QStringLiteral("ProcedureName"), m_procedureName, QString());
        this->m_params->SaveToPropertyStream(stream);
    }
    void LoadFromPropertyStream(TPropertyStream& stream) override
    {
        Base::LoadFromPropertyStream(stream);
        SetProcedureName(stream.ReadString(QStringLiteral("ProcedureName"), QString()));
        this->m_params->LoadFromPropertyStream(stream);
    }

protected:
    TLinkedProcDataset(
        const TLinkedItemClass& cls, TLinkedDatabase* database, TLinkedDatabaseFolder* parent, TLinkedParamsKind kind)
        : TLinkedParamsDataset<Base>(cls, database, parent, /*hideDirection=*/false, kind)
    {
    }
    std::unique_ptr<TDataSet> CreateDataSet() override { return std::make_unique<TSqlStoredProc>(); }
    // The names the name row offers; none unless the engine can list them.
    virtual QStringList procedureNames() { return {}; }
    // The parameter list of a newly named procedure.
    virtual std::unique_ptr<TLinkedParams> paramsOf(const QString& name) = 0;
    // Gives the prepared procedure's parameters the stored values.
    virtual void assignStoredValues(TParams& server, const TParams& stored) = 0;

    QString m_procedureName;
};

// Conversions between the values of data sets and the variants of streams.
OleVariant ToOleVariant(const QVariant& value);
QVariant FromOleVariant(const OleVariant& value);
