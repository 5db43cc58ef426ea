/* promises_floor REVFILE PROTO TARGET: the floor of a typical raising run that keeps every promise
 * the README makes of the files, in as few system calls as those promises allow. It raises BUILD
 * in the revision file and writes the target from the prototype, the same bytes as quillet's run
 * of the example writes, with the same keywords: the lines of the revision file, FULLVER, VERREV,
 * FULLVERREV, VERREVBUILD, DATE, DAY, MONTH and YEAR. The three files are in the working
 * directory, none a symbolic link, each small (at most 64 KiB).
 *
 * What it keeps, and the calls each costs on the typical path:
 * - a closed output is an error, not a silent death: SIGPIPE ignored;
 * - runs take turns: the revision file is opened for writing and locked (an open-file-description
 *   lock) from before its reading to the end, and so is the new file before its rename;
 * - the date is local time: /etc/localtime read in three calls (open, read, close);
 * - nothing is written when a file is missing: the prototype is opened before the write-back;
 * - the swapped-file guard: an old target whose start holds a placeholder of a known name, or
 *   that is the revision file or the prototype, refuses the run; one open of it (no links
 *   followed) serves the guard, the comparison and the attributes;
 * - write-back only over the locked file, and never over one with a second name: the path is
 *   looked at once, and its name exchanged with the new file's (RENAME_EXCHANGE); the file
 *   swapped out is looked at, removed when it is the locked file of one name, else swapped back;
 * - owner, group, mode, ACL and extended attributes kept, file capabilities dropped: the new
 *   file's owner and mode learnt once (the second file is made by the same user in the same
 *   directory under the same umask), the old file's attributes listed, the directory's default
 *   ACL looked at once;
 * - no name left behind on SIGINT, SIGTERM or SIGHUP: an unnamed file (O_TMPFILE) until it is
 *   linked, those signals held from the link until the hidden name is gone;
 * - a file that the user may not write, or that has no write bit for anyone, is not replaced;
 *   a target whose content is unchanged is left as it is;
 * - a power cut keeps the run: each file and then its directory flushed.
 * Descriptors are left for the exit to close.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

enum { most_bytes = 64 * 1024, most_keywords = 64, guard_bytes = 64 * 1024 };

static const char acl_access[] = "system.posix_acl_access";

static void fail(const char* what) {
  perror(what);
  exit(10);
}

static void refuse(const char* what) {
  fprintf(stderr, "promises_floor: %s\n", what);
  exit(10);
}

/* --- Reading ------------------------------------------------------------------------------------ */

struct text {
  char bytes[most_bytes];
  size_t size;
};

/* Reads what `fd` holds to its end: a read of its size and one more, which finds the end. */
static void read_whole(int fd, struct text* into, const char* what) {
  into->size = 0;
  for (;;) {
    const ssize_t got = read(fd, into->bytes + into->size, sizeof into->bytes - into->size);
    if (got < 0) fail(what);
    if (got == 0) return;
    into->size += (size_t)got;
    if (into->size == sizeof into->bytes) refuse("a file is larger than the floor reads");
  }
}

static int open_regular(int dir, const char* path, int flags, struct stat* st) {
  const int fd = openat(dir, path, flags | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0) fail(path);
  if (!S_ISREG(st->st_mode)) refuse("a file is not a regular one");
  return fd;
}

/* --- Formatting: by hand, since printf's engine would cost the floor a third of its instructions */

static char* put_text(char* at, const char* text) {
  const size_t size = strlen(text);
  memcpy(at, text, size);
  return at + size;
}

/* `value` in decimal, with zeros in front up to `width` digits. */
static char* put_number(char* at, long value, int width) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = (char)('0' + value % 10);
    value /= 10;
  } while (value > 0 || count < width);
  while (count > 0) *at++ = digits[--count];
  return at;
}

/* --- Keywords ----------------------------------------------------------------------------------- */

struct keyword {
  const char* name;
  size_t name_size;
  const char* value;
  size_t value_size;
};

struct keywords {
  struct keyword list[most_keywords];
  int count;
};

