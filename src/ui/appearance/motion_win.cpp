/*
 * Asks Windows whether client-area animations are on, answering true if the query fails.
 */
#include "ui/appearance/motion.h"

#include <windows.h>

namespace nv {

bool windows_animations_enabled()
{
    BOOL enabled = TRUE;
    if (!SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &enabled, 0))
        return true;
    return enabled != FALSE;
}

}  // namespace nv
