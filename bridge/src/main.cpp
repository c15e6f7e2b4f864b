#include "adb_setup_mode.hpp"
#include "app.hpp"

#include "common/self_path.hpp"

#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
    const auto root = calvorinth::executable_path().parent_path();
    if (argc == 2 && std::strcmp(argv[1], "--setup-adb") == 0) {
        return calvorinth::bridge::run_adb_setup(root, std::cin, std::cout);
    }
    return calvorinth::bridge::run_bridge(root);
}
