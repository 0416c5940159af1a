/* Linked into every program under tests/ (see tests/CMakeLists.txt): before
 * anything else runs, the process gets a HOME of its own in a fresh private
 * folder, so a test that saves through the default lookups (the per-user
 * key, settings, certificate store, registry) never reaches the user's real
 * files nor the machine's, and Qt's runtime folder is in it too. The folder goes when the process ends.
 *
 * Programs a test starts inherit their parent's folder (ZEL_TEST_HOME is
 * set), so both see the same files. Plain C: the C test programs link it
 * too. */
#define _XOPEN_SOURCE 700
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char zel_home[4096];
static pid_t zel_home_owner;

static void zel_set(const char* name, const char* below) {
  char value[sizeof zel_home + 64];
  snprintf(value, sizeof value, "%s%s", zel_home, below);
  setenv(name, value, 1);
}

/* Before the C++ static objects of the program (priority 101). */
__attribute__((constructor(101))) static void zel_home_enter(void) {
  if (getenv("ZEL_TEST_HOME")) return;
  const char* tmp = getenv("TMPDIR");
  if (!tmp || !*tmp) tmp = "/tmp";
  snprintf(zel_home, sizeof zel_home, "%s/zelhome-XXXXXX", tmp);
  if (!mkdtemp(zel_home)) {
    fprintf(stderr, "cannot create the test's HOME %s\n", zel_home);
    _exit(125);
  }
  zel_home_owner = getpid();
  setenv("ZEL_TEST_HOME", zel_home, 1);
  zel_set("HOME", "");
  zel_set("XDG_CONFIG_HOME", "/.config");
  zel_set("XDG_DATA_HOME", "/.local/share");
  zel_set("XDG_CACHE_HOME", "/.cache");
  zel_set("XDG_STATE_HOME", "/.local/state");
  /* Qt's runtime folder: without one it warns on stderr and makes
   * /tmp/runtime-<user>. Qt wants it private. */
  zel_set("XDG_RUNTIME_DIR", "/runtime");
  mkdir(getenv("XDG_RUNTIME_DIR"), 0700);
  /* The machine's own files: absent until a test makes them. */
  zel_set("ZEL_MACHINE_KEY_FILE", "/machine/secret.key");
  zel_set("ZEL_MACHINE_CERT_STORE", "/machine/certificados");
  zel_set("ZEL_COM_REGISTRY", "/machine/registry");
  unsetenv("ZEL_KEY_FILE");
  unsetenv("ZEL_CERT_STORE");
}

static int zel_open_up(const char* path, const struct stat* st, int type, struct FTW* ftw) {
  (void)ftw;
  if (type == FTW_D || type == FTW_DNR) chmod(path, (st->st_mode & 07777) | S_IRWXU);
  return 0;
}

static int zel_remove(const char* path, const struct stat* st, int type, struct FTW* ftw) {
  (void)st, (void)type, (void)ftw;
  remove(path);
  return 0;
}

__attribute__((destructor)) static void zel_home_leave(void) {
  /* A forked child that exits leaves its parent's folder alone. */
  if (!zel_home_owner || zel_home_owner != getpid()) return;
  /* A test may leave a folder read-only; its owner can still empty it. */
  nftw(zel_home, zel_open_up, 16, FTW_PHYS);
  nftw(zel_home, zel_remove, 16, FTW_DEPTH | FTW_PHYS);
}
