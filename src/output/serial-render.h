// One catalogue rendered on the calling thread, in pieces.
#pragma once

#include <cstddef>

#include "catalogue/catalogue.h"
#include "output/put-pieces.h"

namespace zuvex {

// Renders `catalogue` as the output object, handing the text to `put` in
// pieces of about `chunk` bytes; a key or text longer
// than a chunk goes out a chunk at a time, so that it is never held
// twice. Stops at the first put that fails, and returns false.
bool renderSerially(const Catalogue& catalogue, size_t chunk,
                    const PutPieces& put);

}  // namespace zuvex
