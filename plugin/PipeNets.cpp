/*
 * Keeps a pipe network of nodes and ribs in memory and offers it to scripts through automation
 * objects. A part sits in a slot of its network's pool; its row in the network's list also leads
 * to the columns that hold the rest of its data, and a table for the whole process finds it by
 * handle. Automation twins keep a network and a handle and look the part up at each call. A
 * removal zeroes the part's row, and dead rows are dropped together later, so a row number must
 * not be kept across a removal. Names and tags lie in one text store, whose compaction corrects
 * the references that forEachTextRef visits.
 */
#include "plugin/PipeNets.h"

#include "platform/registry/Registry.h"
#include "plugin/PNPumps.h"
#include "plugin/PNSetup.h"
#include "plugin/PNSolver.h"
#include "sx/base/PrgrAbrt.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

const QString& deletedPartMessage()
{
    static const QString text = QStringLiteral("Элемент трубопроводной сети удалён");
    return text;
}

[[noreturn]] void raiseListIndex(qsizetype index)
{
    throw EListError(QStringLiteral("Индекс списка выходит за границы (%1)").arg(index));
}

void checkBelow(qsizetype size, qsizetype index)
{
    // With a size of 3 the indices 0 to 2 pass, while -1 and 3 throw EListError.
    if (index < 0 || index >= size) {
        raiseListIndex(index);
    }
}

template<class List> void checkIndex(const List& list, qsizetype index)
{
    checkBelow(qsizetype(list.size()), index);
}

// The live parts by handle. Handles count up and skip the ones still in
// use when they wrap, so that a handle names one part for the process's life
// in practice and a stale one finds nothing. Consecutive handles sit in pages
// of a flat table: a network of millions of parts costs a part's place
// (PNPartPool.h) a part, and a page goes when its last part does.
// A rib's entry has the top bit set, which no place has.
class PartTable
{
public:
    // Registers a part and returns its new handle. Handles start at 1, so that 0 and negative
    // numbers can stand for no part. Both allocations come before the entry and the counts are
    // written, so running out of memory leaves the counts true.
    std::int32_t add(TPipeNetPart* part, bool rib)
    {
        do {
            // The wrap is tested before the increment, which would otherwise overflow a signed
            // integer. The loop then walks on past handles still in use.
            m_last = m_last == std::numeric_limits<std::int32_t>::max() ? 1 : m_last + 1;
        } while (find(m_last));
        const auto [page, slot] = place(m_last);
        if (page >= m_pages.size()) {
            m_pages.resize(page + 1);
        }
        Page& owner = m_pages[page];
        if (!owner.parts) {
            // The new page is filled with zeros, and 0 marks a free slot.
            owner.parts = std::make_unique<std::uint32_t[]>(PageSize);
        }
        owner.parts[slot] = TPartPool::placeOf(part) | (rib ? RibBit : 0);
        ++owner.live;
        ++m_live;
        return m_last;
    }

    // A handle that is unknown or already removed is passed over, so the counts fall once for each
    // part.
    void remove(std::int32_t handle)
    {
        const auto [page, slot] = place(handle);
        if (page < m_pages.size() && m_pages[page].parts && m_pages[page].parts[slot]) {
            Page& owner = m_pages[page];
            owner.parts[slot] = 0;
            --m_live;
            if (--owner.live == 0) {
                // Only the page's entries are freed. The page stays in the vector, because later
                // pages are found by their position there; add gives it new entries when its
                // handles come round again.
                owner.parts.reset();
            }
        }
    }

    TPipeNetPart* find(std::int32_t handle) const { return part(entry(handle) & ~RibBit); }
    // The part of handle when it is a rib as rib says, else null.
    TPipeNetPart* find(std::int32_t handle, bool rib) const
    {
        const std::uint32_t found = entry(handle);
        // A free entry is 0 and gives null either way: asked for a rib the bit does not match,
        // asked for a node part(0) is null.
        return (found & RibBit) == (rib ? RibBit : 0) ? part(found & ~RibBit) : nullptr;
    }

    int live() const { return m_live; }

private:
    // A page covers 4096 handles at 4 bytes each, so 16 KB.
    static constexpr std::uint32_t PageBits = 12;
    static constexpr std::uint32_t PageSize = 1u << PageBits;

    static constexpr std::uint32_t RibBit = 1u << 31;

    struct Page
    {
        std::unique_ptr<std::uint32_t[]> parts;
        std::uint32_t live = 0;
    };

    // Splits a handle into its page and the slot within it: 5000 gives page 1 and slot 904, as
    // 5000 - 4096 = 904.
    static std::pair<std::size_t, std::uint32_t> place(std::int32_t handle)
    {
        const auto h = std::uint32_t(handle);
        return {std::size_t(h >> PageBits), h & (PageSize - 1)};
    }

    static TPipeNetPart* part(std::uint32_t place)
    {
        return place ? static_cast<TPipeNetPart*>(TPartPool::atPlace(place)) : nullptr;
    }

    // Gives 0 for a handle that is not positive, one past the last page and one whose page has
    // been freed, so that callers test a single value.
    std::uint32_t entry(std::int32_t handle) const
    {
        if (handle <= 0) {
            return 0;
        }
        const auto [page, slot] = place(handle);
        return page < m_pages.size() && m_pages[page].parts ? m_pages[page].parts[slot] : 0;
    }

    std::vector<Page> m_pages;
    std::int32_t m_last = 0;
    int m_live = 0;
};

// One table serves all networks of the process. A handle found here may therefore belong to
// another network, and callers for whom that matters compare Owner().
PartTable& partTable()
{
    static PartTable table;
    return table;
}

// A value a script gives a part, refused with message unless valid.
double acceptedValue(double value, bool valid, const char16_t* message)
{
    // The finite test is separate because infinity passes a check such as value >= 0; a NaN fails
    // both.
    if (!valid || !std::isfinite(value)) {
        throw EPipeNetError(QString::fromUtf16(message));
    }
    return value;
}

// An integer of the settings: the settings dialog writes decimal text, as
// settings sections hold it; an integer value is taken too. Anything else
// is the default.
std::int32_t settingInteger(const Registry& registry, const QString& path, const QString& name, std::int32_t def)
{
    const std::optional<RegistryValue> found = registry.value(RegistryRoot::CurrentUser, path, name);
    if (!found) {
        return def;
    }
    if (found->type == RegistryValueType::Integer) {
        return found->integer;
    }
    bool ok = false;
    // Blanks around the number are allowed, so " 2 " gives 2, while "2,5" or an empty text leaves
    // ok false and gives def. A value of another type leaves ok false as well.
    const std::int32_t number = found->type == RegistryValueType::String ? found->text.trimmed().toInt(&ok) : 0;
    return ok ? number : def;
}

// The enumerators index the rows of the factor table as well as m_units and m_unitFactors, so
// their order must match the order of those rows.
constexpr std::size_t unitIndex(TPipeNetUnit unit)
{
    return std::size_t(unit);
}

// A method without arguments or result. dispMethod cannot bind one: its
// argument unpacking asks for the last parameter of an empty list.
template<class T> DispatchBinding<T> dispProcedure(std::int32_t dispId, HRESULT (T::*member)())
{
    // The member pointer is captured by value, since the binding outlives this call. A failed
    // HRESULT leaves through OleCheck as an exception, and success answers with an empty variant.
    return DispatchBinding<T>(dispId, InvokeKind::Method, [member](T& self, DispArgs&) {
        OleCheck((self.*member)());
        return OleVariant();
    });
}

} // namespace

// The factor for choice value of a unit, or 0 for a choice that does not exist. No real factor is
// 0, which lets SetUnit use it as a refusal. In the second row, for example, choice 2 gives 1/3600
// and choice 5 gives 0, as that row ends at 4.
double PipeNetUnitFactor(TPipeNetUnit unit, std::int32_t value)
{
    static const std::vector<double> factors[] = {
        // The technical atmosphere is 0.0980655 MPa here, as the calculation has always used it.
        {0.0980655, 1, 0.001, 1e-6, 9.81e-6, 0.00981, 0.0001334},
        {1, 1.0 / 60, 1.0 / 3600, 1.0 / 86400, 0.001},
        {1, 0.001, 1000, 0.01},
        {0.001, 0.01, 1},
        {0.001, 1},
    };
    const std::vector<double>& list = factors[unitIndex(unit)];
    return value >= 0 && std::size_t(value) < list.size() ? list[std::size_t(value)] : 0;
}

// --- Automation twins --------------------------------------------------------

