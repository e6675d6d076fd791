/*
 * The default clock is steady: it never runs backwards between parts.
 */
#include "analyzer/graph/PictureInParts.h"

PictureInParts::PictureInParts()
    : clock_([] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
      }) {}
