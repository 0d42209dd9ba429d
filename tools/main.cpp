// The drvfb command. (stub)
#include <cstdio>

int main(int argc, char** argv) {
    std::puts("drvfb: not built yet");
    return 0;
}
