/*
 * Keeps two process-wide lists of procedures, one for start and one for stop, and runs either in
 * passes, one pass per priority from lowest to highest. Registering only appends. Running leaves
 * the list as it is, so a second run calls the same procedures again.
 */
#include "sx/base/PlugProcs.h"

#include <vector>

namespace {

struct PluginProcRecord
{
    TPluginProc procedure;
    std::int8_t priority;
};

using PluginProcList = std::vector<PluginProcRecord>;

// Built on first use, so a unit may register from its own static initialiser whatever the order of
// initialisation.
PluginProcList& initProcs()
{
    static PluginProcList list;
    return list;
}

PluginProcList& doneProcs()
{
    static PluginProcList list;
    return list;
}

void registerProc(PluginProcList& list, TPluginProc procedure, std::int8_t priority)
{
    if (procedure) {
        list.push_back({procedure, priority});
    }
}

void runProcs(const PluginProcList& list)
{
    // A procedure of priority 2 that registers one of 5 has it run in this same run; one of 2 or
    // below waits for the next run.
    for (int priority = PluginProcLowestPriority; priority <= PluginProcHighestPriority; ++priority) {
        // A procedure may register another one; what it adds waits for a later priority's walk.
        const std::size_t count = list.size();
        for (std::size_t i = 0; i < count; ++i) {
            if (list[i].priority != priority) {
                continue;
            }
            // Copied first: running may grow the list and move its records.
            const TPluginProc procedure = list[i].procedure;
            try {
                procedure();
            } catch (...) {
            }
        }
    }
}

} // namespace

void RegisterPluginInitProc(TPluginProc procedure, std::int8_t priority)
{
    registerProc(initProcs(), procedure, priority);
}

void RegisterPluginDoneProc(TPluginProc procedure, std::int8_t priority)
{
    registerProc(doneProcs(), procedure, priority);
}

void RunPluginInitProcs()
{
    runProcs(initProcs());
}

void RunPluginDoneProcs()
{
    runProcs(doneProcs());
}