static void add(struct keywords* k, const char* name, const char* value, size_t value_size) {
  if (k->count == most_keywords) refuse("too many keywords");
  k->list[k->count++] = (struct keyword){name, strlen(name), value, value_size};
}

static const struct keyword* find(const struct keywords* k, const char* name, size_t size) {
  for (const struct keyword* w = k->list + k->count; w-- > k->list;) {
    if (w->name_size == size && memcmp(w->name, name, size) == 0) return w;
  }
  return NULL;
}

/* The revision file's lines as keywords, their names and values left in `text` (a line's end
 * ends its name where the equals sign was, which is never written back). */
static void read_lines(struct text* text, char* names, struct keywords* k) {
  size_t at = 0;
  while (at < text->size) {
    const char* end = memchr(text->bytes + at, '\n', text->size - at);
    const size_t line_end = end ? (size_t)(end - text->bytes) : text->size;
    const char* equals = memchr(text->bytes + at, '=', line_end - at);
    if (equals) {
      const size_t name_size = (size_t)(equals - text->bytes) - at;
      if (name_size >= 32) refuse("a name is longer than the floor keeps");
      char* name = names + 32 * k->count;
      memcpy(name, text->bytes + at, name_size);
      name[name_size] = '\0';
      add(k, name, equals + 1, line_end - (size_t)(equals + 1 - text->bytes));
    }
    at = line_end + 1;
  }
}

static long number(const struct keywords* k, const char* name) {
  const struct keyword* w = find(k, name, strlen(name));
  if (!w) refuse("a counter is missing");
  long value = 0;
  for (size_t i = 0; i < w->value_size; ++i) value = value * 10 + (w->value[i] - '0');
  return value;
}

/* --- Local time, from /etc/localtime in three calls ----------------------------------------------- */

static int64_t big_endian(const unsigned char* p, int size) {
  uint64_t value = 0;
  for (int i = 0; i < size; ++i) value = value << 8 | p[i];
  return size == 4 ? (int64_t)(int32_t)(uint32_t)value : (int64_t)value;
}

/* The offset from UTC of the footer's rule when it has no daylight saving time, else -1 (then
 * glibc's reader decides). The rule is a name (letters, or <...>) and the hours west of UTC. */
static long footer_offset(const char* rule, size_t size, int* known) {
  *known = 0;
  size_t at = 0;
  if (at < size && rule[at] == '<') {
    while (at < size && rule[at] != '>') ++at;
    ++at;
  } else {
    while (at < size && ((rule[at] | 32) >= 'a' && (rule[at] | 32) <= 'z')) ++at;
  }
  int sign = 1;
  if (at < size && (rule[at] == '+' || rule[at] == '-')) sign = rule[at++] == '-' ? -1 : 1;
  long part = 0, seconds = 0, scale = 3600;
  for (; at < size && scale >= 1; ++at) {
    if (rule[at] >= '0' && rule[at] <= '9') {
      part = part * 10 + (rule[at] - '0');
    } else if (rule[at] == ':') {
      seconds += part * scale;
      part = 0;
      scale /= 60;
    } else {
      break;
    }
  }
  seconds += part * scale;
  if (at != size) return 0; /* a daylight-saving rule follows */
  *known = 1;
  return -sign * seconds;
}

/* The offset from UTC at `now` that the time-zone file `tz` gives; `*known` is 0 when the floor
 * cannot tell (a daylight-saving rule past the last transition). */