// The members every part answers. A twin holds its network and the handle of
// its part; each member finds the part afresh, so a deleted one fails.
template<class Derived, class Interface, class Part> class TCPipeNetPartImpl : public TAutoObject<Derived, Interface>
{
public:
    // The twin holds a counted reference to the network, which therefore outlives it even when the
    // script has let go of the network itself.
    TCPipeNetPartImpl(TPipeNet* net, std::int32_t handle)
        : m_net(net)
        , m_handle(handle)
    {
    }

    HRESULT get_Name(QString* value) override
    {
        return this->safeCall([&] { *value = part().Name(); });
    }
    HRESULT put_Name(const QString& value) override
    {
        return this->safeCall([&] { part().SetName(value); });
    }
    HRESULT get_Owner(IPipeNet** value) override
    {
        // part() is called for its check alone, so that a deleted part fails here as in the other
        // members. detach hands the counted reference over to the caller.
        return this->safeCall([&] {
            part();
            *value = ComPtr<IPipeNet>(m_net.get()).detach();
        });
    }
    HRESULT get_Handle(std::int32_t* value) override
    {
        return this->safeCall([&] { *value = part().Handle(); });
    }
    HRESULT get_Tag(QString* value) override
    {
        return this->safeCall([&] { *value = part().Tag(); });
    }
    HRESULT put_Tag(const QString& value) override
    {
        return this->safeCall([&] { part().SetTag(value); });
    }
    HRESULT Delete() override
    {
        // Deleting the part also takes this twin out of the network's map. The twin itself lives
        // on as long as the script holds it and answers each further call with the error.
        return this->safeCall([&] { part().Delete(); });
    }
    HRESULT get_SourceCount(std::int32_t* value) override
    {
        return this->safeCall([&] { *value = std::int32_t(part().Sources.size()); });
    }
    HRESULT get_Sources(std::int32_t index, std::int32_t* value) override
    {
        return this->safeCall([&] { *value = part().Source(index); });
    }
    HRESULT put_Sources(std::int32_t index, std::int32_t value) override
    {
        return this->safeCall([&] { part().SetSource(index, value); });
    }
    HRESULT AddSource(std::int32_t source) override
    {
        return this->safeCall([&] { part().AddSource(source); });
    }
    HRESULT DeleteSource(std::int32_t index) override
    {
        return this->safeCall([&] { part().DeleteSource(index); });
    }
    HRESULT ClearSources() override
    {
        return this->safeCall([&] { part().Sources.clear(); });
    }

protected:
    // The part; EPipeNetError when it was deleted.
    Part& part() const
    {
        // FromHandle of the derived part type also compares the kind, so a node's twin cannot end
        // up with a rib, whatever the handle now names.
        if (auto* found = Part::FromHandle(m_handle)) {
            return *found;
        }
        throw EPipeNetError(deletedPartMessage());
    }

    static const DispatchTable<Derived>& partTable()
    {
        // Built once for each twin class. These are the ids 101 to 110 that nodes and ribs share;
        // the classes below add their own from 201 on.
        static const DispatchTable<Derived> table(TorrevaneTypeLib(), IPipeNetPart::iid(),
            {
                dispGet(101, &Derived::get_Name),
                dispPut(101, &Derived::put_Name),
                dispGet(102, &Derived::get_Owner),
                dispGet(103, &Derived::get_Handle),
                dispGet(104, &Derived::get_Tag),
                dispPut(104, &Derived::put_Tag),
                dispProcedure(105, &Derived::Delete),
                dispGet(106, &Derived::get_SourceCount),
                dispGet(107, &Derived::get_Sources),
                dispPut(107, &Derived::put_Sources),
                dispMethod(108, &Derived::AddSource),
                dispMethod(109, &Derived::DeleteSource),
                dispProcedure(110, &Derived::ClearSources),
            });
        return table;
    }

    ComPtr<TPipeNet> m_net;
    std::int32_t m_handle;
};

class TCPipeNetNode final : public TCPipeNetPartImpl<TCPipeNetNode, IPipeNetNode, TPipeNetNode>
{
public:
    using TCPipeNetPartImpl::TCPipeNetPartImpl;

    // The base class still holds m_net while this body runs, so the network can be called. It must
    // forget the twin here, as its map holds a plain pointer.
    ~TCPipeNetNode() override { m_net->forgetTwin(m_handle, this); }

    static const DispatchTable<TCPipeNetNode>& dispatchTable()
    {
        static const DispatchTable<TCPipeNetNode> table(
            DispatchDetail::interfaceInfo(TorrevaneTypeLib(), IPipeNetNode::iid()), partTable(),
            {
                dispGet(201, &TCPipeNetNode::get_RibCount),
                dispGet(202, &TCPipeNetNode::get_Ribs),
                dispGet(203, &TCPipeNetNode::get_NearNodes),
                dispGet(204, &TCPipeNetNode::get_Pnom),
                dispPut(204, &TCPipeNetNode::put_Pnom),
                dispGet(205, &TCPipeNetNode::get_P),
                dispGet(206, &TCPipeNetNode::get_Height),
                dispPut(206, &TCPipeNetNode::put_Height),
                dispGet(207, &TCPipeNetNode::get_Q),
                dispPut(207, &TCPipeNetNode::put_Q),
                dispMethod(208, &TCPipeNetNode::TrySetPnom),
            });
        return table;
    }

    HRESULT get_RibCount(std::int32_t* value) override
    {
        return safeCall([&] { *value = part().RibCount(); });
    }
    HRESULT get_Ribs(std::int32_t index, IPipeNetRib** value) override
    {
        // The part's twin is made or found again, and its reference passes to the caller. A bad
        // index throws EListError inside safeCall.
        return safeCall([&] { *value = part().Rib(index)->AutomationObject().detach(); });
    }
    HRESULT get_NearNodes(std::int32_t index, IPipeNetNode** value) override
    {
        return safeCall([&] { *value = part().NearNode(index)->AutomationObject().detach(); });
    }
    HRESULT get_Pnom(double* value) override
    {
        return safeCall([&] { *value = part().State().Pnom; });
    }
    HRESULT put_Pnom(double value) override
    {
        return safeCall([&] { part().MutableState().Pnom = value; });
    }
    HRESULT get_P(double* value) override
    {
        return safeCall([&] { *value = part().State().P; });
    }
    HRESULT get_Height(double* value) override
    {
        return safeCall([&] { *value = part().Height(); });
    }
    HRESULT put_Height(double value) override
    {
        return safeCall([&] { part().Height() = value; });
    }
    HRESULT get_Q(double* value) override
    {
        return safeCall([&] { *value = part().State().Q; });
    }
    HRESULT put_Q(double value) override
    {
        // The right side of the assignment is evaluated first, so a refused flow throws before
        // MutableState is asked for a record to write into.
        return safeCall(
            [&] { part().MutableState().Q = acceptedValue(value, value >= 0, u"Недопустимый расход узла"); });
    }
    HRESULT TrySetPnom(double value) override
    {
        // The call succeeds even when the value is passed over for being below Eps; a script
        // learns the outcome by reading Pnom back.
        return safeCall([&] { part().TrySetPnom(value); });
    }
};

// A rib answers IPipeNetPipe as well, so that scripts can give it what the
// solver needs.
class TCPipeNetRib final : public TCPipeNetPartImpl<TCPipeNetRib, IPipeNetPipe, TPipeNetRib>
{
public:
    using TCPipeNetPartImpl::TCPipeNetPartImpl;

    ~TCPipeNetRib() override { m_net->forgetTwin(m_handle, this); }

    static const DispatchTable<TCPipeNetRib>& dispatchTable()
    {
        // Ids 201 to 212 and 301 to 306 are offered together, so that a script holding a rib can
        // set pipe data without asking for another interface.
        static const DispatchTable<TCPipeNetRib> table(
            DispatchDetail::interfaceInfo(TorrevaneTypeLib(), IPipeNetPipe::iid()), partTable(),
            {
                dispGet(201, &TCPipeNetRib::get_Nodes),
                dispGet(202, &TCPipeNetRib::get_NodeFrom),
                dispGet(203, &TCPipeNetRib::get_NodeTo),
                dispGet(204, &TCPipeNetRib::get_Q),
                dispGet(205, &TCPipeNetRib::get_QFrom),
                dispGet(206, &TCPipeNetRib::get_QTo),
                dispGet(207, &TCPipeNetRib::get_dP),
                dispGet(208, &TCPipeNetRib::get_S),
                dispGet(209, &TCPipeNetRib::get_Pmax),
                dispPut(209, &TCPipeNetRib::put_Pmax),
                dispGet(210, &TCPipeNetRib::get_Pnom),
                dispPut(210, &TCPipeNetRib::put_Pnom),
                dispGet(211, &TCPipeNetRib::get_Qmin),
                dispPut(211, &TCPipeNetRib::put_Qmin),
                dispGet(212, &TCPipeNetRib::get_Qmax),
                dispPut(212, &TCPipeNetRib::put_Qmax),
                dispGet(301, &TCPipeNetRib::get_R),
                dispPut(301, &TCPipeNetRib::put_R),
                dispGet(302, &TCPipeNetRib::get_D),
                dispPut(302, &TCPipeNetRib::put_D),
                dispGet(303, &TCPipeNetRib::get_Length),
                dispPut(303, &TCPipeNetRib::put_Length),
                dispGet(304, &TCPipeNetRib::get_K),
                dispPut(304, &TCPipeNetRib::put_K),
                dispGet(305, &TCPipeNetRib::get_Material),
                dispPut(305, &TCPipeNetRib::put_Material),
                dispGet(306, &TCPipeNetRib::get_PumpID),
                dispPut(306, &TCPipeNetRib::put_PumpID),
            });
        return table;
    }

