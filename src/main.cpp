// Until the window lands, the entry says what it would open.
#include <cstdio>

int main() {
    std::puts("Database Client: would open the sample workspace (window not built yet)");
    return 0;
}
