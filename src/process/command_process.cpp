/*
 * Runs a console tool as a ChildProcess and reads its output on a jthread of its own, which cuts
 * it into lines, calls OnLine for each and, once the output has ended and the child is reaped,
 * stores the exit code and calls OnFinished. Start, Terminate, ExitCode and WriteInput share
 * child_, running_ and exitCode_ under lock_. The reader clears running_ only after Wait returns,
 * so ExitCode gives a code only once the reader is done with the child.
 */
#include "process/command_process.h"

#include "log/logger.h"
#include "platform/console.h"

namespace tav {

// Events are suppressed first, so the reader, still going while the child is killed, calls no
// OnLine or OnFinished on an object being destroyed; CleanUp then joins it.
CommandProcess::~CommandProcess() {
    suppress_.store(true);
    Terminate();
    CleanUp();
}

void CommandProcess::CleanUp() {
    // When this runs on the reader thread itself (from OnLine or OnFinished), the join is skipped,
    // since a thread cannot join itself.
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) {
        // The stop request makes the reader kill the child at its next empty 100 ms read instead
        // of waiting for the output to end.
        reader_.request_stop();
        reader_.join();
    }
}

bool CommandProcess::Start(const std::vector<std::string>& argv) {
    if (running_.load()) return false;
    CleanUp();  // what a previous run left
    auto child = std::make_unique<platform::ChildProcess>();
    if (!child->Start(argv)) {
        Log().Less("CommandProcess: %s could not be started", argv.empty() ? "" : argv[0].c_str());
        return false;
    }
    {
        std::lock_guard<std::mutex> g(lock_);
        child_ = std::move(child);
        // Bytes of an unfinished last line from an earlier run are dropped, so they cannot begin
        // this run's first line.
        splitter_.Clear();
        ran_ = true;
        exitCode_ = -1;
        running_.store(true);
    }
    // The thread starts only after running_ is set, so a WaitForExit right after Start finds it
    // joinable.
    reader_ = std::jthread([this](std::stop_token stop) { ReadOutput(stop); });
    return true;
}

void CommandProcess::ReadOutput(std::stop_token stop) {
    char buffer[127];
    for (;;) {
        // At most 100 ms per wait, so a stop request is seen at least that often while the tool is
        // silent.
        const long n = child_->Read(buffer, sizeof buffer, 100);
        if (n > 0) {
            splitter_.Feed(buffer, static_cast<std::size_t>(n), [&](const std::string& line) {
                if (!suppress_.load()) OnLine(line);
            });
            continue;
        }
        if (n < 0) break;  // the output has ended
        if (stop.stop_requested()) {
            child_->Kill();
            break;
        }
    }
    // The child is reaped whether it ended by itself or was killed; its code, -1 when it did not
    // exit normally, is what ExitCode reports.
    const int code = child_->Wait();
    {
        std::lock_guard<std::mutex> g(lock_);
        exitCode_ = code;
        running_.store(false);
    }
    if (!suppress_.load()) OnFinished();
}

bool CommandProcess::WaitForExit() {
    // ran_ is false before the first Start, and a reader already joined is no longer joinable, so
    // a second call returns false.
    if (!ran_ || !reader_.joinable()) return false;
    reader_.join();
    return true;
}

bool CommandProcess::Terminate() {
    std::lock_guard<std::mutex> g(lock_);
    // Kill is tried only while the reader has not yet recorded the end.
    return running_.load() && child_ && child_->Kill();
}

bool CommandProcess::ExitCode(int* code) const {
    std::lock_guard<std::mutex> g(lock_);
    if (running_.load() || !ran_) return false;
    *code = exitCode_;
    return true;
}

long CommandProcess::WriteInput(const void* data, std::size_t length) {
    std::lock_guard<std::mutex> g(lock_);
    if (!running_.load() || !child_) return -1;
    return child_->Write(data, length);
}

void CommandProcess::AddLineDelimiter(char c) {
    std::lock_guard<std::mutex> g(lock_);
    splitter_.AddDelimiter(c);
}

void CommandProcess::RemoveLineDelimiter(char c) {
    std::lock_guard<std::mutex> g(lock_);
    splitter_.RemoveDelimiter(c);
}

LineReportingProcess::~LineReportingProcess() {
    // The reader calls OnLine of this class: it ends before this goes.
    SuppressEvents(true);
    Terminate();
    WaitForExit();
}

ElevatedRun RunElevated(const std::string& program, const std::vector<std::string>& arguments) {
    ElevatedRun run;
    std::string line = program;
    // The line joins the arguments with spaces for the log only; it is never run.
    for (const std::string& a : arguments) line += " " + a;
    if (!platform::IsRootUser()) {
        run.problem = program + " needs root, and this program does not run as root";
        // The log gives code 1 when root is missing and code 2 when the tool could not be started.
        Log().Less("run %s fail ,error=0x%x", line.c_str(), 1u);
        return run;
    }
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const platform::ProcessOutcome o = platform::RunProcess(argv);
    run.started = o.started;
    run.exitCode = o.exitCode;
    run.output = o.output;
    if (!o.started) {
        run.problem = program + " could not be started";
        Log().Less("run %s fail ,error=0x%x", line.c_str(), 2u);
    } else {
        Log().Less("run success %s  ,exit code %d", line.c_str(), o.exitCode);
    }
    return run;
}

}  // namespace tav
