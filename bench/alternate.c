/* alternate CSV RUNS WARMUP NAME PROGRAM [ARGS...] [-- NAME PROGRAM [ARGS...]]...: runs the
 * programs in turns, one run of each in an order shuffled anew every turn, WARMUP turns untimed
 * and then RUNS timed,
 * and writes to CSV for each what hyperfine's --export-csv writes: its name, then the mean, the
 * standard deviation and the median of its times, its mean user and system times, its least and
 * greatest time, in seconds.
 *
 * A short run's time drifts with the load on the machine. Timed one program after the other, as
 * hyperfine does, each program meets another stretch of it, and two programs a few per cent apart
 * come out in either order; timed in turns, each run meets the load that the others' runs met.
 * The order is shuffled because a fixed one is a bias of its own: each program always following
 * the same other, whose leavings in the caches and the page cache it meets, moved ratios by up to
 * 3 per cent.
 * A program's standard output goes to /dev/null; one that does not exit with 0 ends the timing
 * with an error.
 */
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { most_programs = 32 };

struct program {
  const char* name;
  char** argv;
  double* wall; /* one time a run, in seconds */
  double user, system;
};

static double seconds(struct timeval t) { return (double)t.tv_sec + (double)t.tv_usec / 1e6; }

static int by_value(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

/* Runs `p` once; its wall time in seconds, or a negative number when it failed. */
static double run(struct program* p) {
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    /* Its output is not what is timed, as with hyperfine; its complaints still show. */
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) _exit(126);
    execv(p->argv[0], p->argv);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  clock_gettime(CLOCK_MONOTONIC, &end);
  p->user += seconds(usage.ru_utime);
  p->system += seconds(usage.ru_stime);
  return (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
}

/* A small generator for the shuffle (xorshift64*): the order needs no more than to vary. */
static unsigned next_random(unsigned long long* state) {
  *state ^= *state >> 12;
  *state ^= *state << 25;
  *state ^= *state >> 27;
  return (unsigned)((*state * 2685821657736338717ULL) >> 32);
}

/* Puts the `count` indices of `order` in a random order (Fisher-Yates). */
static void shuffle(int* order, int count, unsigned long long* state) {
  for (int i = count - 1; i > 0; --i) {
    const int j = (int)(next_random(state) % (unsigned)(i + 1));
    const int kept = order[i];
    order[i] = order[j];
    order[j] = kept;
  }
}

static void report(FILE* csv, const struct program* p, int runs) {
  double* sorted = malloc(sizeof *sorted * (size_t)runs);
  double sum = 0, squares = 0;
  for (int i = 0; i < runs; ++i) sum += sorted[i] = p->wall[i];
  const double mean = sum / runs;
  for (int i = 0; i < runs; ++i) squares += (p->wall[i] - mean) * (p->wall[i] - mean);
  qsort(sorted, (size_t)runs, sizeof *sorted, by_value);
  const double median = runs % 2 ? sorted[runs / 2] : (sorted[runs / 2 - 1] + sorted[runs / 2]) / 2;
  fprintf(csv, "%s,%.9f,%.9f,%.9f,%.9f,%.9f,%.9f,%.9f\n", p->name, mean, runs > 1 ? sqrt(squares / (runs - 1)) : 0,
          median, p->user / runs, p->system / runs, sorted[0], sorted[runs - 1]);
  printf("  %-20s median %8.3f ms  (mean %.3f ms, %d runs in turns)\n", p->name, median * 1e3, mean * 1e3, runs);
  free(sorted);
}

int main(int argc, char** argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: alternate CSV RUNS WARMUP NAME PROGRAM [ARGS...] [-- NAME PROGRAM [ARGS...]]...\n");
    return 2;
  }
  const int runs = atoi(argv[2]), warmup = atoi(argv[3]);
  struct program programs[most_programs];
  int count = 0;
  for (int at = 4; at < argc;) {
    if (at + 1 >= argc) break;
    if (count == most_programs) {
      fprintf(stderr, "alternate: more than %d programs\n", most_programs);
      return 2;
    }
    struct program* p = &programs[count++];
    p->name = argv[at];
    p->argv = argv + at + 1;
    p->user = p->system = 0;
    p->wall = malloc(sizeof *p->wall * (size_t)(runs > 0 ? runs : 1));
    int end = at + 1;
    while (end < argc && strcmp(argv[end], "--") != 0) ++end;
    argv[end < argc ? end : argc] = NULL; /* ends this program's words */
    at = end + 1;
  }
  if (runs < 1 || warmup < 0 || count == 0) {
    fprintf(stderr, "alternate: RUNS must be at least 1 and WARMUP at least 0, with a program to run\n");
    return 2;
  }
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long state = ((unsigned long long)now.tv_nsec << 20 ^ (unsigned long long)getpid()) | 1;
  int order[most_programs];
  for (int i = 0; i < count; ++i) order[i] = i;
  for (int turn = 0; turn < warmup + runs; ++turn) {
    shuffle(order, count, &state);
    for (int at = 0; at < count; ++at) {
      const int i = order[at];
      const double user = programs[i].user, system = programs[i].system;
      const double wall = run(&programs[i]);
      if (wall < 0) {
        fprintf(stderr, "alternate: %s failed\n", programs[i].name);
        return 1;
      }
      if (turn < warmup) {
        programs[i].user = user;
        programs[i].system = system;
      } else {
        programs[i].wall[turn - warmup] = wall;
      }
    }
  }
  FILE* csv = fopen(argv[1], "w");
  if (csv == NULL) {
    perror(argv[1]);
    return 1;
  }
  fprintf(csv, "command,mean,stddev,median,user,system,min,max\n");
  for (int i = 0; i < count; ++i) report(csv, &programs[i], runs);
  return fclose(csv) == 0 ? 0 : 1;
}
