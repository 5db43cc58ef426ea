/* durable_floor REVFILE PROTO TARGET [NAME=VALUE...]: the floor of a raising run, the system
 * calls that it cannot do without and nothing else. It writes the revision file back as it is,
 * then writes the target from the prototype, each replaced durably as quillet does on Linux: an
 * unnamed temporary file in the directory, written in blocks of 128 KiB with the disk set to work
 * on every 2 MiB as it comes, flushed, linked under a temporary name and renamed over the old
 * file; then the directory flushed. The three files are in the working directory.
 *
 * With no keywords the target is the prototype as it is: the floor of a typical run. With
 * keywords, each ${NAME} of them is replaced by its VALUE, any other text kept: the floor of a
 * raising run over a large prototype, with the least expander there is.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { block = 128 * 1024, flush_every = 2 * 1024 * 1024 };

static void fail(const char* what) {
  perror(what);
  exit(1);
}

static void usage(void) {
  fprintf(stderr, "usage: durable_floor REVFILE PROTO TARGET [NAME=VALUE...]\n");
  exit(2);
}

/* The temporary file being written, through a buffer of one block. */
struct sink {
  int fd;
  char buffer[block];
  size_t used;
  off_t written; /* all that has been written */
  off_t started; /* the part of it that the disk has been set to work on */
};

static void drain(struct sink* out) {
  for (size_t done = 0; done < out->used;) {
    ssize_t put = write(out->fd, out->buffer + done, out->used - done);
    if (put < 0) fail("write");
    done += (size_t)put;
  }
  out->written += (off_t)out->used;
  out->used = 0;
  if (out->written - out->started < flush_every) return;
  if (sync_file_range(out->fd, out->started, out->written - out->started, SYNC_FILE_RANGE_WRITE) != 0) fail("sync");
  out->started = out->written;
}

static void put(struct sink* out, const char* bytes, size_t size) {
  if (size < sizeof out->buffer - out->used) {
    memcpy(out->buffer + out->used, bytes, size);
    out->used += size;
    return;
  }
  while (size > 0) {
    size_t room = sizeof out->buffer - out->used;
    size_t part = size < room ? size : room;
    memcpy(out->buffer + out->used, bytes, part);
    out->used += part;
    bytes += part;
    size -= part;
    if (out->used == sizeof out->buffer) drain(out);
  }
}

struct keyword {
  const char* name;
  size_t name_size;
  const char* value;
  size_t value_size;
};

struct keywords {
  struct keyword* list;
  int count;
  size_t longest; /* the longest name */
};

/* The keyword whose ${NAME} `text` begins with, or NULL. */
static const struct keyword* placeholder(const char* text, size_t size, struct keywords k) {
  if (size < 2 || text[1] != '{') return NULL;
  for (const struct keyword* w = k.list; w < k.list + k.count; ++w) {
    if (w->name_size + 3 <= size && memcmp(text + 2, w->name, w->name_size) == 0 && text[2 + w->name_size] == '}') {
      return w;
    }
  }
  return NULL;
}

/* Writes what `from` holds to `out`, its placeholders expanded. A placeholder that a block's end
 * may cut is kept for the next block. */
static void expand(int from, struct sink* out, struct keywords k) {
  static char in[block];
  size_t kept = 0;
  for (;;) {
    ssize_t got = read(from, in + kept, sizeof in - kept);
    if (got < 0) fail("read");
    size_t size = kept + (size_t)got, at = 0;
    while (at < size) {
      const char* dollar = k.count > 0 ? memchr(in + at, '$', size - at) : NULL;
      size_t stop = dollar ? (size_t)(dollar - in) : size;
      put(out, in + at, stop - at);
      at = stop;
      if (!dollar || (got > 0 && size - at < k.longest + 3)) break;
      const struct keyword* w = placeholder(in + at, size - at, k);
      if (w) {
        put(out, w->value, w->value_size);
        at += w->name_size + 3;
      } else {
        put(out, "$", 1);
        at += 1;
      }
    }
    kept = size - at;
    memmove(in, in + at, kept);
    if (got == 0) return;
  }
}

static void link_temporary(int fd, int dir, const char* name) {
  if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return;
  /* Without the privilege that AT_EMPTY_PATH needs, the descriptor's link in /proc does. */
  char self[32];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, self, dir, name, AT_SYMLINK_FOLLOW) != 0) fail(name);
}

/* Replaces `path` durably with what `source` holds, expanded by `k`. */
static void replace(int dir, const char* path, const char* source, struct keywords k) {
  static const char temporary[] = ".durable-floor";
  static struct sink out;
  int from = open(source, O_RDONLY | O_CLOEXEC);
  out.fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (from < 0 || out.fd < 0) fail(path);
  out.written = out.started = 0;
  expand(from, &out, k);
  drain(&out);
  close(from);
  if (fsync(out.fd) != 0) fail(path);
  link_temporary(out.fd, dir, temporary);
  if (renameat(dir, temporary, dir, path) != 0 || fsync(dir) != 0) fail(path);
  close(out.fd);
}

int main(int argc, char** argv) {
  if (argc < 4) usage();
  struct keyword list[argc - 3];
  struct keywords none = {NULL, 0, 0}, given = {list, argc - 4, 0};
  for (int i = 0; i < given.count; ++i) {
    const char* word = argv[4 + i];
    const char* equals = strchr(word, '=');
    if (!equals) usage();
    struct keyword* w = &given.list[i];
    *w = (struct keyword){word, (size_t)(equals - word), equals + 1, strlen(equals + 1)};
    if (w->name_size > given.longest) given.longest = w->name_size;
  }
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) fail(".");
  replace(dir, argv[1], argv[1], none);
  replace(dir, argv[3], argv[2], given);
  return 0;
}
