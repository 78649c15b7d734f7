/* Stands in for a new build: appends its arguments and its open descriptors to the file named
   by RESTART_RECORD, one per line ("arg:<text>", "fd:<number>"). Plain C without sanitizers, so
   that no descriptor of its own shows. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  const char* record = getenv("RESTART_RECORD");
  if (record == NULL) return 2;
  FILE* out = fopen(record, "a");
  if (out == NULL) return 3;
  for (int i = 1; i < argc; ++i) fprintf(out, "arg:%s\n", argv[i]);
  DIR* dir = opendir("/proc/self/fd");
  if (dir == NULL) return 4;
  const int own_dir = dirfd(dir), own_out = fileno(out);
  for (struct dirent* e = readdir(dir); e != NULL; e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = atoi(e->d_name);
    if (fd != own_dir && fd != own_out) fprintf(out, "fd:%d\n", fd);
  }
  closedir(dir);
  return fclose(out) == 0 ? 0 : 5;
}
