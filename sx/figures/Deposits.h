#pragma once

// The depository: a small named store of variant values that a document
// carries for its users and scripts, in the order they were added, names
// unique and compared exactly. In a property stream (the caller's section):
//
//   "Count" integer (default 0)
//   "Name_<i>" string, "Value_<i>" variant item, for i from 0
//
// Scripts reach it through its twin TCDepository (IDepository).

#include "platform/com/OleAuto.h"
#include "platform/core/Exception.h"
#include "sx/figures/AutoObjs.h"
#include "sx/figures/FiguresTLB.h"

#include <QString>

#include <memory>
#include <vector>

class TPropertyStream;
class TCDepository;

// "Индекс списка слишком велик (%d)" and the other list errors.
TV_DECLARE_EXCEPTION(EListError, Exception);

class TDepository
{
public:
    TDepository() = default;
    virtual ~TDepository();
    TDepository(const TDepository&) = delete;
    TDepository& operator=(const TDepository&) = delete;

    int GetCount() const { return int(m_entries.size()); }
    // EListError outside the list.
    OleVariant GetValue(int index) const;
    void SetValue(int index, const OleVariant& value);
    QString GetName(int index) const;
    // -1 when no entry has exactly this name.
    int IndexOfName(const QString& name) const;
    // Empty when absent.
    OleVariant GetValueByName(const QString& name) const;
    // Replaces the named entry's value, or appends a new entry.
    void SetValueByName(const QString& name, const OleVariant& value);
    void Delete(int index);
    void Clear();

    void SaveToStream(TPropertyStream& stream) const;
    // Clears, then reads the entries; an entry that fails to read is skipped.
    void LoadFromStream(TPropertyStream& stream);

    // The twin's interface, the twin made on first request.
    ComPtr<IDepository> GetAutomationObject();

protected:
    // Called after every change.
    virtual void Changed() { }

private:
    friend class TCDepository;
    struct TDepositRec
    {
        QString Name;
        OleVariant Value;
    };
    const TDepositRec& entry(int index) const;

    TCDepository* m_twin = nullptr;
    std::vector<TDepositRec> m_entries;
};

class TCDepository final : public TComAutoObject<TCDepository, IDepository>
{
public:
    static QString autoClassName() { return QStringLiteral("TCDepository"); }
    static const DispatchTable<TCDepository>& dispatchTable();

    explicit TCDepository(TDepository* depository);
    ~TCDepository() override;

    HRESULT get_Count(std::int32_t* value) override;
    HRESULT Clear() override;
    HRESULT get_Value(const OleVariant& key, OleVariant* value) override;
    HRESULT put_Value(const OleVariant& key, const OleVariant& value) override;
    HRESULT get_Name(std::int32_t index, QString* value) override;
    HRESULT Delete(const OleVariant& key) override;
    HRESULT IndexOf(const QString& name, std::int32_t* value) override;
    HRESULT Exists(const QString& name, bool* value) override;

    void ForgetDepository() { m_depository = nullptr; }

private:
    TDepository* m_depository;
};