    HRESULT get_Nodes(std::int32_t index, IPipeNetNode** value) override
    {
        // Index 0 is the start and 1 the end. Other indices give null and success, unlike the
        // lists of a node, which refuse them with an error.
        return safeCall([&] {
            TPipeNetRib& rib = part();
            TPipeNetNode* node = index == 0 ? rib.NodeFrom() : index == 1 ? rib.NodeTo() : nullptr;
            *value = node ? node->AutomationObject().detach() : nullptr;
        });
    }
    HRESULT get_NodeFrom(IPipeNetNode** value) override
    {
        return safeCall([&] { *value = part().NodeFrom()->AutomationObject().detach(); });
    }
    HRESULT get_NodeTo(IPipeNetNode** value) override
    {
        return safeCall([&] { *value = part().NodeTo()->AutomationObject().detach(); });
    }
    HRESULT get_Q(std::int32_t, double* value) override
    {
        return safeCall([&] { *value = part().State().Q; });
    }
    HRESULT get_QFrom(double* value) override
    {
        return safeCall([&] {
            part();
            *value = 0;
        });
    }
    HRESULT get_QTo(double* value) override
    {
        return safeCall([&] {
            part();
            *value = 0;
        });
    }
    HRESULT get_dP(double* value) override
    {
        return safeCall([&] { *value = part().State().dP; });
    }
    HRESULT get_S(double* value) override
    {
        return safeCall([&] { *value = part().State().S; });
    }
    HRESULT get_Pmax(double* value) override
    {
        return safeCall([&] { *value = part().State().Pmax; });
    }
    HRESULT put_Pmax(double value) override
    {
        return safeCall([&] { part().MutableState().Pmax = value; });
    }
    HRESULT get_Pnom(double* value) override
    {
        return safeCall([&] { *value = part().State().Pnom; });
    }
    HRESULT put_Pnom(double value) override
    {
        return safeCall([&] { part().MutableState().Pnom = value; });
    }
    HRESULT get_Qmin(double* value) override
    {
        return safeCall([&] { *value = part().State().Qmin; });
    }
    HRESULT put_Qmin(double value) override
    {
        return safeCall([&] { part().MutableState().Qmin = value; });
    }
    HRESULT get_Qmax(double* value) override
    {
        return safeCall([&] { *value = part().State().Qmax; });
    }
    HRESULT put_Qmax(double value) override
    {
        return safeCall([&] { part().MutableState().Qmax = value; });
    }
    HRESULT get_R(double* value) override
    {
        return safeCall([&] { *value = part().R(); });
    }
    HRESULT put_R(double value) override
    {
        // Zero is allowed here, for a pipe without local resistances, while the diameter and the
        // roughness must be above it.
        return safeCall([&] {
            part().R() = acceptedValue(value, value >= 0, u"Недопустимая сумма коэффициентов местных сопротивлений");
        });
    }
    HRESULT get_D(double* value) override
    {
        return safeCall([&] { *value = part().GetD(); });
    }
    HRESULT put_D(double value) override
    {
        // A pipe without a bore has no resistance the solver could use.
        return safeCall([&] { part().SetD(acceptedValue(value, value > 0, u"Недопустимый диаметр трубы")); });
    }
    HRESULT get_Length(double* value) override
    {
        return safeCall([&] { *value = part().Length(); });
    }
    HRESULT put_Length(double value) override
    {
        // SetLength checks the value against the network's own limits and throws when it lies
        // outside them.
        return safeCall([&] { part().SetLength(value); });
    }
    HRESULT get_K(double* value) override
    {
        return safeCall([&] { *value = part().K(); });
    }
    HRESULT put_K(double value) override
    {
        // The solver's resistance is proportional to the roughness: 0 would make it vanish.
        return safeCall([&] { part().K() = acceptedValue(value, value > 0, u"Недопустимая шероховатость трубы"); });
    }
    HRESULT get_Material(PipeMaterialConstants* value) override
    {
        return safeCall([&] { *value = part().State().Material; });
    }
    HRESULT put_Material(PipeMaterialConstants value) override
    {
        return safeCall([&] {
            TPipeNetRib& rib = part();
            // A script can pass any integer as the enumeration, so the range is checked before the
            // value is kept.
            if (value < pmSteel || value > pmOldIron) {
                throw EPipeNetError(QStringLiteral("Недопустимый материал трубы"));
            }
            rib.MutableState().Material = value;
        });
    }
    HRESULT get_PumpID(std::int32_t* value) override
    {
        return safeCall([&] { *value = part().PumpID(); });
    }
    HRESULT put_PumpID(std::int32_t value) override
    {
        return safeCall([&] { part().SetPumpID(value); });
    }
};

// --- Parts -------------------------------------------------------------------

// A million of each lie in a big network: a byte more is a megabyte more.
static_assert(sizeof(TPipeNetNode) == 40 && alignof(TPipeNetNode) == 4);
static_assert(sizeof(TPipeNetRib) == 24 && alignof(TPipeNetRib) == 4);

// The handle is taken before the derived constructor runs, and the kind goes into the table with
// it. Place and owner are both worked out from the part's address, so a part must be made with new
// (net), never on the stack or the plain heap.
TPipeNetPart::TPipeNetPart([[maybe_unused]] TPipeNet* owner, Kind kind)
    : m_handle(partTable().add(this, kind == Kind::Rib))
{
    // Made in a slot of its network's pool, which tells the owner.
    Q_ASSERT(Owner() == owner);
}

// Runs after the derived destructor has given back its records. The handle goes last, because
// forgetPart still needs it to find the twin.
TPipeNetPart::~TPipeNetPart()
{
    Owner()->forgetPart(*this);
    partTable().remove(m_handle);
}

void TPipeNetPart::SetName(QStringView name)
{
    Owner()->setText(m_name, name);
}

void TPipeNetPart::SetNameUtf8(std::string_view name)
{
    Owner()->setTextUtf8(m_name, name);
}

void TPipeNetPart::SetTag(QStringView tag)
{
    Owner()->setTag(*this, tag);
}

TPipeNetPart* TPipeNetPart::FromHandle(std::int32_t handle)
{
    return partTable().find(handle);
}

TPipeNetPart* TPipeNetPart::FromHandle(std::int32_t handle, Kind kind)
{
    return partTable().find(handle, kind == Kind::Rib);
}

// Counts the parts of all networks together, since they share one table.
int TPipeNetPart::LiveCount()
{
    return partTable().live();
}

// May be called only while m_word is Spilled: the result of find is used without a test. The key
// is the place of this object inside its part, the same one forgetPart erases.
std::vector<std::int32_t>& TPartSources::spilled() const
{
    auto* net = static_cast<TPipeNet*>(TPartPool::ownerOf(this));
    return net->m_spilledSources.find(TPartPool::placeOf(this))->second;
}

// Stores a list in its smallest form. No source is the word Empty, one source is the word itself,
// and a longer list goes to the network's map with the word Spilled. A single source that equals
// one of the two marks is spilled too, as the word would otherwise be read as the mark.
void TPartSources::keep(std::vector<std::int32_t>&& list)
{
    auto* net = static_cast<TPipeNet*>(TPartPool::ownerOf(this));
    if (list.empty() || (list.size() == 1 && list[0] != Empty && list[0] != Spilled)) {
        const std::int32_t word = list.empty() ? Empty : list[0];
        if (m_word == Spilled) {
            net->m_spilledSources.erase(TPartPool::placeOf(this));
        }
        m_word = word;
        return;
    }
    if (m_word == Spilled) {
        spilled() = std::move(list);
        return;
    }
    // The list is in the map before the word says so; if the insertion throws, the word still
    // describes the old content.
    net->m_spilledSources.insert_or_assign(TPartPool::placeOf(this), std::move(list));
    m_word = Spilled;
}

