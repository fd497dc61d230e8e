#include "engine/engine_error.h"

namespace tav {

void EngineErrorText(std::int32_t code, std::string& text) {
    if (code == kEngineNoError) text = "Not found Error!";
    else if ((code >= 1 && code <= 23) || (code >= kEngineSourceFailed && code <= kEngineDestinationInvalid &&
                                           code != kEngineWriteFailed))
        text = "Running Error!";
    else if (code == kEngineBackupNoSpace || code == kEngineDestTooSmall) text = "The disk space is not enough.";
    else if (code == kEngineStopped) text = " The operation is stopped.";
    else if (code == kEngineFinished) text = "The copy is completed.";
}

}  // namespace tav
