#include "service_names.h"

#include "tk40912/rpc.h"

namespace tk::hostio {

const char* ServiceName(uint32_t number) {
  switch (number) {
    case TK_RPC_PUTCHAR: return "putchar";
    case TK_RPC_GETCHAR: return "getchar";
    case TK_RPC_OPEN: return "open";
    case TK_RPC_CLOSE: return "close";
    case TK_RPC_READ: return "read";
    case TK_RPC_WRITE: return "write";
    case TK_RPC_FLUSH: return "flush";
    case TK_RPC_TELL: return "tell";
    case TK_RPC_SEEK: return "seek";
    case TK_RPC_RENAME: return "rename";
    case TK_RPC_REMOVE: return "remove";
    case TK_RPC_GETENV: return "getenv";
    case TK_RPC_SYSTEM: return "system";
    case TK_RPC_FSTAT: return "fstat";
    case TK_RPC_CONSOLE: return "console";
    default: return "unknown";
  }
}

}  // namespace tk::hostio