static long zone_offset(const unsigned char* tz, size_t size, time_t now, int* known) {
  *known = 0;
  if (size < 44 || memcmp(tz, "TZif", 4) != 0) return 0;
  const unsigned char* header = tz;
  int time_size = 4;
  for (int pass = 0; pass < 2; ++pass) {
    const int64_t isut = big_endian(header + 20, 4), isstd = big_endian(header + 24, 4),
                  leaps = big_endian(header + 28, 4), times = big_endian(header + 32, 4),
                  types = big_endian(header + 36, 4), chars = big_endian(header + 40, 4);
    const unsigned char* data = header + 44;
    const size_t data_size =
        (size_t)(times * time_size + times + types * 6 + chars + leaps * (time_size + 4) + isstd + isut);
    if ((size_t)(data - tz) + data_size > size) return 0;
    if (pass == 0 && tz[4] >= '2') {
      header = data + data_size;
      time_size = 8;
      if ((size_t)(header - tz) + 44 > size) return 0;
      continue;
    }
    int64_t type = 0, last = -1;
    for (int64_t i = 0; i < times && big_endian(data + i * time_size, time_size) <= now; ++i) last = i;
    if (last >= 0) type = data[times * time_size + last];
    const long offset = (long)big_endian(data + times * time_size + times + type * 6, 4);
    const unsigned char* footer = data + data_size;
    const size_t footer_size = size - (size_t)(footer - tz);
    if (time_size == 8 && last == times - 1 && footer_size > 2) {
      const char* rule = (const char*)footer + 1;
      const char* end = memchr(rule, '\n', footer_size - 1);
      if (end && end > rule) return footer_offset(rule, (size_t)(end - rule), known);
    }
    *known = 1;
    return offset;
  }
  return 0;
}

/* The calendar date and time of `seconds` since the epoch, reckoned here since glibc's gmtime
 * reads the time-zone file again (the days to a date as in Howard Hinnant's civil_from_days). */
static struct tm calendar(int64_t seconds) {
  const int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400, in_day = seconds - days * 86400;
  const int64_t z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097, doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365,
                doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153, day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
  struct tm when = {.tm_sec = (int)(in_day % 60), .tm_min = (int)(in_day / 60 % 60), .tm_hour = (int)(in_day / 3600)};
  when.tm_mday = (int)day;
  when.tm_mon = (int)month - 1;
  when.tm_year = (int)(yoe + era * 400 + (month <= 2) - 1900);
  return when;
}

static struct tm local_time(time_t now) {
  static unsigned char tz[most_bytes];
  struct tm when;
  long offset = 0;
  int known = getenv("TZ") == NULL;
  if (known) {
    const int fd = open("/etc/localtime", O_RDONLY | O_CLOEXEC);
    const ssize_t size = fd < 0 ? 0 : read(fd, tz, sizeof tz);
    if (fd >= 0) close(fd);
    if (size > 0) offset = zone_offset(tz, (size_t)size, now, &known);
  }
  if (!known) return *localtime_r(&now, &when);
  return calendar((int64_t)now + offset);
}

/* --- Expansion and the guard -------------------------------------------------------------------- */

/* Whether `text` holds a ${NAME} whose name is a keyword. */
static int holds_placeholder(const char* text, size_t size, const struct keywords* k) {
  for (const char* at = text; (at = memchr(at, '$', size - (size_t)(at - text))) != NULL; ++at) {
    if ((size_t)(at - text) + 2 >= size || at[1] != '{') continue;
    const char* close = memchr(at + 2, '}', size - (size_t)(at + 2 - text));
    if (close && find(k, at + 2, (size_t)(close - at - 2))) return 1;
  }
  return 0;
}

/* `from` with each ${NAME} of a keyword replaced by its value, any other text kept. */
static void expand(const struct text* from, const struct keywords* k, struct text* into) {
  into->size = 0;
  for (size_t at = 0; at < from->size;) {
    const char* dollar = memchr(from->bytes + at, '$', from->size - at);
    const size_t stop = dollar ? (size_t)(dollar - from->bytes) : from->size;
    const struct keyword* w = NULL;
    const char* close = NULL;
    if (dollar && stop + 1 < from->size && dollar[1] == '{') {
      close = memchr(dollar + 2, '}', from->size - stop - 2);
      if (close) w = find(k, dollar + 2, (size_t)(close - dollar - 2));
    }
    const size_t plain = stop - at + (dollar && !w ? 1 : 0);
    const size_t value = w ? w->value_size : 0;
    if (into->size + plain + value > sizeof into->bytes) refuse("the target is larger than the floor writes");
    memcpy(into->bytes + into->size, from->bytes + at, plain);
    into->size += plain;
    at += plain;
    if (w) {
      memcpy(into->bytes + into->size, w->value, value);
      into->size += value;
      at = (size_t)(close + 1 - from->bytes);
    }
  }
}