bool TPartSources::contains(std::int32_t value) const
{
    if (m_word == Empty) {
        return false;
    }
    if (holdsOne()) {
        return m_word == value;
    }
    const std::vector<std::int32_t>& list = spilled();
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::vector<std::int32_t> TPartSources::toVector() const
{
    if (m_word == Empty) {
        return {};
    }
    if (holdsOne()) {
        return {m_word};
    }
    return spilled();
}

void TPartSources::append(std::int32_t value)
{
    // The usual first source needs no allocation. Appending 7 to an empty list puts 7 in the word;
    // appending 9 then builds {7, 9} and spills it.
    if (m_word == Empty && value != Empty && value != Spilled) {
        m_word = value;
        return;
    }
    // The change is made on a copy and handed to keep, so a failure while the copy grows leaves
    // the sources unchanged. Each append to a long list copies it whole.
    std::vector<std::int32_t> list = toVector();
    list.push_back(value);
    keep(std::move(list));
}

void TPartSources::set(std::size_t index, std::int32_t value)
{
    // A list of one has only index 0, so the word can be replaced directly. The range is checked
    // by SetSource before it calls this.
    if (holdsOne() && value != Empty && value != Spilled) {
        m_word = value;
        return;
    }
    std::vector<std::int32_t> list = toVector();
    list[index] = value;
    keep(std::move(list));
}

void TPartSources::removeAt(std::size_t index)
{
    std::vector<std::int32_t> list = toVector();
    list.erase(list.begin() + std::ptrdiff_t(index));
    // A list that shrinks to one source returns to the word: {7, 9} without index 0 becomes the
    // word 9 and its map entry is erased.
    keep(std::move(list));
}

void TPartSources::clear()
{
    keep({});
}

void TPipeNetPart::AddSource(std::int32_t source)
{
    // Adding a source twice keeps one entry, at its first position. SetSource makes no such check.
    if (!Sources.contains(source)) {
        Sources.append(source);
    }
}

std::int32_t TPipeNetPart::Source(int index) const
{
    checkIndex(Sources, index);
    return Sources[std::size_t(index)];
}

void TPipeNetPart::SetSource(int index, std::int32_t source)
{
    checkIndex(Sources, index);
    Sources.set(std::size_t(index), source);
}

void TPipeNetPart::DeleteSource(int index)
{
    checkIndex(Sources, index);
    Sources.removeAt(std::size_t(index));
}

TPipeNetNode::TPipeNetNode(TPipeNet* owner)
    : TPipeNetPart(owner, Kind::Node)
{
}

TPipeNetNode* TPipeNetNode::FromHandle(std::int32_t handle)
{
    return static_cast<TPipeNetNode*>(TPipeNetPart::FromHandle(handle, Kind::Node));
}

// Gives back the records the node holds outside its slot. The node's row must still exist in the
// columns at this moment, which is why lists and columns are changed or cleared after the delete.
TPipeNetNode::~TPipeNetNode()
{
    TPipeNet* owner = Owner();
    // The column holds the record number plus one, so that the zeros of a new row mean no record.
    if (const std::int32_t record = stateRecord(); record != 0) {
        owner->m_nodeStates.release(record - 1);
        owner->m_nodeColumns.StateRecord[m_row] = 0;
    }
    if (m_consumerRow != NoRecord) {
        owner->m_consumers.release(m_consumerRow);
    }
}

const TPipeNetNodeState TPipeNetNode::NoState;

// Gives the node its own state record. The column of record numbers is made with the first such
// record and then has a row for each row of the node list, so a network without states spends
// nothing on it.
TPipeNetNodeState& TPipeNetNode::createState()
{
    TPipeNet& net = *Owner();
    TLazyColumn<std::int32_t>& records = net.m_nodeColumns.StateRecord;
    if (!records.made()) {
        records.make(net.m_nodes.size());
    }
    const std::int32_t record = net.m_nodeStates.add();
    // Record 0 is stored as 1, to tell it from a node without a record.
    records[m_row] = record + 1;
    return net.m_nodeStates[record];
}

const TPipeNetConsumer TPipeNetNode::NoConsumer;

TPipeNetConsumer& TPipeNetNode::createConsumer()
{
    m_consumerRow = Owner()->m_consumers.add();
    return Owner()->m_consumers[m_consumerRow];
}

void* TPipeNetNode::operator new(std::size_t size, TPipeNet* owner)
{
    return owner->m_nodePool.allocate(size);
}

// Called by the language only when the constructor throws after the matching operator new; the
// owner is then still at hand.
void TPipeNetNode::operator delete(void* node, TPipeNet* owner)
{
    owner->m_nodePool.release(node);
}

void TPipeNetNode::operator delete(void* node)
{
    // An ordinary delete brings no owner, so the pool is found from the address of the slot.
    TPartPool::poolOf(node).release(node);
}

void TPipeNetNode::Delete()
{
    // The node is destroyed in this call, and its ribs with it; the pointer must not be used
    // afterwards.
    Owner()->RemoveNode(this);
}

// The node keeps rows of ribs, not pointers. A rib that joins a node to itself is listed twice.
TPipeNetRib* TPipeNetNode::Rib(int index) const
{
    checkIndex(m_ribs, index);
    return Owner()->ribAtRow(std::size_t(m_ribs[std::size_t(index)]));
}

TPipeNetNode* TPipeNetNode::NearNode(int index) const
{
    // Several ribs to one neighbour give that neighbour several times, once for each rib.
    return Rib(index)->OtherEnd(this);
}

void TPipeNetNode::TrySetPnom(double value)
{
    // A smaller value is passed over without an error, and so is a NaN, for which the comparison
    // is false.
    if (value >= Owner()->Eps) {
        MutableState().Pnom = value;
    }
}

ComPtr<IPipeNetNode> TPipeNetNode::AutomationObject()
{
    return Owner()->twinOf<TCPipeNetNode>(Handle());
}

TPipeNetRib::TPipeNetRib(TPipeNet* owner)
    : TPipeNetPart(owner, Kind::Rib)
{
}

// The row of the record goes on the free list for the next rib that needs one. The push cannot run
// out of memory, as createState reserved the room when the row was made.
TPipeNetRib::~TPipeNetRib()
{
    if (m_stateRow != NoRecord) {
        TPipeNet& net = *Owner();
        net.m_ribStates[std::size_t(m_stateRow)].reset();
        net.m_freeRibStates.push_back(m_stateRow);
    }
}

TPipeNetRib* TPipeNetRib::FromHandle(std::int32_t handle)
{
    return static_cast<TPipeNetRib*>(TPipeNetPart::FromHandle(handle, Kind::Rib));
}

const TPipeNetRibState TPipeNetRib::NoState;

TPipeNetRibState& TPipeNetRib::createState()
{
    TPipeNet& net = *Owner();
    if (!net.m_freeRibStates.empty()) {
        const std::int32_t row = net.m_freeRibStates.back();
        // The new record is made before the row leaves the free list; if memory runs out, the row
        // is still there for another try.
        net.m_ribStates[std::size_t(row)] = std::make_unique<TPipeNetRibState>();
        net.m_freeRibStates.pop_back();
        m_stateRow = row;
    } else {
        // Room for the row's return first, so that letting it go cannot fail.
        net.m_freeRibStates.reserve(net.m_ribStates.size() + 1);
        net.m_ribStates.push_back(std::make_unique<TPipeNetRibState>());
        m_stateRow = std::int32_t(net.m_ribStates.size() - 1);
    }
    return *net.m_ribStates[std::size_t(m_stateRow)];
}

void* TPipeNetRib::operator new(std::size_t size, TPipeNet* owner)
{
    return owner->m_ribPool.allocate(size);
}

void TPipeNetRib::operator delete(void* rib, TPipeNet* owner)
{
    owner->m_ribPool.release(rib);
}

void TPipeNetRib::operator delete(void* rib)
{
    TPartPool::poolOf(rib).release(rib);
}

void TPipeNetRib::Delete()
{
    Owner()->RemoveRib(this);
}

void TPipeNetRib::SetLength(double length)
{
    // Written as a negated range so that a NaN is refused as well. The length is kept in the
    // network's column at the rib's row, not in the rib.
    if (!(length >= Owner()->MinRibLength && length <= Owner()->MaxRibLength)) {
        throw EPipeNetLengthError(QStringLiteral("Недопустимая длина ребра"));
    }
    Owner()->m_ribColumns.Length[std::size_t(m_row)] = length;
}

std::int32_t TPipeNetRib::PumpID() const
{
    const TPipeNetRibState& state = State();
    // 0 means no pump, as it does in SetPumpID.
    return IsPump() && state.Pump ? state.Pump->ID : 0;
}

// Turns the rib into the pump of catalogue number id, or back into a plain pipe for 0. An unknown
// number throws before anything of the rib is changed.
void TPipeNetRib::SetPumpID(std::int32_t id)
{
    if (id == 0) {
        IsPump() = false;
        // The record keeps what scripts wrote into it; only the curve goes.
        if (HasState()) {
            MutableState().Pump.reset();
        }
        return;
    }
    TPipeNet& net = *Owner();
    // A network whose Initialize was not called has no catalogue yet; it is made when the first
    // pump is asked for.
    if (!net.Pumps) {
        net.Pumps = std::make_unique<TPumpsData>(&net);
    }
    // A plain search from the start, whose first match wins. The shared pointer lets a rib keep
    // its curve even if the catalogue drops its own copy.
    const auto find = [&]() -> std::shared_ptr<TPumpFactor> {
        for (int i = 0; i < net.Pumps->PumpCount(); ++i) {
            if (std::shared_ptr<TPumpFactor> pump = net.Pumps->PumpAt(i); pump->ID == id) {
                return pump;
            }
        }
        return {};
    };
    std::shared_ptr<TPumpFactor> pump = find();
    if (!pump) {
        // The table may have changed since the catalogue was read.
        net.Pumps->LoadFromTable();
        pump = find();
    }
    if (!pump) {
        throw EPipeNetError(QStringLiteral("Насос с кодом %1 не найден в каталоге насосов").arg(id));
    }
    // The curve is in place before the rib is marked as a pump, so a failure to make the state
    // record does not leave a pump without a curve.
    MutableState().Pump = std::move(pump);
    IsPump() = true;
}

ComPtr<IPipeNetRib> TPipeNetRib::AutomationObject()
{
    return Owner()->twinOf<TCPipeNetRib>(Handle());
}

// --- The network -------------------------------------------------------------

const DispatchTable<TPipeNet>& TPipeNet::dispatchTable()
{
    // Scripts that bind late reach the members by these ids, so an id must keep its meaning. The
    // cast at 128 picks the overload that takes an automation node, as there is another for
    // TPipeNetNode.
    static const DispatchTable<TPipeNet> table(TorrevaneTypeLib(), IPipeNet::iid(),
        {
            dispProcedure(101, &TPipeNet::Setup),
            dispMethod(102, &TPipeNet::CalculateMode),
            dispProcedure(103, &TPipeNet::Clear),
            dispMethod(104, &TPipeNet::AddNode),
            dispMethod(105, &TPipeNet::FindRib),
            dispMethod(106, &TPipeNet::AddRib),
            dispGet(107, &TPipeNet::get_RibCount),
            dispGet(108, &TPipeNet::get_Ribs),
            dispGet(110, &TPipeNet::get_NodeCount),
            dispGet(111, &TPipeNet::get_Nodes),
            dispGet(112, &TPipeNet::get_Tag),
            dispPut(112, &TPipeNet::put_Tag),
            dispGet(113, &TPipeNet::get_IterationCount),
            dispGet(114, &TPipeNet::get_IterationLimit),
            dispPut(114, &TPipeNet::put_IterationLimit),
            dispGet(115, &TPipeNet::get_CalculationMethod),
            dispPut(115, &TPipeNet::put_CalculationMethod),
            dispGet(116, &TPipeNet::get_PPrecision),
            dispPut(116, &TPipeNet::put_PPrecision),
            dispGet(117, &TPipeNet::get_MinRibLength),
            dispPut(117, &TPipeNet::put_MinRibLength),
            dispGet(118, &TPipeNet::get_MaxRibLength),
            dispPut(118, &TPipeNet::put_MaxRibLength),
            dispGet(119, &TPipeNet::get_Eps),
            dispPut(119, &TPipeNet::put_Eps),
            dispGet(120, &TPipeNet::get_MaxPDifference),
            dispPut(120, &TPipeNet::put_MaxPDifference),
            dispGet(121, &TPipeNet::get_PressureUnit),
            dispPut(121, &TPipeNet::put_PressureUnit),
            dispGet(122, &TPipeNet::get_ConsumptionUnit),
            dispPut(122, &TPipeNet::put_ConsumptionUnit),
            dispGet(123, &TPipeNet::get_DiameterUnit),
            dispPut(123, &TPipeNet::put_DiameterUnit),
            dispGet(124, &TPipeNet::get_LengthUnit),
            dispPut(124, &TPipeNet::put_LengthUnit),
            dispGet(125, &TPipeNet::get_RoughnessUnit),
            dispPut(125, &TPipeNet::put_RoughnessUnit),
            dispMethod(126, &TPipeNet::DeleteNode),
            dispMethod(127, &TPipeNet::DeleteRib),
            dispMethod(128, static_cast<HRESULT (TPipeNet::*)(IPipeNetNode*)>(&TPipeNet::OrderFromSource)),
        });
    return table;
}

TPipeNet::TPipeNet()
    : m_nodePool(this, sizeof(TPipeNetNode), alignof(TPipeNetNode))
    , m_ribPool(this, sizeof(TPipeNetRib), alignof(TPipeNetRib))
{
    // Sets the factor of choice 0 for each unit, so that conversions work before Initialize has
    // read the settings.
    for (std::size_t i = 0; i < m_units.size(); ++i) {
        m_unitFactors[i] = PipeNetUnitFactor(TPipeNetUnit(i), 0);
    }
}

TPipeNet::~TPipeNet()
{
    // Done in the body, while the pools, columns and text store still exist: the destructor of
    // each part calls back into them.
    deleteParts();
}

void TPipeNet::deleteParts()
{
    // Ribs first: a node must not go while a rib still names it. The last
    // first, so that each leaves the end of its list.
    while (!m_ribs.empty()) {
        // The place leaves the list before its part is deleted, so the list never names a part
        // that is gone. A 0 is the row of a part removed earlier.
        const std::uint32_t place = m_ribs.back();
        m_ribs.pop_back();
        if (place != 0) {
            delete static_cast<TPipeNetRib*>(TPartPool::atPlace(place));
        }
    }
    while (!m_nodes.empty()) {
        const std::uint32_t place = m_nodes.back();
        m_nodes.pop_back();
        if (place != 0) {
            delete static_cast<TPipeNetNode*>(TPartPool::atPlace(place));
        }
    }
    // The columns are left as they are here; Clear empties them once the parts no longer need
    // their rows.
    m_deadNodes = 0;
    m_deadRibs = 0;
    m_liveNodes.clear();
    m_liveRibs.clear();
}

namespace {

// Gives the columns a row of zeros, size rows in all. When there is no room
// for it, what was added goes, undo takes back the part, and bad_alloc goes on.
template<class Columns, class Undo> void appendRow(Columns& columns, std::size_t size, Undo&& undo)
{
    try {
        columns.forEach([](auto& column) { column.push_back({}); });
    } catch (...) {
        // The columns that already took the row are told by their size. With 10 rows wanted and
        // the third column failing, the first two hold 10 and lose row 9, while the third still
        // holds 9.
        columns.forEach([size](auto& column) {
            if (column.size() == size) {
                column.erase(size - 1);
            }
        });
        undo();
        throw;
    }
}

template<class Columns> void eraseRow(Columns& columns, std::size_t row)
{
    columns.forEach([row](auto& column) { column.erase(row); });
}

// Drops the dead rows of a list of places and of its columns, the others
// keeping their order; the new row of each old one, -1 for a dead one.
// setRow(place, row) tells the part at place its new row.
template<class Columns, class SetRow>
std::vector<std::int32_t> dropDead(std::vector<std::uint32_t>& places, Columns& columns, SetRow&& setRow)
{
    // Places {5, 0, 8} give the new rows {0, -1, 1}, keep the old rows {0, 2} and leave the places
    // {5, 8}.
    std::vector<std::int32_t> renumbered(places.size(), -1);
    std::vector<std::int32_t> kept;
    kept.reserve(places.size());
    for (std::size_t i = 0; i < places.size(); ++i) {
        if (places[i] != 0) {
            renumbered[i] = std::int32_t(kept.size());
            kept.push_back(std::int32_t(i));
        }
    }
    // Nothing fails from here on: the room is made.
    for (std::size_t k = 0; k < kept.size(); ++k) {
        // Moving within the same list works because the old row is never below the new one, so no
        // place is overwritten before it has been read.
        places[k] = places[std::size_t(kept[k])];
        setRow(places[k], std::uint32_t(k));
    }
    places.resize(kept.size());
    columns.forEach([&](auto& column) { column.keepRows(kept); });
    return renumbered;
}

template<class Columns> void clearRows(Columns& columns)
{
    columns.forEach([](auto& column) { column.clear(); });
}

} // namespace

// The settings come first because they include those of the pump table, which the catalogue reads.
// A catalogue made earlier is replaced.
void TPipeNet::Initialize()
{
    readSettings();
    Pumps = std::make_unique<TPumpsData>(this);
}

void TPipeNet::readSettings()
{
    const Registry& registry = Registry::instance();
    const QString key = QString::fromUtf16(PipeNetSettingsKey) + QLatin1Char('\\');
    const QString units = key + QString::fromUtf16(PipeNetUnitsSection);
    ReadPumpTableSettings();
    struct Setting
    {
        TPipeNetUnit unit;
        const char* name;
        std::int32_t def;
    };
    const Setting settings[] = {
        {TPipeNetUnit::Pressure, "Pressure", 0},
        {TPipeNetUnit::Consumption, "Q", 0},
        {TPipeNetUnit::Length, "L", 0},
        {TPipeNetUnit::Diameter, "D", 0},
        {TPipeNetUnit::Roughness, "K", 1},
    };
    for (const Setting& setting : settings) {
        // A choice that does not exist is passed over and the unit keeps its present one: a stored
        // 9 lies beyond every row of factors, so SetUnit returns false.
        SetUnit(setting.unit, settingInteger(registry, units, QLatin1String(setting.name), setting.def));
    }
}

// Changes the choice and its factor together, or neither. Quantities already held by the parts are
// not touched.
bool TPipeNet::SetUnit(TPipeNetUnit unit, std::int32_t value)
{
    const double factor = PipeNetUnitFactor(unit, value);
    if (factor == 0) {
        return false;
    }
    m_units[unitIndex(unit)] = value;
    m_unitFactors[unitIndex(unit)] = factor;
    return true;
}

// Both counts are parts to come, not totals: with 100 nodes present and 50 announced, the list and
// the columns get room for 150.
void TPipeNet::reserveParts(std::size_t nodes, std::size_t ribs)
{
    m_nodePool.reserve(nodes);
    m_ribPool.reserve(ribs);
    m_nodes.reserve(m_nodes.size() + nodes);
    m_ribs.reserve(m_ribs.size() + ribs);
    m_nodeColumns.forEach([&](auto& column) { column.reserve(m_nodes.size() + nodes); });
    m_ribColumns.forEach([&](auto& column) { column.reserve(m_ribs.size() + ribs); });
}

void TPipeNet::releaseSpare()
{
    m_nodePool.releaseSpare();
    m_ribPool.releaseSpare();
    m_nodeColumns.forEach([](auto& column) { column.releaseSpare(); });
    m_ribColumns.forEach([](auto& column) { column.releaseSpare(); });
}

// Makes a node at the end of the list and gives it a row in each column made so far. Until the
// last step has succeeded the unique_ptr owns it, so a failure deletes it again.
TPipeNetNode* TPipeNet::NewNode()
{
    auto node = std::unique_ptr<TPipeNetNode>(new (this) TPipeNetNode(this));
    node->m_row = int(m_nodes.size());
    // The index of live rows is extended only if it exists; otherwise nodeRowAt builds it when
    // needed. For the same reason undoing may simply clear it.
    if (m_liveNodes.built()) {
        m_liveNodes.append();
    }
    m_nodes.push_back(TPartPool::placeOf(node.get()));
    appendRow(m_nodeColumns, m_nodes.size(), [&] {
        m_nodes.pop_back();
        m_liveNodes.clear();
    });
    return node.release();
}

// Returns null when an end is missing or belongs to another network. Without allowMany an existing
// rib is returned whatever its direction: if one runs from A to B, asking for B to A gives that
// rib with its ends unchanged.
TPipeNetRib* TPipeNet::NewRib(TPipeNetNode* a, TPipeNetNode* b, bool allowMany)
{
    if (!a || !b || a->Owner() != this || b->Owner() != this) {
        return nullptr;
    }
    if (!allowMany) {
        if (TPipeNetRib* existing = FindRibBetween(a, b)) {
            return existing;
        }
    }
    auto rib = std::unique_ptr<TPipeNetRib>(new (this) TPipeNetRib(this));
    rib->m_row = int(m_ribs.size());
    if (m_liveRibs.built()) {
        m_liveRibs.append();
    }
    m_ribs.push_back(TPartPool::placeOf(rib.get()));
    appendRow(m_ribColumns, m_ribs.size(), [&] {
        m_ribs.pop_back();
        m_liveRibs.clear();
    });
    // The network's list owns it from here.
    TPipeNetRib* made = rib.release();
    const auto row = std::int32_t(m_ribs.size() - 1);
    // The ends are known by their rows and must be renumbered whenever the nodes move, which
    // renumberRibEnds does.
    m_ribColumns.NodeFrom[std::size_t(row)] = std::int32_t(a->m_row);
    m_ribColumns.NodeTo[std::size_t(row)] = std::int32_t(b->m_row);
    try {
        a->m_ribs.push_back(row);
        b->m_ribs.push_back(row);
    } catch (...) {
        // No room for an end's link: the rib goes whole, as if never made.
        a->m_ribs.removeAll(row);
        // The rib is still the last row, so it can be taken off the end and leaves no dead row to
        // count.
        m_ribs.pop_back();
        m_liveRibs.clear();
        eraseRow(m_ribColumns, m_ribs.size());
        delete made;
        throw;
    }
    return made;
}

TPipeNetRib* TPipeNet::FindRibBetween(const TPipeNetNode* a, const TPipeNetNode* b) const
{
    if (!a || !b || a->Owner() != this || b->Owner() != this) {
        return nullptr;
    }
    // The cost grows with the number of ribs at a, and of several parallel ribs the first in its
    // list is returned.
    for (TPipeNetRib* rib : a->Ribs()) {
        if (rib->OtherEnd(a) == b) {
            return rib;
        }
    }
    return nullptr;
}

int TPipeNet::IndexOfNode(const TPipeNetNode* node) const
{
    return node && node->Owner() == this ? node->Index() : -1;
}

namespace {

// Nodes ordered between two reports of progress.
constexpr std::size_t OrderProgressStride = 1 << 16;

} // namespace

// Puts the nodes in breadth-first order from source, flags those it reaches and clears the tags of
// the others. If nodes 0, 1 and 2 have one rib, between 2 and 0, and 2 is the source, the new
// order is {2, 0, 1}, moved is {1, 2, 0}, and node 1 is left without a flag. The ribs keep their
// rows, so the nodes' lists of ribs stay valid.
void TPipeNet::OrderFromSource(TPipeNetNode* source)
{
    if (!source || source->Owner() != this) {
        throw EPipeNetError(QStringLiteral("Узел-источник не принадлежит сети"));
    }
    // What follows relies on there being no dead rows: each place in the list is used without a
    // test for 0.
    settle();
    // The flag lies in each part: a million nodes flagged cost the store
    // nothing. Only a node whose tag is a text has one to let go of, and
    // then the network has a tag column; the others' kinds are set below.
    if (m_nodeColumns.Tag.made()) {
        for (const auto& node : Nodes()) {
            dropTagText(*node);
        }
    }
    // No node has a text for its tag now.
    m_nodeColumns.Tag.clear();
    // Breadth-first by rows: a node's ribs are rows of the rib columns, whose
    // ends are rows of the nodes, so that no rib is read and no other node
    // but the one whose ribs are walked. rows holds the old row of each new
    // position, moved the new position of each old row (-1 while unreached).
    const std::size_t count = m_nodes.size();
    std::vector<std::int32_t> rows;
    rows.reserve(count);
    std::vector<std::int32_t> moved(count, -1);
    // Reaching a node appends it to rows, which serves both as the queue of the search and as the
    // final order. Its room was reserved, so this cannot fail.
    const auto reach = [&](std::size_t row) {
        moved[row] = std::int32_t(rows.size());
        rows.push_back(std::int32_t(row));
    };
    reach(std::size_t(source->m_row));
    const TPartColumn<std::int32_t>& ribFrom = m_ribColumns.NodeFrom;
    const TPartColumn<std::int32_t>& ribTo = m_ribColumns.NodeTo;
    // A million nodes take a tenth of a second or more under load: the
    // progress of the operation that orders them is told meanwhile, so that
    // its clock moves and a stop is asked for at once. The stop is raised
    // once the network is whole again, ordered.
    std::exception_ptr stopped;
    // The first exception is kept and ends further reports; thrown from here at once, it would
    // leave rows, columns and ribs out of step.
    const auto tell = [&stopped] {
        if (stopped) {
            return;
        }
        try {
            StepProgress(0);
        } catch (...) {
            stopped = std::current_exception();
        }
    };
    const auto tellEvery = [&tell](std::size_t done) {
        if (done % OrderProgressStride == 0) {
            tell();
        }
    };
    // The size is read anew at each turn, because reach lengthens the list while it is walked.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        tellEvery(i + 1);
        const auto v = std::size_t(rows[i]);
        for (const std::int32_t r : nodeAtRow(v)->m_ribs) {
            const auto from = std::size_t(ribFrom[std::size_t(r)]);
            // The rib is followed against its direction as well. One that joins the node to itself
            // leads back to v, which is already reached.
            const std::size_t next = from == v ? std::size_t(ribTo[std::size_t(r)]) : from;
            if (moved[next] < 0) {
                reach(next);
            }
        }
    }
    const std::size_t reached = rows.size();
    // What the source does not reach keeps its relative order after the rest.
    for (std::size_t i = 0; i < count; ++i) {
        // After this loop rows names each old row exactly once, which the reordering of the
        // columns needs.
        if (moved[i] < 0) {
            reach(i);
        }
    }
    // Tags dropped above may have left much garbage. It is cleared now, while the list and the
    // columns still agree.
    if (m_texts.worthCompacting(2 * (m_nodes.size() + m_ribs.size()))) {
        compactTexts();
    }
    // Allocated before any column is moved, so a lack of memory here leaves columns and nodes in
    // step.
    std::vector<std::uint32_t> reordered(count);
    // The rows of the columns first, then each node to its new row, flagged
    // when the source reaches it, which fails no more.
    std::vector<std::unique_ptr<double[]>> spare;
    m_nodeColumns.forEach([&](auto& column) {
        if (count >= OrderProgressStride) {
            tell();
        }
        if constexpr (std::is_same_v<std::decay_t<decltype(column)>, TPartColumn<double>>) {
            column.permute(rows, spare);
        } else {
            column.permute(rows);
        }
    });
    spare.clear();
    // The node's own row number changes together with the list; between the columns' move and this
    // loop a node would read another one's data.
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t place = m_nodes[std::size_t(rows[k])];
        reordered[k] = place;
        auto* node = static_cast<TPipeNetNode*>(TPartPool::atPlace(place));
        node->m_tagKind = k < reached ? TPipeNetPart::FlagTag : TPipeNetPart::NoTag;
        node->m_row = std::uint32_t(k);
    }
    m_nodes = std::move(reordered);
    // The ribs' ends follow their nodes to their new positions.
    renumberRibEnds(moved);
    // A stop reaches the caller only now, with the new order complete.
    if (stopped) {
        std::rethrow_exception(stopped);
    }
}

