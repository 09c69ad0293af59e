// The program's entry point: the arguments as the system gives them.
#include "loader/HostOs.h"

int main(int argc, char** argv) {
    return host::HostMain(std::vector<std::string>(argv, argv + argc));
}
