/* Runs a command on the host (COMMAND, default "echo host command") and
 * shows its exit status; returns that status. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

int main(void) {
  const char* command = getenv("COMMAND");
  if (command == NULL) command = "echo host command";
  fflush(stdout);
  const int status = system(command);
  if (status == -1) {
    printf("cannot run: %s\n", command);
    return 255;
  }
  printf("exit status %d\n", WEXITSTATUS(status));
  return WEXITSTATUS(status);
}