void TPipeNet::renumberRibEnds(const std::vector<std::int32_t>& newRow)
{
    for (std::size_t r = 0; r < m_ribs.size(); ++r) {
        // A dead rib's ends may name rows that are gone, so they are left alone. The ends of a
        // live rib are live nodes, because RemoveNode takes a node's ribs first.
        if (m_ribs[r] != 0) {
            for (TPartColumn<std::int32_t>* end : {&m_ribColumns.NodeFrom, &m_ribColumns.NodeTo}) {
                (*end)[r] = newRow[std::size_t((*end)[r])];
            }
        }
    }
}

void TPipeNet::detachRib(TPipeNetRib* rib)
{
    for (TPipeNetNode* end : {rib->NodeFrom(), rib->NodeTo()}) {
        // removeAll takes both entries of a rib that joins a node to itself.
        end->m_ribs.removeAll(rib->m_row);
    }
}

// The order matters. Detaching needs the rib's ends, its row is read before the delete, and the
// row is marked dead last, as that may renumber the rows of all parts.
void TPipeNet::RemoveRib(TPipeNetRib* rib)
{
    Q_ASSERT(rib && rib->Owner() == this);
    detachRib(rib);
    const auto row = std::size_t(rib->m_row);
    delete rib;
    markRibDead(row);
}

