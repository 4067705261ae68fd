// The projections' rows handed on to the installed rows, each call by the
// projection's own class, and the block of row ids they take.

#include "sx/geometry/ProjctnsProps.h"

#include "sx/geometry/Projctns.h"
#include "sx/geometry/ProjctnsAzimuthals.h"
#include "sx/geometry/ProjctnsConics.h"

#include <atomic>

namespace {

// Holds only an address and owns nothing. It is atomic so that a reader on another thread sees
// either null or a complete pointer.
std::atomic<const TProjectionRows*> s_rows = nullptr;

const std::vector<int>& propertyIds()
{
    static const std::vector<int> none;
    const TProjectionRows* rows = s_rows.load();
    if (!rows) {
        return none;
    }
    // Initialised once, on the first call that finds rows installed. The early return above keeps
    // calls before that from fixing an empty block for good.
    static const std::vector<int> ids = rows->NewIds(ProjectionPropertyCount);
    return ids;
}

// T is the class whose method made the call, so overload resolution at compile time picks that
// class's Fill.
template<class T> void fill(const T& projection, TProperties& properties)
{
    if (const TProjectionRows* rows = s_rows.load()) {
        rows->Fill(projection, properties);
    }
}

template<class T> void changed(T& projection, const TProperty& row)
{
    if (const TProjectionRows* rows = s_rows.load()) {
        rows->Changed(projection, row);
    }
}

} // namespace

void InstallProjectionRows(const TProjectionRows& rows)
{
    // Only the address is kept, so a temporary must not be passed.
    s_rows = &rows;
}

const TProjectionRows* InstalledProjectionRows()
{
    return s_rows.load();
}

int ProjectionPropertyId(TProjectionPropertyId place)
{
    const std::vector<int>& ids = propertyIds();
    // Places count from 1 and the block from 0: place 1 is ids[0]. The 0 returned without rows is
    // no place's id.
    return ids.empty() ? 0 : ids[size_t(place) - 1];
}

// The reverse of ProjectionPropertyId(), with 0 for an id outside the block. If the block starts
// at 100, row 102 is place 3.
int ProjectionPropertyPlace(int rowId)
{
    const std::vector<int>& ids = propertyIds();
    if (ids.empty()) {
        return 0;
    }
    // The block is consecutive: one counter call per id, in order.
    const int first = ids.front();
    return rowId >= first && rowId < first + ProjectionPropertyCount ? rowId - first + 1 : 0;
}

void TProjection::FillProperties(TProperties& properties) const
{
    fill(*this, properties);
}

// Inside this method the object is a plain TProjection to the compiler, so every class that does
// not override it lands in the general Changed.
void TProjection::PropertyChanged(const TProperty& row)
{
    changed(*this, row);
}

void TWorldProjection::FillProperties(TProperties& properties) const
{
    fill(*this, properties);
}

void TAffineProjection::FillProperties(TProperties& properties) const
{
    fill(*this, properties);
}

void TRotateProjection::FillProperties(TProperties& properties) const
{
    fill(*this, properties);
}

void TComboPerspectiveCylinderProjection::FillProperties(TProperties& properties) const
{
    fill(*this, properties);
}

void TTrapezoidPseudocylinderProjection::FillProperties(TProperties& properties) const
{
    fill(*this, properties);
}

void TConformalConicProjection::FillProperties(TProperties& properties) const
{
    fill(*this, properties);
}

void TEquidistortion2ConformalConicProjection::FillProperties(TProperties& properties) const
{
    fill(*this, properties);
}

void TPerspectiveConicProjection::FillProperties(TProperties& properties) const
{
    fill(*this, properties);
}

void TAnamorphousProjection::FillProperties(TProperties& properties) const
{
    fill(*this, properties);
}

// The override exists to select the Changed overload for this class; the inherited method would
// pass the base type.
void TAnamorphousProjection::PropertyChanged(const TProperty& row)
{
    changed(*this, row);
}
