/* Public interface of the TK409.12 host I/O library (libtk40912io).
 *
 * A program running on a core of the board prints, reads standard input,
 * opens host files, reads the environment and runs commands through requests
 * it leaves in board memory; the host I/O service answers them. A host
 * program that loads programs with libtk40912load starts a service for each
 * core it wants served, after the program was loaded:
 *
 *     PL_LoadProgramFile(access, "hello.abs");
 *     IO_Service* service;
 *     if (IO_StartService(access, "hello.abs", NULL, &service) != IO_OK)
 *       fprintf(stderr, "%s\n", IO_LastError());
 *     ... wait until the program has finished ...
 *     IO_StopService(service);
 *
 * Any number of services may run at once, one per core. Every function
 * returns one of the IO_ codes below; IO_LastError() tells the calling
 * thread what its last failed call met.
 */
#ifndef TK40912IO_H
#define TK40912IO_H

#include <stdint.h>

#include "tk40912load.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(TK40912IO_BUILD)
#define IO_API __attribute__((visibility("default")))
#else
#define IO_API
#endif

enum {
  IO_OK = 0,
  IO_INVALID_ARGUMENT = 1,  /* a null pointer or a descriptor that is not open */
  IO_PROGRAM_ERROR = 2,     /* the program file cannot be read as an ELF file */
  IO_NO_EXCHANGE = 3,       /* the program has no exchange areas: it asks the host nothing */
  IO_DIRECTORY_ERROR = 4,   /* the working directory cannot be opened */
  IO_SERVICE_FAILED = 5,    /* from IO_StopService: an error had ended the service early */
  IO_SYSTEM_ERROR = 6       /* the host refused a resource (memory, a thread, a descriptor) */
};

/* Where a served program's streams, files and environment are. A field of
 * zero or null keeps the default named beside it. */
typedef struct IO_Options {
  /* Descriptors, duplicated at the start (the caller may close its own).
   * 0 keeps the default, IO_NONE gives none: an input at its end, an output
   * that drops what it gets. */
  int input;   /* standard input of the program; default 0 */
  int console; /* its console: stdout and stderr of the program, and what it
                  writes to descriptor 1; default 1 */
  int errors;  /* the service's own messages, and what the program writes to
                  descriptor 2; default 2 */
  /* The directory that the program's relative file names and its commands
   * start from; null: the process's working directory (at the start). */
  const char* directory;
  /* The environment the program reads and its commands get: "NAME=value"
   * strings, ended by a null pointer, copied at the start; null: the
   * process's environment. */
  const char* const* environment;
} IO_Options;

/* IO_Options' descriptor that gives no stream. */
#define IO_NONE (-1)

typedef struct IO_Service IO_Service;

/* Starts serving the program `program_file` (the ELF file loaded into the
 * core) through `access`, which stays open until the service is stopped.
 * `options` may be null for the defaults. On IO_OK `*service` is the running
 * service; otherwise it is null and nothing is left running. A program that
 * a running service serves already (of this process or of another one that
 * is alive) gets no second one: IO_INVALID_ARGUMENT. */
IO_API int32_t IO_StartService(AccessDesc* access, const char* program_file, const IO_Options* options,
                               IO_Service** service);

/* Stops the service and frees it: answers what the program asked before,
 * gives up a wait for input or for a command, closes the files the program
 * left open, and returns once its thread has ended. A null service, or one
 * stopped already (also by another thread at the same time), gives
 * IO_INVALID_ARGUMENT and nothing else happens. */
IO_API int32_t IO_StopService(IO_Service* service);

/* What the calling thread's last failed call of this library met, as a line
 * of text without its end; "" before any. Valid until the thread's next call. */
IO_API const char* IO_LastError(void);

/* The interface's version: major 1 with this header. */
IO_API int32_t IO_GetVersion(uint32_t* major, uint32_t* minor);

#ifdef __cplusplus
}
#endif

#endif /* TK40912IO_H */
