// qorpack: the pack tool's program; every command lives in the qor_qorpack library.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "qorpack/Commands.h"

int main(int argc, char** argv) {
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        return qor::qorpack::Run(args, std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "qorpack: " << e.what() << '\n';
        return qor::qorpack::kFailed;
    }
}
