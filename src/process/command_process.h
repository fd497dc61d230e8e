// A console tool whose output is read line by line while it runs: a thread
// of the process's own reads it, 127 bytes at most at a time, and calls
// OnLine for each line and OnFinished once the tool has ended. Arguments
// travel as a vector; no shell ever sees them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "process/line_splitter.h"

namespace tav {

class CommandProcess {
public:
    CommandProcess() = default;
    virtual ~CommandProcess();
    CommandProcess(const CommandProcess&) = delete;
    CommandProcess& operator=(const CommandProcess&) = delete;

    // False when a run is still going (nothing changes) or the tool cannot
    // be started.
    bool Start(const std::vector<std::string>& argv);
    // Waits for the tool's end and its last line; false when nothing runs.
    bool WaitForExit();
    // Ends a running tool at once; false when none runs.
    bool Terminate();
    bool IsRunning() const { return running_.load(); }
    // False while the tool runs (or never ran); else its exit code (-1 when
    // it did not exit normally).
    bool ExitCode(int* code) const;
    long WriteInput(const void* data, std::size_t length);
    void AddLineDelimiter(char c);
    void RemoveLineDelimiter(char c);
    // No OnLine or OnFinished while set.
    void SuppressEvents(bool suppress) { suppress_.store(suppress); }

protected:
    // Called on the reader thread.
    virtual void OnLine(const std::string& line) { (void)line; }
    virtual void OnFinished() {}

private:
    void ReadOutput(std::stop_token stop);
    void CleanUp();

    mutable std::mutex lock_;
    std::unique_ptr<platform::ChildProcess> child_;
    LineSplitter splitter_;
    std::jthread reader_;
    std::atomic<bool> running_{false};
    std::atomic<bool> suppress_{false};
    bool ran_ = false;
    int exitCode_ = -1;
};

// A tool whose lines go to a callback (the media builder's progress).
class LineReportingProcess : public CommandProcess {
public:
    explicit LineReportingProcess(std::function<void(const std::string&)> report) : report_(std::move(report)) {}
    ~LineReportingProcess() override;

protected:
    void OnLine(const std::string& line) override {
        if (report_) report_(line);
    }

private:
    std::function<void(const std::string&)> report_;
};

struct ElevatedRun {
    bool started = false;
    int exitCode = -1;
    std::string output;
    std::string problem;  // why it did not run, in words
};

// Runs a tool that needs the administrator's rights (here: root, which the
// program has or has not for all its work) and waits for it. Nothing is
// started without root; the outcome and the exit code are logged.
ElevatedRun RunElevated(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace tav
