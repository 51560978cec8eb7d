// Writes "<CLOCK_MONOTONIC nanoseconds> <pid>" to the file named by the first argument, then
// executes the rest of the command line in this same process.
#include <stdio.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: startup-exec STAMP-FILE PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  FILE* file = fopen(argv[1], "w");
  if (!file) return 2;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  fprintf(file, "%lld %d\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec, (int)getpid());
  fclose(file);
  execv(argv[2], argv + 2);
  perror("startup-exec");
  return 127;
}
