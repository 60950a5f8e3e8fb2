// The toolkit's test fixture: the shared engine fixture (fixed-step clock) with a way to start
// the engine again with another screen size, and the toolkit of the current engine.
#pragma once

#include <memory>

#include "platform/engine/scene/Engine.h"
#include "platform/uikit/Toolkit.h"
#include "support/TestSupport.h"

namespace qor::test {

class UikitTest : public EngineTest {
protected:
    // Ends the engine (and with it its toolkit) and starts a new one over the same folders.
    void RestartEngine(int screenWidth = 1080, int screenHeight = 1920) {
        engine_.reset();
        engine_ = std::make_unique<engine::Engine>(
            engine::EngineConfig{.streamingAssetsPath = app(),
                                 .persistentDataPath = data(),
                                 .fixedDeltaTime = kTestFrameSeconds,
                                 .screenWidth = screenWidth,
                                 .screenHeight = screenHeight});
    }
    uikit::Toolkit& tk() { return uikit::Toolkit::Get(); }
    // Log lines at error or exception level, which no case here expects unless it says so.
    std::size_t failureLines() const {
        return log_.texts(engine::LogLevel::Error).size() +
               log_.texts(engine::LogLevel::Exception).size();
    }
};

}  // namespace qor::test
