#pragma once

// Lowers the calling thread's scheduling priority: background hashing must not take the
// cores from the interface thread, whose every turn counts. Best effort; where the system
// does not offer it, nothing changes.
void LowerThreadPriority();
