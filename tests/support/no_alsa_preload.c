/* Preloaded into the player by the fault tests: a machine without ALSA's
   library. Every attempt to load libasound fails; other libraries load as
   usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>

void* dlopen(const char* file, int mode) {
  static void* (*next_dlopen)(const char*, int) = NULL;
  if (file != NULL && strstr(file, "libasound") != NULL) return NULL;
  if (next_dlopen == NULL) *(void**)&next_dlopen = dlsym(RTLD_NEXT, "dlopen");
  return next_dlopen != NULL ? next_dlopen(file, mode) : NULL;
}