/* --- Replacement -------------------------------------------------------------------------------- */

/* What the kernel gives a new file of this user in this directory: learnt from the first. */
struct new_files {
  int learnt;
  uid_t uid;
  gid_t gid;
  mode_t cleared;    /* the bits the umask took off */
  mode_t asked;      /* the mode the first file was made with */
  int directory_acl; /* -1 until asked: whether the directory gives new files an ACL */
};

static void write_all(int fd, const char* bytes, size_t size, const char* what) {
  for (size_t done = 0; done < size;) {
    const ssize_t put = write(fd, bytes + done, size - done);
    if (put < 0) fail(what);
    done += (size_t)put;
  }
}

static void lock(int fd, int wait) {
  struct flock whole = {.l_type = F_WRLCK, .l_whence = SEEK_SET};
  if (fcntl(fd, F_OFD_SETLK, &whole) == 0) return;
  if (!wait || (errno != EAGAIN && errno != EACCES) || fcntl(fd, F_OFD_SETLKW, &whole) != 0) fail("lock");
}

/* Gives `fresh` the owner, mode, ACL and extended attributes of `old` (its file capabilities
 * aside), asking the kernel only for what it may not have given already. */
static void keep_attributes(int fresh, int old, const struct stat* old_st, int dir, struct new_files* made) {
  const mode_t wanted = old_st->st_mode & 07777;
  if (!made->learnt || (wanted & ~made->asked) != 0) {
    struct stat st;
    if (fstat(fresh, &st) != 0) fail("fstat");
    *made = (struct new_files){1, st.st_uid, st.st_gid, wanted & ~st.st_mode, wanted, made->directory_acl};
  }
  const int owner_kept = made->uid == old_st->st_uid && made->gid == old_st->st_gid;
  if (!owner_kept && fchown(fresh, old_st->st_uid, old_st->st_gid) != 0 && getauxval(AT_EUID) == 0) fail("fchown");
  if ((wanted & ~made->cleared) != wanted || !owner_kept) {
    if (fchmod(fresh, wanted) != 0) fail("fchmod");
  }
  static char names[4096], value[4096];
  const ssize_t size = flistxattr(old, names, sizeof names);
  if (size < 0 && errno != ENOTSUP) fail("flistxattr");
  int had_acl = 0;
  for (const char* name = names; size > 0 && name < names + size; name += strlen(name) + 1) {
    if (strcmp(name, "security.capability") == 0) continue;
    had_acl |= strcmp(name, acl_access) == 0;
    const ssize_t got = fgetxattr(old, name, value, sizeof value);
    if (got < 0 || fsetxattr(fresh, name, value, (size_t)got, 0) != 0) fail(name);
  }
  if (!had_acl) {
    if (made->directory_acl < 0) made->directory_acl = fgetxattr(dir, "system.posix_acl_default", NULL, 0) >= 0;
    if (made->directory_acl && fremovexattr(fresh, acl_access) != 0 && errno != ENODATA) fail("fremovexattr");
  }
}

/* Links `fd` under a hidden name of chance in `dir`, written to `name`. */
static void link_hidden(int fd, int dir, char name[32]) {
  for (int tries = 0; tries < 16; ++tries) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned long tag = (unsigned long)(now.tv_nsec ^ (long)tries * 0x9e3779b9L);
    char* at = put_text(name, ".promises-");
    for (int digit = 0; digit < 8; ++digit, tag >>= 4) *at++ = "0123456789abcdef"[tag & 15];
    *at = '\0';
    if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return;
    if (errno == EEXIST) continue;
    /* Without the privilege that AT_EMPTY_PATH needs, the descriptor's link in /proc does. */
    char self[32];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, self, dir, name, AT_SYMLINK_FOLLOW) == 0) return;
    if (errno != EEXIST) fail(name);
  }
  refuse("no hidden name was free");
}

