#include <cstdio>

int main() {
    std::puts("Korvantis");
    return 0;
}
