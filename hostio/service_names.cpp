/*
 * Looks up a service's name by number, replacing null with "unknown".
 */
#include "service_names.h"

#include "tk40912/rpc.h"

namespace tk::hostio {

const char* ServiceName(uint32_t number) {
  const char* name = tk_rpc_service_name(number);
  return name != nullptr ? name : "unknown";
}

}  // namespace tk::hostio