static int same_file(const struct stat* a, const struct stat* b) {
  return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

/* A new unnamed file in `dir` holding `content`, flushed, locked, with `old`'s attributes when
 * there is an old file. */
static int new_file(int dir, const struct text* content, int old, const struct stat* old_st, struct new_files* made) {
  const int fd = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, old >= 0 ? old_st->st_mode & 07777 : 0666);
  if (fd < 0) fail("O_TMPFILE");
  write_all(fd, content->bytes, content->size, "write");
  if (fsync(fd) != 0) fail("fsync");
  if (old >= 0) keep_attributes(fd, old, old_st, dir, made);
  return fd;
}

static sigset_t held_signals(void) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

/* Writes `content` back over the revision file `path`, only while the path still leads to the
 * locked file `locked` and that file has no other name. */
static void write_back(int dir, const char* path, int locked, const struct stat* locked_st, const struct text* content,
                       struct new_files* made) {
  struct stat now;
  if (fstatat(dir, path, &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(&now, locked_st) || now.st_nlink != 1) {
    refuse("the revision file changed or has another name: not written back");
  }
  const int fd = new_file(dir, content, locked, locked_st, made);
  lock(fd, 0);
  const sigset_t held = held_signals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &held, &before);
  char hidden[32];
  link_hidden(fd, dir, hidden);
  if (renameat2(dir, hidden, dir, path, RENAME_EXCHANGE) != 0) fail("RENAME_EXCHANGE");
  struct stat swapped;
  const int ours = fstatat(dir, hidden, &swapped, AT_SYMLINK_NOFOLLOW) == 0 && same_file(&swapped, locked_st) &&
                   swapped.st_nlink == 1;
  if (!ours) renameat2(dir, hidden, dir, path, RENAME_EXCHANGE);
  if (unlinkat(dir, hidden, 0) != 0) fail(hidden);
  sigprocmask(SIG_SETMASK, &before, NULL);
  if (!ours) refuse("the revision file was swapped: not written back");
  if (fsync(dir) != 0) fail("fsync");
}

/* Replaces the target `path` (its old file `old`, or none) by `content`, unless it is unchanged. */
static void replace_target(int dir, const char* path, int old, const struct stat* old_st, const struct text* old_start,
                           const struct text* content, struct new_files* made) {
  if (old >= 0 && (size_t)old_st->st_size == content->size && old_start->size == content->size &&
      memcmp(old_start->bytes, content->bytes, content->size) == 0) {
    return;
  }
  if (old >= 0 && ((old_st->st_mode & 0222) == 0 || faccessat(dir, path, W_OK, AT_EACCESS) != 0)) {
    refuse("the target may not be written");
  }
  const int fd = new_file(dir, content, old, old_st, made);
  const sigset_t held = held_signals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &held, &before);
  lock(fd, 0);
  char hidden[32];
  link_hidden(fd, dir, hidden);
  if (renameat(dir, hidden, dir, path) != 0) fail(path);
  sigprocmask(SIG_SETMASK, &before, NULL);
  if (fsync(dir) != 0) fail("fsync");
}

/* --- The run ------------------------------------------------------------------------------------ */

