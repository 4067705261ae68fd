/*
 * Checks how procedures registered with a priority are run at plugin start and end: their order,
 * skipped priorities, exceptions, null entries and registration in mid-run. Each procedure pushes
 * its tag onto one shared log; a test clears the log, runs a list and compares the tags from its
 * own hundred. A run also calls what other tests registered, and the tag filter hides those calls.
 */
#include "sx/base/PlugProcs.h"

#include "platform/core/Exception.h"

#include <gtest/gtest.h>

#include <vector>

// The lists live as long as the process, so every test registers procedures of
// its own (told apart by their tag range) once, however often it runs, and
// looks only at those.
namespace {

// Each lambda has a type of its own, so each call site gets its own instantiation and its own
// flag.
template<class Registration> void registerOnce(Registration registration)
{
    static bool registered = false;
    if (!registered) {
        registered = true;
        registration();
    }
}

std::vector<int> s_calls;

template<int Tag> void record()
{
    s_calls.push_back(Tag);
}

// Logs before it throws, so the tag proves that the procedure was reached.
template<int Tag> void recordAndThrow()
{
    s_calls.push_back(Tag);
    throw Exception(QStringLiteral("сбой процедуры"));
}

template<int Tag> void recordAndThrowForeign()
{
    s_calls.push_back(Tag);
    // An int is no Exception or std::exception, so only a handler for int or for everything
    // catches it.
    throw 42;
}

// Both bounds are inclusive, and order and repeats are kept: a log of 199, 303, 100 read from 100
// to 199 gives 199, 100.
std::vector<int> callsBetween(int first, int last)
{
    std::vector<int> result;
    for (int tag : s_calls) {
        if (tag >= first && tag <= last) {
            result.push_back(tag);
        }
    }
    return result;
}

} // namespace

TEST(PlugProcsTest, InitProcsRunByPriorityThenRegistrationOrder)
{
    registerOnce([] {
        // Registered out of order on purpose: -1 must come first, the two zeros keep their order
        // 100, 101, and 5 comes last.
        RegisterPluginInitProc(record<105>, 5);
        RegisterPluginInitProc(record<100>, 0);
        RegisterPluginInitProc(record<199>, -1);
        RegisterPluginInitProc(record<101>, 0);
    });
    s_calls.clear();
    RunPluginInitProcs();
    EXPECT_EQ(callsBetween(100, 199), (std::vector<int> {199, 100, 101, 105}));
}

TEST(PlugProcsTest, DoneProcsAreAListOfTheirOwn)
{
    registerOnce([] {
        RegisterPluginDoneProc(record<209>, 9);
        RegisterPluginDoneProc(record<200>, -1);
    });
    s_calls.clear();
    RunPluginInitProcs();
    EXPECT_TRUE(callsBetween(200, 299).empty());
    RunPluginDoneProcs();
    EXPECT_EQ(callsBetween(200, 299), (std::vector<int> {200, 209}));
}

TEST(PlugProcsTest, PrioritiesOutsideTheRangeAreKeptButNeverRun)
{
    registerOnce([] {
        // 10 and -2 lie just beyond -1 and 9, which the test above shows running.
        RegisterPluginInitProc(record<310>, 10);
        RegisterPluginInitProc(record<302>, -2);
        RegisterPluginInitProc(record<303>, 3);
    });
    s_calls.clear();
    RunPluginInitProcs();
    EXPECT_EQ(callsBetween(300, 399), (std::vector<int> {303}));
}

TEST(PlugProcsTest, ARaisingProcedureDoesNotStopTheOthers)
{
    registerOnce([] {
        // Three procedures share priority 2, so 402 shows that the same priority goes on after a
        // throw, and 403 that later ones do.
        RegisterPluginInitProc(recordAndThrow<400>, 2);
        RegisterPluginInitProc(recordAndThrowForeign<401>, 2);
        RegisterPluginInitProc(record<402>, 2);
        RegisterPluginInitProc(record<403>, 4);
    });
    s_calls.clear();
    EXPECT_NO_THROW(RunPluginInitProcs());
    EXPECT_EQ(callsBetween(400, 499), (std::vector<int> {400, 401, 402, 403}));
}

TEST(PlugProcsTest, ANullProcedureIsIgnored)
{
    registerOnce([] {
        RegisterPluginDoneProc(nullptr, 0);
        RegisterPluginDoneProc(record<500>, 0);
    });
    s_calls.clear();
    EXPECT_NO_THROW(RunPluginDoneProcs());
    EXPECT_EQ(callsBetween(500, 599), (std::vector<int> {500}));
}

TEST(PlugProcsTest, EveryRunCallsEveryProcedureAgain)
{
    registerOnce([] { RegisterPluginDoneProc(record<600>, 1); });
    s_calls.clear();
    RunPluginDoneProcs();
    RunPluginDoneProcs();
    EXPECT_EQ(callsBetween(600, 699), (std::vector<int> {600, 600}));
}

namespace {

// Logs 700 on each run but registers its two procedures only on the first.
void registerDuringRun()
{
    s_calls.push_back(700);
    // Same priority: waits for the next run. Higher priority: runs in this one.
    registerOnce([] {
        RegisterPluginInitProc(record<701>, 1);
        RegisterPluginInitProc(record<702>, 6);
    });
}

} // namespace

TEST(PlugProcsTest, AProcedureRegisteredDuringARunWaitsForItsPriority)
{
    // The first pass expects a different result from later ones, so the flag guards the run and
    // its check as well as the registration.
    static bool firstRun = true;
    if (firstRun) {
        firstRun = false;
        RegisterPluginInitProc(registerDuringRun, 1);
        s_calls.clear();
        RunPluginInitProcs();
        EXPECT_EQ(callsBetween(700, 799), (std::vector<int> {700, 702}));
    }
    // Later runs find it in the list from the start.
    s_calls.clear();
    RunPluginInitProcs();
    EXPECT_EQ(callsBetween(700, 799), (std::vector<int> {700, 701, 702}));
}
