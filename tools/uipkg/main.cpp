// uipkg: the UI package tool's program; every command lives in the qor_uipkg library.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "uipkg/Commands.h"

int main(int argc, char** argv) {
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        return qor::uipkg::Run(args, std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "uipkg: " << e.what() << '\n';
        return qor::uipkg::kFailed;
    }
}