void TPipeNet::RemoveNode(TPipeNetNode* node)
{
    Q_ASSERT(node && node->Owner() == this);
    // Takes the last rib until none is left, reading the list anew each time, since each removal
    // may change the rows it holds.
    while (!node->m_ribs.empty()) {
        RemoveRib(ribAtRow(std::size_t(node->m_ribs.back())));
    }
    // Its ribs' removal may have settled the lists and moved its row.
    const auto row = std::size_t(node->m_row);
    delete node;
    markNodeDead(row);
}

namespace {

// Whether a list with dead rows is better settled now: once they outnumber
// the live ones, so that rows removed and made again do not grow it without
// end, while settling stays a cost shared among as many removals.
bool worthSettling(std::size_t rows, int dead)
{
    // Of 10 rows, 5 dead ones are kept and the sixth brings on the settling.
    return std::size_t(dead) * 2 > rows;
}

} // namespace

void TPipeNet::markNodeDead(std::size_t row)
{
    // The place must be 0 before dropDeadRows runs, which takes any other value for a living part
    // and writes to it.
    m_nodes[row] = 0;
    ++m_deadNodes;
    if (m_liveNodes.built()) {
        m_liveNodes.remove(row);
    }
    if (worthSettling(m_nodes.size(), m_deadNodes)) {
        dropDeadRows();
    }
}

