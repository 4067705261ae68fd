// What runs when the host maps and unmaps Torrevane.plg. One constructor runs
// the unit initialisations in their order; static initialisers could not
// promise one.

#include "plugin/PNModule.h"

namespace {

__attribute__((constructor)) void loadTorrevane()
{
    InitializeTorrevaneModule();
}

__attribute__((destructor)) void unloadTorrevane()
{
    FinalizeTorrevaneModule();
}

} // namespace
