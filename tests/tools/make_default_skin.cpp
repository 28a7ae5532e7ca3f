// kv_make_default_skin FOLDER: writes the default skin's files into FOLDER (normally
// resources/skins/default). The skin tests check that the committed files are what this draws.

#include "panels/skin_default.h"
#include "platform/framework/program_start.h"

#include <cstdio>

int main(int argc, char** argv) {
    kv::platform::ignore_file_size_signal();
    if (argc != 2) {
        std::fprintf(stderr, "usage: kv_make_default_skin FOLDER\n");
        return 1;
    }
    if (!kv::write_default_skin(argv[1])) {
        std::fprintf(stderr, "kv_make_default_skin: cannot write into %s\n", argv[1]);
        return 2;
    }
    return 0;
}
