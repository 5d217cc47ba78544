/*
 * Checks at compile time that a lone line sits one row down.
 */
#include "launcher/progress/ProgressLayout.h"

static_assert(korvan::progress::LineTop(0, 1, 13) == 13);
