// qorserve: serves a folder on 127.0.0.1 until the process is ended.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "qorserve/StaticServer.h"

// Parses the arguments, binds the port, then blocks in Run on the main thread; an exception on the
// way becomes one line on stderr and the exit status kFailed.
int main(int argc, char** argv) {
    using namespace qor::qorserve;
    try {
        int exitCode = kOk;
        const auto options =
            ParseArgs(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr, exitCode);
        if (!options) return exitCode;
        StaticServer server(options->root, std::clog);
        server.Bind(options->port);
        // Printed after Bind because Url needs the bound port, which with --port 0 is known only
        // then.
        std::cout << "Serving " << options->root << " at " << server.Url() << std::endl;
        server.Run();
        return kOk;
    } catch (const std::exception& e) {
        std::cerr << "qorserve: " << e.what() << '\n';
        return kFailed;
    }
}
