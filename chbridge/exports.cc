// The shared library's own translation unit: the exports come from chbridge_impl, linked in
// whole.
#include "chbridge/chbridge.h"
