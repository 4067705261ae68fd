/*
 * Checks what the library's load steps leave behind: consecutive blocks of property ids for four
 * units, and a list of projection classes whose property rows draw on the projections' block.
 * loadStepFaults gathers problems as text, and exitWithLoadStepFaults turns them into stderr lines
 * and an exit code. The death test runs that pair in a child process, because ids are handed out
 * from a counter shared by the process. The second test loads twice in one process and expects the
 * same state.
 */
#include "sx/figures/FigureUnits.h"

#include "sx/editors/PrpTrees.h"
#include "sx/figures/Figures.h"
#include "sx/figures/ShapeMultiparts.h"
#include "sx/figures/ShapesProps.h"
#include "sx/geometry/Projctns.h"
#include "sx/geometry/ProjctnsProps.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// What a program using the library has after the load steps and nothing
// else: checked in a fresh process, where the steps are the first to take
// property ids.

namespace {

// Every row's first id, depth first.
void collectIds(const TProperties& rows, QList<int>& out)
{
    // A row comes before its subrows, and a null SubProperties ends the descent. Repeated ids stay
    // in the list, because the caller counts them.
    for (int i = 0; i < rows.Count(); ++i) {
        TProperty* row = rows.GetProperty(i);
        out << row->Id1();
        if (row->SubProperties) {
            collectIds(*row->SubProperties, out);
        }
    }
}

// A missing row gives an empty string, so a list that is too short fails the caption comparison
// instead of being indexed past its end.
QString caption(const TProperties& rows, int index)
{
    return index < rows.Count() ? rows.GetProperty(index)->Caption : QString();
}

// The faults found, one a line; none when the steps did their work.
QStringList loadStepFaults()
{
    QStringList faults;
    InitializeFigureUnits();
    const int figures = InitializeFiguresUnit();
    const int projections = ProjectionPropertyId(ppSphereGroup);
    const int multipart = MultipartRowIds().Group;
    const int shapes = InitializeShapesUnit().FirstRowId;
    // In unit order, each block right after the one before.
    if (projections != figures + 112) {
        faults << QStringLiteral("projections' ids from %1, figures' from %2").arg(projections).arg(figures);
    }
    if (multipart != projections + ProjectionPropertyCount) {
        faults << QStringLiteral("multipart page's ids from %1, projections' from %2").arg(multipart).arg(projections);
    }
    if (shapes != multipart + 158) {
        faults << QStringLiteral("shapes' ids from %1, multipart page's from %2").arg(shapes).arg(multipart);
    }
    // NewPropertyId takes an id itself, so this probe comes after the blocks have been read.
    // Getting the number right behind the shapes' block means that nothing else has taken one.
    if (NewPropertyId() != shapes + ShapePropertyIdCount) {
        faults << QStringLiteral("an id was taken beyond the four blocks");
    }
    // Places count from 1: place 1 must give the first id of the block and the last place the
    // first id + ProjectionPropertyCount - 1.
    for (int place = 1; place <= ProjectionPropertyCount; ++place) {
        if (ProjectionPropertyId(TProjectionPropertyId(place)) != projections + place - 1) {
            faults << QStringLiteral("row place %1 off the block").arg(place);
        }
    }

    const QList<const TProjectionClass*>& classes = RegisteredProjectionClasses();
    if (classes.size() != 77) {
        faults << QStringLiteral("%1 projection classes registered").arg(classes.size());
    }
    const int sphereGroup = ProjectionPropertyId(ppSphereGroup);
    const int ellipsoidGroup = ProjectionPropertyId(ppEllipsoidGroup);
    for (const TProjectionClass* cls : classes) {
        const QString name = cls->ClassName();
        // A fresh root for each class, so rows of one projection are not counted for the next.
        TRootProperties root;
        cls->Create()->FillProperties(root);
        // Every class starts with the origin and its two offsets.
        if (caption(root, 0) != QStringLiteral("Начало координат")
            || caption(root, 1) != QStringLiteral("Смещение по горизонтали")
            || caption(root, 2) != QStringLiteral("Смещение по вертикали")) {
            faults << name + QStringLiteral(": no offset rows");
            // Rows 1 and 2 are fetched below without a range check, which is valid only once their
            // captions have matched.
            continue;
        }
        if (root.GetProperty(1)->Id1() != ProjectionPropertyId(ppOffsetX)
            || root.GetProperty(2)->Id1() != ProjectionPropertyId(ppOffsetY)) {
            faults << name + QStringLiteral(": offset rows without their ids");
        }
        QList<int> ids;
        collectIds(root, ids);
        for (const int id : ids) {
            if (id < projections || id >= projections + ProjectionPropertyCount) {
                faults << name + QStringLiteral(": row id %1 outside the block").arg(id);
                // One stray id is enough to report the class; more would only repeat the fault.
                break;
            }
        }
        // A world projection shows its one reference surface, a matrix none.
        const bool world = cls->IsGeographic();
        const int surfaces = int(ids.count(sphereGroup) + ids.count(ellipsoidGroup));
        if (surfaces != (world ? 1 : 0)) {
            faults << name + QStringLiteral(": %1 surface groups").arg(surfaces);
        }
    }
    return faults;
}

void exitWithLoadStepFaults()
{
    const QStringList faults = loadStepFaults();
    for (const QString& fault : faults) {
        std::fprintf(stderr, "%s\n", fault.toUtf8().constData());
    }
    std::exit(faults.isEmpty() ? 0 : 1);
}

TEST(FigureUnitsDeathTest, LoadStepsAloneGiveEveryProjectionItsRowsAndTheIdsInUnitOrder)
{
    // The threadsafe style starts the test program anew for the child instead of just forking, so
    // ids taken by other tests do not shift the blocks. The empty pattern accepts whatever is on
    // stderr; the exit code decides.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitWithLoadStepFaults(), testing::ExitedWithCode(0), "");
}

TEST(FigureUnits, RepeatedLoadChangesNothing)
{
    InitializeFigureUnits();
    const int projections = ProjectionPropertyId(ppSphereGroup);
    const int multipart = MultipartRowIds().Group;
    const qsizetype classes = RegisteredProjectionClasses().size();
    // This call uses up an id too. If the second load takes none, the next call gives next + 1;
    // one more block of 112 would make it next + 113.
    const int next = NewPropertyId();
    InitializeFigureUnits();
    EXPECT_EQ(ProjectionPropertyId(ppSphereGroup), projections);
    EXPECT_EQ(MultipartRowIds().Group, multipart);
    EXPECT_EQ(RegisteredProjectionClasses().size(), classes);
    EXPECT_EQ(NewPropertyId(), next + 1);
}

} // namespace
