/* durable_floor REVFILE PROTO TARGET [NAME=VALUE...]: the floor of a raising run, the system
 * calls that it cannot do without and nothing else. It reads the revision file and writes it
 * back, then reads the prototype and writes the target, each replaced durably as quillet does on
 * Linux: an unnamed temporary file in the directory, written, flushed, linked under a temporary
 * name, renamed over the old file, and the directory flushed.
 *
 * With no keywords the target is the prototype as it is: the floor of a typical run. With
 * keywords, each ${NAME} of them is replaced by its VALUE, any other text kept: the floor of a
 * raising run over a large prototype, with the least expander there is. The three files are in
 * the working directory.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

struct text {
  char* bytes;
  size_t size;
};

static void fail(const char* what) {
  perror(what);
  exit(1);
}

static struct text read_all(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) fail(path);
  struct text in = {malloc((size_t)st.st_size + 1), 0};
  ssize_t got;
  while (in.bytes && (got = read(fd, in.bytes + in.size, (size_t)st.st_size + 1 - in.size)) > 0) in.size += (size_t)got;
  if (!in.bytes || got < 0) fail(path);
  close(fd);
  return in;
}

static void link_temporary(int fd, int dir, const char* name) {
  if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return;
  /* Without the privilege that AT_EMPTY_PATH needs, the descriptor's link in /proc does. */
  char self[32];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, self, dir, name, AT_SYMLINK_FOLLOW) != 0) fail(name);
}

static void replace(int dir, const char* path, struct text out) {
  static const char temporary[] = ".durable-floor";
  int fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) fail(path);
  for (size_t done = 0; done < out.size;) {
    ssize_t put = write(fd, out.bytes + done, out.size - done);
    if (put < 0) fail(path);
    done += (size_t)put;
  }
  if (fsync(fd) != 0) fail(path);
  link_temporary(fd, dir, temporary);
  if (renameat(dir, temporary, dir, path) != 0 || fsync(dir) != 0) fail(path);
  close(fd);
}

/* The value of the keyword among `keywords` ("NAME=VALUE") whose name is `name`, or NULL. */
static const char* value_of(const char* name, size_t length, char** keywords, int count) {
  for (int i = 0; i < count; ++i) {
    if (strncmp(keywords[i], name, length) == 0 && keywords[i][length] == '=') return keywords[i] + length + 1;
  }
  return NULL;
}

static void append(struct text* out, size_t* capacity, const char* bytes, size_t size) {
  if (out->size + size > *capacity) {
    *capacity = 2 * (out->size + size);
    out->bytes = realloc(out->bytes, *capacity);
    if (!out->bytes) fail("realloc");
  }
  memcpy(out->bytes + out->size, bytes, size);
  out->size += size;
}

static struct text expand(struct text in, char** keywords, int count) {
  size_t capacity = in.size + in.size / 8;
  struct text out = {malloc(capacity), 0};
  if (!out.bytes) fail("malloc");
  const char* at = in.bytes;
  const char* end = in.bytes + in.size;
  while (at < end) {
    const char* dollar = memchr(at, '$', (size_t)(end - at));
    if (!dollar) dollar = end;
    append(&out, &capacity, at, (size_t)(dollar - at));
    if (dollar == end) break;
    const char* close = dollar + 1 < end && dollar[1] == '{' ? memchr(dollar, '}', (size_t)(end - dollar)) : NULL;
    const char* value = close ? value_of(dollar + 2, (size_t)(close - dollar - 2), keywords, count) : NULL;
    if (value) {
      append(&out, &capacity, value, strlen(value));
      at = close + 1;
    } else {
      append(&out, &capacity, dollar, 1);
      at = dollar + 1;
    }
  }
  return out;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: durable_floor REVFILE PROTO TARGET [NAME=VALUE...]\n");
    return 2;
  }
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) fail(".");
  replace(dir, argv[1], read_all(argv[1]));
  struct text proto = read_all(argv[2]);
  replace(dir, argv[3], argc > 4 ? expand(proto, argv + 4, argc - 4) : proto);
  return 0;
}