static void print(const char* line) { write_all(STDOUT_FILENO, line, strlen(line), "standard output"); }

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: promises_floor REVFILE PROTO TARGET\n");
    return 2;
  }
  const char *rev_path = argv[1], *proto_path = argv[2], *target_path = argv[3];
  signal(SIGPIPE, SIG_IGN);
  print("\33[0;1mpromises floor\33[0m\n");

  static struct text rev_text, proto_text, old_target, new_rev, new_target;
  struct stat rev_st, proto_st, target_st;
  const int rev = open_regular(AT_FDCWD, rev_path, O_RDWR, &rev_st);
  if (rev < 0) fail(rev_path);
  const uid_t euid = (uid_t)getauxval(AT_EUID);
  if (rev_st.st_uid != euid) {
    /* A file that another user planted in a sticky directory is not read: the typical run owns its
     * file, so only another's file costs the look at the directory. */
    struct stat dir_st;
    if (stat(".", &dir_st) != 0) fail(".");
    if ((dir_st.st_mode & S_ISVTX) && (dir_st.st_mode & 0002) && rev_st.st_uid != dir_st.st_uid) {
      refuse("the revision file was planted in a sticky directory");
    }
  }
  lock(rev, 1);
  read_whole(rev, &rev_text, rev_path);

  static char names[32 * most_keywords];
  static struct keywords k;
  read_lines(&rev_text, names, &k);
  const long version = number(&k, "VERSION"), revision = number(&k, "REVISION"), build = number(&k, "BUILD");
  static char values[8][32];
  const struct keyword* old_build = find(&k, "BUILD", 5);
  const size_t build_at = (size_t)(old_build->value - rev_text.bytes);
  const size_t raised = (size_t)(put_number(values[0], build + 1, 1) - values[0]);
  add(&k, "BUILD", values[0], raised);
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const struct tm when = local_time(now.tv_sec);
  const int day = when.tm_mday, month = when.tm_mon + 1, year = when.tm_year + 1900;
  char* end = put_number(put_text(put_number(values[2], version, 1), "."), revision, 1);
  const size_t verrev = (size_t)(end - values[2]);
  memcpy(values[1], values[2], verrev);
  const size_t full = (size_t)(put_text(put_text(values[1] + verrev, "."), values[0]) - values[1]);
  add(&k, "FULLVER", values[1], full);
  add(&k, "VERREV", values[2], verrev);
  add(&k, "FULLVERREV", values[1], full);
  add(&k, "VERREVBUILD", values[1], full);
  end = put_number(put_text(put_number(put_text(put_number(values[3], day, 2), "."), month, 2), "."), year, 4);
  add(&k, "DATE", values[3], (size_t)(end - values[3]));
  add(&k, "DAY", values[4], (size_t)(put_number(values[4], day, 1) - values[4]));
  add(&k, "MONTH", values[5], (size_t)(put_number(values[5], month, 1) - values[5]));
  add(&k, "YEAR", values[6], (size_t)(put_number(values[6], year, 1) - values[6]));

  const int proto = open_regular(AT_FDCWD, proto_path, O_RDONLY, &proto_st);
  if (proto < 0) fail(proto_path);
  const int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) fail(".");
  const int old = open_regular(dir, target_path, O_RDONLY | O_NOFOLLOW, &target_st);
  if (old < 0 && errno != ENOENT) fail(target_path);
  if (old >= 0) {
    if (same_file(&target_st, &rev_st)) refuse("the target is the revision file");
    if ((size_t)target_st.st_size < sizeof old_target.bytes) {
      const ssize_t got = read(old, old_target.bytes, (size_t)target_st.st_size);
      if (got < 0) fail(target_path);
      old_target.size = (size_t)got;
    }
    const size_t start = old_target.size < guard_bytes ? old_target.size : guard_bytes;
    if (!same_file(&target_st, &proto_st) && holds_placeholder(old_target.bytes, start, &k)) {
      refuse("the target looks like a prototype");
    }
  }

  /* The revision file with BUILD raised, every other byte as it was. */
  memcpy(new_rev.bytes, rev_text.bytes, build_at);
  memcpy(new_rev.bytes + build_at, values[0], raised);
  const size_t after = build_at + old_build->value_size;
  memcpy(new_rev.bytes + build_at + raised, rev_text.bytes + after, rev_text.size - after);
  new_rev.size = rev_text.size - old_build->value_size + raised;
  if ((rev_st.st_mode & 0222) == 0) refuse("the revision file has no write bit");
  struct new_files made = {.directory_acl = -1};
  write_back(dir, rev_path, rev, &rev_st, &new_rev, &made);

  char summary[128];
  char* at = put_text(put_text(put_text(summary, "Date="), values[3]), " Time=");
  at = put_number(put_text(put_number(put_text(put_number(at, when.tm_hour, 2), ":"), when.tm_min, 2), ":"),
                  when.tm_sec, 2);
  at = put_text(put_text(put_text(put_text(put_text(at, " Version="), values[2]), ".\33[0;1m"), values[0]),
                "\33[0m Old=");
  at = put_text(put_number(put_text(put_text(at, values[2]), "."), build, 1), "\n");
  *at = '\0';
  print(summary);

  read_whole(proto, &proto_text, proto_path);
  expand(&proto_text, &k, &new_target);
  replace_target(dir, target_path, old, &target_st, &old_target, &new_target, &made);
  return 0;
}
