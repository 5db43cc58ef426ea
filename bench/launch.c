/* launch IN OUT PROGRAM [ARGS...]: runs PROGRAM with its standard input read from IN and its
 * standard output written to OUT ("-" leaves either as it is), without a shell, so that a
 * benchmark times the program and not the shell that would set up the redirections.
 *
 * launch: with no program, exits at once. Timing that shows the launcher's own cost (its start
 * and exit, statically linked), which the benchmarks take off the programs that it started.
 */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int redirect(const char* path, int flags, int target) {
  if (strcmp(path, "-") == 0) return 0;
  int fd = open(path, flags, 0644);
  if (fd < 0 || dup2(fd, target) < 0) {
    perror(path);
    return -1;
  }
  close(fd);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 4) return 0;
  if (redirect(argv[1], O_RDONLY, 0) != 0) return 126;
  if (redirect(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 1) != 0) return 126;
  execv(argv[3], argv + 3);
  perror(argv[3]);
  return 127;
}
