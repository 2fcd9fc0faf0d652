// The shared library's own translation unit: its exports come whole from
// the load library's core archive, filtered by exports.map.
#include "tk40912load.h"
