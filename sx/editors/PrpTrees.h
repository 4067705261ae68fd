#pragma once

// Property ids: the process-wide counter from which the property tree's rows
// and the units that describe their parameters take their identities.

// The next property id: the counter starts at 1,000,000,000 and each call adds
// one, so the first id is 1,000,000,001. Ids are never given back. User
// interface thread only.
int NewPropertyId();
