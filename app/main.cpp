#include <cstdio>

int main()
{
    std::puts("qingjian: the main window is not built yet.");
    return 0;
}
