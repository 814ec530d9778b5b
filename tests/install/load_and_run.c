/* Loads a shared object and runs the function of it that is named on the
   command line, with the remaining arguments:
       load_and_run LIBRARY.so FUNCTION ARGS...
   The function is an int (*)(int, char **), called with FUNCTION as argv[0]. */
#include <dlfcn.h>
#include <stdio.h>

typedef int (*entry_point)(int, char **);

int main(int argc, char **argv) {
    void *library;
    void *symbol;
    entry_point entry;
    if (argc < 3) {
        fprintf(stderr, "usage: load_and_run LIBRARY FUNCTION ARGS...\n");
        return 2;
    }
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    symbol = dlsym(library, argv[2]);
    if (symbol == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    /* POSIX guarantees that a function pointer survives the round trip
       through void *. */
    *(void **)&entry = symbol;
    return entry(argc - 2, argv + 2);
}
