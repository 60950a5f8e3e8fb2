#include "app/DevCommands.h"

#include <exception>
#include <memory>

#include "dev/LiveReload.h"
#include "dev/NewGame.h"
#include "dev/ProjectBuild.h"

namespace qor::app {

int RunDev(const DevOptions& options, std::ostream& err) {
    RunOptions run = options.run;
    std::unique_ptr<dev::LiveReload> reload;
    try {
        const dev::BuiltProject built = dev::BuildProject(options.sourceDir, err);
        run.host = {built.appDir, options.dataDir.value_or(built.dataDir)};
        if (options.watch) reload = std::make_unique<dev::LiveReload>(options.sourceDir, options.hotswap);
    } catch (const std::exception& e) {
        err << "qorhost: " << e.what() << '\n';
        return kRunHostFailed;
    }
    if (reload) {
        // While the folder is watched, a script error leaves the game behind its overlay until
        // the next save reloads it, instead of ending the session.
        run.keepGoing = true;
        run.betweenFrames = [outer = options.run.betweenFrames, live = reload.get()] {
            live->betweenFrames();
            if (outer) outer();
        };
    }
    return RunGame(run, err);
}

int NewGame(const std::string& folder, std::ostream& out, std::ostream& err) {
    try {
        dev::WriteNewGame(folder, out);
        return 0;
    } catch (const std::exception& e) {
        err << "qorhost: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace qor::app
