#include "engine/BackgroundPriority.h"

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#endif

void LowerThreadPriority()
{
#ifdef Q_OS_LINUX
    // On Linux a thread has a nice value of its own; 0 names the calling thread.
    (void)::setpriority(PRIO_PROCESS, 0, 5);
#endif
}
