#pragma once

// The projections' side of their rows in a property tree. The tree and its
// id counter live above the geometry, so the rows are built there
// (sx/figures/ProjctnsRows.h), which installs them here; the projections'
// FillProperties and PropertyChanged hand each call on, by the projection's
// own class. Until rows are installed a projection adds no rows, ignores
// edited ones and takes no ids, so the math never needs the widgets.

#include <vector>

class TProjection;
class TWorldProjection;
class TAffineProjection;
class TRotateProjection;
class TComboPerspectiveCylinderProjection;
class TTrapezoidPseudocylinderProjection;
class TConformalConicProjection;
class TEquidistortion2ConformalConicProjection;
class TPerspectiveConicProjection;
class TAnamorphousProjection;
class TProperties;
class TProperty;

class TProjectionRows
{
public:
    // A block of Count consecutive row ids from the tree's counter.
    virtual std::vector<int> NewIds(int count) const = 0;
    // The rows of each class that shows rows of its own; each adds the
    // inherited rows first.
    virtual void Fill(const TProjection& projection, TProperties& properties) const = 0;
    virtual void Fill(const TWorldProjection& projection, TProperties& properties) const = 0;
    virtual void Fill(const TAffineProjection& projection, TProperties& properties) const = 0;
    virtual void Fill(const TRotateProjection& projection, TProperties& properties) const = 0;
    virtual void Fill(const TComboPerspectiveCylinderProjection& projection, TProperties& properties) const = 0;
    virtual void Fill(const TTrapezoidPseudocylinderProjection& projection, TProperties& properties) const = 0;
    virtual void Fill(const TConformalConicProjection& projection, TProperties& properties) const = 0;
    virtual void Fill(const TEquidistortion2ConformalConicProjection& projection, TProperties& properties) const = 0;
    virtual void Fill(const TPerspectiveConicProjection& projection, TProperties& properties) const = 0;
    virtual void Fill(const TAnamorphousProjection& projection, TProperties& properties) const = 0;
    // An edited row applied to the projection.
    virtual void Changed(TProjection& projection, const TProperty& row) const = 0;
    virtual void Changed(TAnamorphousProjection& projection, const TProperty& row) const = 0;

protected:
    ~TProjectionRows() = default;
};

// Installs the rows; they must outlive every projection's use of them. The
// first installation fixes the ids: a later one keeps them.
void InstallProjectionRows(const TProjectionRows& rows);
// The installed rows; null before any installation.
const TProjectionRows* InstalledProjectionRows();
