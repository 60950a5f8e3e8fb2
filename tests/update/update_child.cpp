// The update in a process of its own, for the tests that stop it dead or starve it: runs one
// whole update of a data folder and can kill itself (SIGKILL) at the N-th file-system step or
// once B bytes are written, run under a file-size limit, or as an unprivileged user.
//
//   update_child SERVER DATA_DIR [--kill-step N] [--kill-bytes B] [--fsize-limit BYTES]
//                [--as-nobody] [--public-key HEX]
// Prints "steps N" (the steps it went through), "written B" (the bytes it wrote: fetched, and
// made by deltas) and "state S" on stdout; the error on stderr.
// Exit status: 0 switched or up to date, 1 failed, 2 a wrong command line.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/engine/core/Log.h"
#include "update/PatchUpdater.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    qor::PatchUpdaterOptions o;
    o.server = argv[1];
    o.dataDir = argv[2];
    o.app.bigVersion = 1;
    o.app.assetVersion = 1;
    o.maxAttempts = 3;
    o.backoffBase = std::chrono::milliseconds(1);
    o.backoffCap = std::chrono::milliseconds(20);
    long long killStep = 0, killBytes = 0;
    bool nobody = false;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v && a != "--as-nobody") return 2;
        if (a == "--kill-step") killStep = std::atoll(argv[++i]);
        else if (a == "--kill-bytes") killBytes = std::atoll(argv[++i]);
        else if (a == "--public-key") o.publicKey = argv[++i];
        else if (a == "--fsize-limit") {
            const rlim_t limit = static_cast<rlim_t>(std::atoll(argv[++i]));
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
            const rlimit rl{limit, limit};
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 2;
        } else if (a == "--as-nobody") nobody = true;
        else return 2;
    }
    if (nobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 2;
    qor::engine::Log::SetTerminalOutput(false);
    std::atomic<long long> steps{0};  // the flusher's steps come from a thread of its own
    o.onStep = [&](std::string_view) {
        if (++steps == killStep) raise(SIGKILL);
    };
    std::atomic<unsigned long long> most{0};
    o.onWrite = [&](std::uint64_t written) {
        if (killBytes > 0 && static_cast<long long>(written) >= killBytes) raise(SIGKILL);
        for (unsigned long long m = most.load(); m < written && !most.compare_exchange_weak(m, written);) {
        }
    };
    qor::PatchUpdater::Recover(o.dataDir, qor::PatchUpdater::StartKind::Inspect);
    qor::PatchUpdater up(o);
    const auto state = up.Run();
    std::printf("steps %lld\nwritten %llu\nstate %s\n", steps.load(), most.load(), up.StateName().c_str());
    if (state == qor::PatchUpdater::State::Failed) std::fprintf(stderr, "%s\n", up.error().c_str());
    return state == qor::PatchUpdater::State::Switched || state == qor::PatchUpdater::State::UpToDate ? 0 : 1;
}