void TPipeNet::markRibDead(std::size_t row)
{
    m_ribs[row] = 0;
    ++m_deadRibs;
    if (m_liveRibs.built()) {
        m_liveRibs.remove(row);
    }
    // Settling drops the dead rows of both lists, even when only this one has passed the limit.
    if (worthSettling(m_ribs.size(), m_deadRibs)) {
        dropDeadRows();
    }
}

// Renumbers the rows and corrects whatever names them: the parts themselves, the ends of the ribs
// and the nodes' lists of ribs. A row number taken before this call is void after it.
void TPipeNet::dropDeadRows()
{
    // The indexes describe the old rows, so they go first and are built again when next asked for.
    m_liveNodes.clear();
    m_liveRibs.clear();
    const auto setRow = [](std::uint32_t place, std::uint32_t row) {
        static_cast<TPipeNetPart*>(TPartPool::atPlace(place))->m_row = row;
    };
    // The nodes' rows first, which the ribs' ends name.
    if (m_deadNodes != 0) {
        const std::vector<std::int32_t> renumbered = dropDead(m_nodes, m_nodeColumns, setRow);
        m_deadNodes = 0;
        renumberRibEnds(renumbered);
    }
    if (m_deadRibs != 0) {
        const std::vector<std::int32_t> renumbered = dropDead(m_ribs, m_ribColumns, setRow);
        m_deadRibs = 0;
        // The dead nodes are gone from the list by now, so each place can be used without a test.
        // The nodes list live ribs only, so no row here becomes -1.
        for (std::uint32_t place : m_nodes) {
            for (std::int32_t& row : static_cast<TPipeNetNode*>(TPartPool::atPlace(place))->m_ribs) {
                row = renumbered[std::size_t(row)];
            }
        }
    }
}

// Turns a position among the live nodes into a row. With rows A, dead, C, position 1 is row 2.
// While nothing is dead the two are equal and no index is needed.
std::size_t TPipeNet::nodeRowAt(std::size_t position) const
{
    if (m_deadNodes == 0) {
        return position;
    }
    if (!m_liveNodes.built()) {
        m_liveNodes.build(m_nodes.size(), [&](std::size_t row) { return m_nodes[row] != 0; });
    }
    return m_liveNodes.select(position);
}

std::size_t TPipeNet::ribRowAt(std::size_t position) const
{
    if (m_deadRibs == 0) {
        return position;
    }
    if (!m_liveRibs.built()) {
        m_liveRibs.build(m_ribs.size(), [&](std::size_t row) { return m_ribs[row] != 0; });
    }
    return m_liveRibs.select(position);
}

// ref must be a part's name or a cell of a tag column. Compaction moves the texts and corrects
// only the references forEachTextRef visits, so one kept elsewhere would point to a wrong place.
void TPipeNet::setText(TTextRef& ref, QStringView text)
{
    // The copy comes first: it may fail for want of room, and the text stays as it was.
    const TTextRef fresh = m_texts.add(text);
    m_texts.release(ref);
    ref = fresh;
    // A script that renames a part over and over leaves garbage; it goes once it outweighs the rest.
    if (m_texts.worthCompacting(2 * (m_nodes.size() + m_ribs.size()))) {
        compactTexts();
    }
}

void TPipeNet::setTextUtf8(TTextRef& ref, std::string_view text)
{
    // As setText, without the conversion: the store keeps UTF-8, and the
    // bytes of the texts it borrows where they are.
    const TTextRef fresh = m_texts.addLent(text);
    m_texts.release(ref);
    ref = fresh;
    if (m_texts.worthCompacting(2 * (m_nodes.size() + m_ribs.size()))) {
        compactTexts();
    }
}

// Keeps a tag in one of three ways: none and the flag text are a mere kind in the part, and
// another text goes to the tag column. The column is made for the first such text, with a row for
// each row of the list.
void TPipeNet::setTag(TPipeNetPart& part, QStringView tag)
{
    if (tag.isEmpty() || tag == QStringView(TPipeNetPart::FlagTagText)) {
        dropTagText(part);
        part.m_tagKind = tag.isEmpty() ? TPipeNetPart::NoTag : TPipeNetPart::FlagTag;
        return;
    }
    const bool rib = part.isRib();
    TLazyColumn<TTextRef>& tags = rib ? m_ribColumns.Tag : m_nodeColumns.Tag;
    if (!tags.made()) {
        tags.make(rib ? m_ribs.size() : m_nodes.size());
    }
    // The row holds an empty text unless the part's tag is there; setText
    // leaves it as it was when it fails.
    setText(tags[part.m_row], tag);
    // The kind changes only after the text is stored, so a failure leaves the part with the tag it
    // had.
    part.m_tagKind = TPipeNetPart::TextTag;
}

void TPipeNet::dropTagText(TPipeNetPart& part)
{
    if (part.m_tagKind == TPipeNetPart::TextTag) {
        TTextRef& text = part.tagText();
        m_texts.release(text);
        // The cell is emptied because compaction visits each row of the column, including those of
        // parts without a text.
        text = TTextRef();
        part.m_tagKind = TPipeNetPart::NoTag;
    }
}

// Calls move for each text reference the network keeps. Whoever adds another place for such
// references must add it here, or compaction and the end of a loan will leave it stale.
template<class Move> void TPipeNet::forEachTextRef(Move&& move)
{
    for (const std::vector<std::uint32_t>* places : {&m_nodes, &m_ribs}) {
        for (std::uint32_t place : *places) {
            if (place != 0) {
                auto* part = static_cast<TPipeNetPart*>(TPartPool::atPlace(place));
                move(part->m_name);
            }
        }
    }
    // The rows of the parts without a text for their tag hold an empty one.
    for (auto* tags : {&m_nodeColumns.Tag, &m_ribColumns.Tag}) {
        for (std::size_t row = 0; row < tags->size(); ++row) {
            move((*tags)[row]);
        }
    }
}

void TPipeNet::compactTexts()
{
    m_texts.compact([this](auto&& move) { forEachTextRef(move); });
}

void TPipeNet::BorrowTexts(IGraph* graph)
{
    const ComPtr<IGraphTexts> texts = queryInterface<IGraphTexts>(graph);
    // A graph that lends no texts is passed over, and so is a second loan while one is running.
    if (!texts || m_texts.borrows()) {
        return;
    }
    ComPtr<IGraphTextLoan> loan;
    OleCheck(texts->LendTexts(&m_textBorrower, loan.put()));
    m_texts.borrow(std::move(loan));
}

void TPipeNet::TextBorrower::TextsEnding()
{
    // The lender calls this when its texts are about to go. The store gets the same walk over the
    // references as for compaction, so that they can be changed to what it then holds.
    net->m_texts.endLoan([this](auto&& move) { net->forEachTextRef(move); });
}

