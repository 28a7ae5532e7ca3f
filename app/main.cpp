#include "shell/headless_player.h"

int main(int argc, char** argv) {
    return kv::headless_main(argc, argv);
}
