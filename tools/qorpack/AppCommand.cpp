// qorpack app: builds an application package, and the folder of packs that are downloaded
// later, from a package source folder (the build and its formats: dev/AppBuild.h).
#include "dev/AppBuild.h"
#include "qorpack/qorpack_private.h"

namespace qor::qorpack {

int App(const AppArgs& args, std::ostream& out, std::ostream& err) {
    return Guarded(err, [&] {
        dev::AppBuildArgs build{args.src, args.out, args.remote, args.add};
        build.updateKey = args.updateKey;
        dev::BuildAppPackage(build, out);
        return kOk;
    });
}

}  // namespace qor::qorpack
