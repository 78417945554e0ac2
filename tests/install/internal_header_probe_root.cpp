// Compiled only by check_front_end_includes.sh, which expects it to fail: a front end's
// include path does not hold the repository's root either.
#include "src/engine/engine_impl.h"
