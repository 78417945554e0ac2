// Compiled only by check_front_end_includes.sh, which expects it to fail: a front end's
// include path holds the public headers, never the engine's own.
#include "engine/engine_impl.h"