// Drops what the network keeps for a part outside its slot: the texts, the spilled sources and the
// entry of the twin. The twin object is not destroyed, as scripts may still hold it.
void TPipeNet::forgetPart(TPipeNetPart& part)
{
    m_texts.release(part.m_name);
    dropTagText(part);
    if (part.Sources.m_word == TPartSources::Spilled) {
        m_spilledSources.erase(TPartPool::placeOf(&part.Sources));
    }
    if (!m_twins.empty()) {
        m_twins.erase(part.m_handle);
    }
}

// Gives the same twin for a part as long as one is alive, so that scripts see one object. A handle
// belongs to a single kind, which makes the cast to Twin right.
template<class Twin> ComPtr<Twin> TPipeNet::twinOf(std::int32_t handle)
{
    if (const auto found = m_twins.find(handle); found != m_twins.end()) {
        return ComPtr<Twin>(static_cast<Twin*>(found->second));
    }
    ComPtr<Twin> twin = makeComObject<Twin>(this, handle);
    // The map does not count a reference. The twin already holds the network, and a counted
    // pointer back would keep both alive for good; instead the twin's destructor calls forgetTwin.
    m_twins.emplace(handle, twin.get());
    return twin;
}

void TPipeNet::forgetTwin(std::int32_t handle, const void* twin)
{
    // A part deleted before its twin took its entry with it.
    if (const auto found = m_twins.find(handle); found != m_twins.end() && found->second == twin) {
        m_twins.erase(found);
    }
}

TPipeNetNode* TPipeNet::Node(int index) const
{
    // The index counts live nodes only, so it must be below NodeCount(), not below the length of
    // the list with its dead rows.
    checkBelow(NodeCount(), index);
    return nodeAtRow(nodeRowAt(std::size_t(index)));
}

TPipeNetRib* TPipeNet::Rib(int index) const
{
    checkBelow(RibCount(), index);
    return ribAtRow(ribRowAt(std::size_t(index)));
}

namespace {

// Finds the part behind an automation object by its handle. Null stays null for the caller to
// judge, and a deleted part throws. The part may belong to another network.
template<class Part, class Interface> Part* resolvePart(Interface* object)
{
    if (!object) {
        return nullptr;
    }
    std::int32_t handle = 0;
    OleCheck(object->get_Handle(&handle));
    if (auto* part = Part::FromHandle(handle)) {
        return part;
    }
    throw EPipeNetError(deletedPartMessage());
}

} // namespace

TPipeNetNode* TPipeNet::ResolveNode(IPipeNetNode* node)
{
    return resolvePart<TPipeNetNode>(node);
}

TPipeNetRib* TPipeNet::ResolveRib(IPipeNetRib* rib)
{
    return resolvePart<TPipeNetRib>(rib);
}

// --- IPipeNet ------------------------------------------------------------------

HRESULT TPipeNet::Setup()
{
    return safeCall([this] { ShowSettingsDialog(*this); });
}

HRESULT TPipeNet::CalculateMode(IPipeNetNode* baseNode)
{
    // A null base node is passed on as null, while one that was deleted ends the call with an
    // error.
    return safeCall([&] { CalculatePipeNet(*this, ResolveNode(baseNode)); });
}

HRESULT TPipeNet::Clear()
{
    return safeCall([&] {
        // The nodes let go of their lists of ribs before the ribs are deleted.
        for (const auto& node : Nodes()) {
            node->m_ribs.clear();
        }
        deleteParts();
        // The columns are cleared after the parts, whose destructors still use their rows. The
        // records of the ribs need no step here, as each rib has returned its own.
        clearRows(m_ribColumns);
        clearRows(m_nodeColumns);
        m_nodeStates.clear();
        m_consumers.clear();
        // Every text is garbage now.
        m_texts.clear();
    });
}

HRESULT TPipeNet::AddNode(IPipeNetNode** result)
{
    return safeCall([&] { *result = NewNode()->AutomationObject().detach(); });
}

HRESULT TPipeNet::FindRib(IPipeNetNode* node1, IPipeNetNode* node2, IPipeNetRib** result)
{
    return safeCall([&] {
        // No rib between the nodes, or a null node, gives a null result and success, not an error.
        TPipeNetRib* rib = FindRibBetween(ResolveNode(node1), ResolveNode(node2));
        *result = rib ? rib->AutomationObject().detach() : nullptr;
    });
}

HRESULT TPipeNet::AddRib(IPipeNetNode* nodeFrom, IPipeNetNode* nodeTo, bool allowMany, IPipeNetRib** result)
{
    return safeCall([&] {
        // Ends that are null or of another network also give null with success.
        TPipeNetRib* rib = NewRib(ResolveNode(nodeFrom), ResolveNode(nodeTo), allowMany);
        *result = rib ? rib->AutomationObject().detach() : nullptr;
    });
}

HRESULT TPipeNet::get_RibCount(std::int32_t* value)
{
    *value = RibCount();
    return S_OK;
}

HRESULT TPipeNet::get_Ribs(std::int32_t index, IPipeNetRib** value)
{
    return safeCall([&] { *value = Rib(index)->AutomationObject().detach(); });
}

HRESULT TPipeNet::get_NodeCount(std::int32_t* value)
{
    *value = NodeCount();
    return S_OK;
}

HRESULT TPipeNet::get_Nodes(std::int32_t index, IPipeNetNode** value)
{
    return safeCall([&] { *value = Node(index)->AutomationObject().detach(); });
}

HRESULT TPipeNet::get_Tag(QString* value)
{
    *value = Tag;
    return S_OK;
}

HRESULT TPipeNet::put_Tag(const QString& value)
{
    Tag = value;
    return S_OK;
}

HRESULT TPipeNet::get_IterationCount(std::int32_t* value)
{
    *value = IterationCount;
    return S_OK;
}

// The fields scripts read and write as they are kept.
#define TV_PIPENET_FIELD(Field, Type)                                                                                  \
    HRESULT TPipeNet::get_##Field(Type* value)                                                                         \
    {                                                                                                                  \
        *value = Field;                                                                                                \
        return S_OK;                                                                                                   \
    }                                                                                                                  \
    HRESULT TPipeNet::put_##Field(Type value)                                                                          \
    {                                                                                                                  \
        Field = value;                                                                                                 \
        return S_OK;                                                                                                   \
    }

// The values are stored without touching the parts: new length limits apply from the next
// SetLength and a new Eps from the next TrySetPnom, while lengths already set are not checked
// again.
TV_PIPENET_FIELD(IterationLimit, std::int32_t)
TV_PIPENET_FIELD(CalculationMethod, CalculationMethodConstants)
TV_PIPENET_FIELD(PPrecision, double)
TV_PIPENET_FIELD(MinRibLength, double)
TV_PIPENET_FIELD(MaxRibLength, double)
TV_PIPENET_FIELD(Eps, double)
TV_PIPENET_FIELD(MaxPDifference, double)
#undef TV_PIPENET_FIELD

// The unit choices, an unknown value ignored (SetUnit).
#define TV_PIPENET_UNIT(Kind)                                                                                          \
    HRESULT TPipeNet::get_##Kind##Unit(Kind##UnitConstants* value)                                                     \
    {                                                                                                                  \
        *value = Kind##UnitConstants(Unit(TPipeNetUnit::Kind));                                                        \
        return S_OK;                                                                                                   \
    }                                                                                                                  \
    HRESULT TPipeNet::put_##Kind##Unit(Kind##UnitConstants value)                                                      \
    {                                                                                                                  \
        SetUnit(TPipeNetUnit::Kind, value);                                                                            \
        return S_OK;                                                                                                   \
    }

TV_PIPENET_UNIT(Pressure)
TV_PIPENET_UNIT(Consumption)
TV_PIPENET_UNIT(Diameter)
TV_PIPENET_UNIT(Length)
TV_PIPENET_UNIT(Roughness)
#undef TV_PIPENET_UNIT

HRESULT TPipeNet::DeleteNode(IPipeNetNode* node)
{
    return safeCall([&] {
        TPipeNetNode* found = ResolveNode(node);
        if (!found) {
            throw EPipeNetError(QStringLiteral("Узел не задан"));
        }
        // Handles are shared by all networks, so the lookup alone does not show that the node is
        // one of this network's.
        if (found->Owner() != this) {
            throw EPipeNetError(QStringLiteral("Узел принадлежит другой сети"));
        }
        RemoveNode(found);
    });
}

HRESULT TPipeNet::DeleteRib(IPipeNetRib* rib)
{
    return safeCall([&] {
        TPipeNetRib* found = ResolveRib(rib);
        if (!found) {
            throw EPipeNetError(QStringLiteral("Ребро не задано"));
        }
        if (found->Owner() != this) {
            throw EPipeNetError(QStringLiteral("Ребро принадлежит другой сети"));
        }
        // A twin of the rib that a script still holds answers with the error for a deleted part
        // from here on.
        RemoveRib(found);
    });
}

HRESULT TPipeNet::OrderFromSource(IPipeNetNode* source)
{
    // A null source resolves to null, which the other overload refuses together with a node of
    // another network.
    return safeCall([&] { OrderFromSource(ResolveNode(source)); });
}
