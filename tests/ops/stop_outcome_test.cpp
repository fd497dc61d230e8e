// A run has one outcome, wherever a stop arrives: either it finished (the
// destination holds the whole copy and was checked) or it stopped (the
// destination was formatted again, a backup left no file). The stop is
// delivered at exact points through the fault-injection seam and the
// observer, never after a delay; what is left is read back with ntfs-3g.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>

#include "engine/image_digest.h"
#include "engine/transfer_engine.h"
#include "ops/backup_operation.h"
#include "ops/common_steps.h"
#include "ops/copy_operation.h"
#include "ops/restore_operation.h"
#include "platform/fault_injection.h"
#include "support/cli.h"
#include "support/system.h"

namespace {

namespace fs = std::filesystem;
using tav::ops::Outcome;

// --- Where a stop ends a run, as a rule -------------------------------------

TEST(StopDecides, AStopTakesEveryStepButAFinishedLastOne) {
    struct Case {
        Outcome step;
        bool last;
        bool stopAsked;
        Outcome becomes;
    } cases[] = {
        {Outcome::kDone, false, false, Outcome::kDone},
        {Outcome::kDone, false, true, Outcome::kStopped},   // a transfer that finished as the stop came
        {Outcome::kDone, true, true, Outcome::kDone},       // the last step did its work: the run finished
        {Outcome::kFailed, false, true, Outcome::kStopped}, // a tool ended by the stop
        {Outcome::kFailed, true, true, Outcome::kStopped},
        {Outcome::kFailed, true, false, Outcome::kFailed},
        {Outcome::kRefused, false, true, Outcome::kRefused},
        {Outcome::kSkipped, false, true, Outcome::kSkipped},
        {Outcome::kStopped, true, true, Outcome::kStopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "step " << int(c.step) << " last " << c.last << " stop " << c.stopAsked);
        const tav::ops::StepReport r =
            tav::ops::StopDecides({"transfer", c.step, "what happened", 7}, c.last, c.stopAsked);
        EXPECT_EQ(r.outcome, c.becomes);
        EXPECT_EQ(r.step, "transfer");
        if (c.becomes == c.step) {
            EXPECT_EQ(r.text, "what happened");
        }
    }
}

// LeftToFormatAgain, as this table pins it down: a stopped run that wrote is formatted again
// whatever its last step. A failed run that wrote is formatted again only when it failed in
// "transfer" or "format", not in "check" or "boot set". A run that never wrote is never formatted
// again.
TEST(StopDecides, AStoppedRunThatWroteIsFormattedAgainWhateverItsLastStep) {
    // Builds a result whose single step carries the run's own outcome, so only the step name and
    // the written flag vary between cases.
    auto result = [](Outcome outcome, const char* step, bool written) {
        tav::ops::OperationResult r;
        r.outcome = outcome;
        r.destinationWritten = written;
        r.steps.push_back({step, outcome, "", 0});
        return r;
    };
    struct Case {
        Outcome outcome;
        const char* step;
        bool written;
        bool formatAgain;
    } cases[] = {
        {Outcome::kStopped, "transfer", true, true}, {Outcome::kStopped, "check", true, true},
        {Outcome::kStopped, "boot set", true, true}, {Outcome::kStopped, "inspect", false, false},
        {Outcome::kFailed, "transfer", true, true},  {Outcome::kFailed, "format", true, true},
        {Outcome::kFailed, "check", true, false},    {Outcome::kFailed, "boot set", true, false},
        {Outcome::kRefused, "destination", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.step) + (c.outcome == Outcome::kStopped ? " stopped" : " failed"));
        EXPECT_EQ(tav::ops::LeftToFormatAgain(result(c.outcome, c.step, c.written)), c.formatAgain);
    }
    // A run whose steps ended done is left alone even though it wrote the destination.
    tav::ops::OperationResult done;
    done.destinationWritten = true;
    done.steps.push_back({"check", Outcome::kDone, "", 0});
    EXPECT_FALSE(tav::ops::LeftToFormatAgain(done));
}

// --- Real runs --------------------------------------------------------------

// Counts the reads and writes a running transfer makes, and raises the
// observer's stop at the n-th of them.
class TransferIo : public tav::platform::IoFaults {
public:
    // Holds a reference to the stop flag, so the flag must outlive this object; the test declares
    // the Person before its TransferIo for that reason.
    explicit TransferIo(std::atomic<bool>& stop) : stop_(stop) {}
    // Since Count pre-increments from 0, the first counted call is 1, and 0 never matches.
    int stopAtRead = 0;   // 1-based; 0: never
    int stopAtWrite = 0;
    std::atomic<int> reads{0}, writes{0};
    std::atomic<bool> delivered{false};

    // Always returns false; the hook only counts calls and may raise the stop.
    bool FailRead(tav::platform::Handle, std::uint64_t, std::uint32_t, std::uint32_t*, std::uint32_t*) override {
        if (InTransfer()) Count(reads, stopAtRead);
        return false;
    }
    bool FailWrite(tav::platform::Handle, std::uint64_t, std::uint32_t, std::uint32_t*, std::uint32_t*) override {
        if (InTransfer()) Count(writes, stopAtWrite);
        return false;
    }

private:
    // Only I/O made while the current run reports Running is counted. This keeps the totals from
    // Counts() comparable with the positions chosen for a stopped run.
    static bool InTransfer() {
        const auto run = tav::CurrentRun();
        return run && run->Running();
    }
    // The atomic pre-increment gives every concurrent call its own number, so exactly one call can
    // equal `at` and raise the stop. `delivered` lets the test confirm that the chosen position
    // was reached.
    void Count(std::atomic<int>& n, int at) {
        if (++n == at) {
            stop_.store(true);
            delivered.store(true);
        }
    }
    std::atomic<bool>& stop_;
};

// Asks for the stop as a person would, at the start or the end of a step.
class Person : public tav::ops::Observer {
public:
    // Set either by the step hooks below or by TransferIo through its reference, and read back by
    // the operation through StopWanted().
    std::atomic<bool> stop{false};
    std::string stopWhenStarted, stopWhenEnded;
    void StepStarted(const std::string& step, const std::string&) override {
        if (step == stopWhenStarted) stop.store(true);
    }
    void StepEnded(const tav::ops::StepReport& r) override {
        if (r.step == stopWhenEnded) stop.store(true);
    }
    bool StopWanted() override { return stop.load(); }
};

enum class Kind { kCopy, kRestore, kBackup };
enum class Moment { kNever, kMidWrite, kLastWrite, kLastRead, kTransferEnded, kLastStepStarted };

const char* Name(Kind k) { return k == Kind::kCopy ? "copy" : k == Kind::kRestore ? "restore" : "backup"; }
const char* Name(Moment m) {
    switch (m) {
        case Moment::kNever: return "never";
        case Moment::kMidWrite: return "a write in the middle";
        case Moment::kLastWrite: return "the transfer's last write";
        case Moment::kLastRead: return "the transfer's last read";
        case Moment::kTransferEnded: return "the transfer step's end";
        case Moment::kLastStepStarted: return "the start of the last step";
    }
    return "?";
}

class StopOutcomeTest : public ::testing::Test {
protected:
    // Without root this returns early and dir_ stays null; SetUp then skips before it would
    // dereference it. The source volume holds 40 small notes and five random files of 1.1 MB to
    // 5.5 MB, enough that the transfer makes many reads and writes.
    static void SetUpTestSuite() {
        if (!tavtest::IsRoot()) return;
        dir_ = new tavtest::TempDir;
        source_ = tavtest::Blank(*dir_ / "source.img", "48M");
        ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", "--cluster-size", "4096", source_}), 0);
        {
            tavtest::NtfsMount m(source_, *dir_ / "fill");
            ASSERT_TRUE(m.ok());
            // "fill" becomes $0 of the script and the mount path becomes $1.
            ASSERT_EQ(tavtest::Run({"bash", "-c",
                                    "cd \"$1\" && mkdir -p notes media && "
                                    "for i in $(seq 1 40); do echo \"note $i\" > notes/n$i.txt; done && "
                                    "for i in 1 2 3 4 5; do head -c $((i * 1100000)) /dev/urandom > media/m$i.bin; done",
                                    "fill", m.path()}),
                      0);
        }
        // The reference tree that a finished copy or restore must reproduce exactly.
        sourceTree_ = new std::string(TreeOf(source_, *dir_ / "look"));
        ASSERT_NE(sourceTree_->find("media/m5.bin"), std::string::npos) << *sourceTree_;
        image_ = *dir_ / "source.tvb";
        std::string out;
        // The image that every restore case restores from, made once through the command line.
        ASSERT_EQ(tavtest::Tavolin({"backup", source_, image_}, &out), 0) << out;
    }
    static void TearDownTestSuite() {
        delete sourceTree_;
        delete dir_;
        sourceTree_ = nullptr;
        dir_ = nullptr;
    }
    // Each test starts from a new blank 48M destination at the same path.
    void SetUp() override {
        if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for ntfs-3g mounts";
        ASSERT_NE(dir_, nullptr);
        destination_ = tavtest::Blank(*dir_ / "dest.img", "48M");
    }

    // Every file under the volume with its checksum ("" when it holds none).
    static std::string TreeOf(const std::string& volume, const std::string& mountPoint) {
        // A failed mount returns text that is neither empty nor equal to the source tree, so both
        // outcome checks fail visibly.
        tavtest::NtfsMount m(volume, mountPoint, true);
        if (!m.ok()) return "cannot mount " + volume;
        std::string out;
        // The null-separated sort gives a stable order. `xargs -r` runs nothing on an empty
        // volume, so a formatted-again destination yields "", which the stopped case compares
        // against. "t" fills $0.
        tavtest::Run({"bash", "-c", "cd \"$1\" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum", "t", m.path()},
                     &out);
        return out;
    }

    // Copy and restore write destination_ with the boot fix off. Backup writes only `backupTo`,
    // and `formatAgain` does not apply to it.
    std::unique_ptr<tav::ops::Operation> Make(Kind kind, const std::string& backupTo, bool formatAgain = true) const {
        switch (kind) {
            case Kind::kCopy: {
                tav::ops::CopyRequest r;
                r.source = source_;
                r.destination = destination_;
                r.bootFix = false;
                r.formatAgainOnFailure = formatAgain;
                return tav::ops::MakeCopy(r);
            }
            case Kind::kRestore: {
                tav::ops::RestoreRequest r;
                r.image = image_;
                r.destination = destination_;
                r.bootFix = false;
                r.formatAgainOnFailure = formatAgain;
                return tav::ops::MakeRestore(r);
            }
            case Kind::kBackup: return tav::ops::MakeBackup({source_, backupTo, false, false});
        }
        return nullptr;
    }

    // How many reads and writes the transfer of `kind` makes, counted once
    // on a run that nobody stops.
    static std::pair<int, int> Counts(Kind kind, const StopOutcomeTest& test) {
        // Memoised per kind for the whole process, so each kind's unstopped run happens once, on
        // its first case.
        static std::map<Kind, std::pair<int, int>> counted;
        if (auto it = counted.find(kind); it != counted.end()) return it->second;
        Person nobody;
        TransferIo io(nobody.stop);
        tav::platform::SetIoFaults(&io);
        // The counting backup's image and checksum file are removed, so they cannot be mistaken
        // for a case's output.
        const tav::ops::OperationResult r = test.Make(kind, *dir_ / "counted.tvb")->Run(nobody);
        tav::platform::SetIoFaults(nullptr);
        EXPECT_TRUE(r.Succeeded()) << r.text;
        fs::remove(*dir_ / "counted.tvb");
        fs::remove(tav::ChecksumPathFor(*dir_ / "counted.tvb"));
        return counted[kind] = {io.reads.load(), io.writes.load()};
    }

    // Built in SetUpTestSuite and freed in TearDownTestSuite; shared by every test in the suite.
    static tavtest::TempDir* dir_;
    static std::string source_, image_;
    static std::string* sourceTree_;
    std::string destination_;
};

tavtest::TempDir* StopOutcomeTest::dir_ = nullptr;
std::string StopOutcomeTest::source_, StopOutcomeTest::image_;
std::string* StopOutcomeTest::sourceTree_ = nullptr;

TEST_F(StopOutcomeTest, AStopAnywhereGivesOneOutcome) {
    struct Case {
        Kind kind;
        Moment moment;
        bool finished;
        bool formatAgain = true;  // as the window asks; the command line does not
    } cases[] = {
        {Kind::kCopy, Moment::kNever, true},
        {Kind::kCopy, Moment::kMidWrite, false},
        {Kind::kCopy, Moment::kLastWrite, false},
        {Kind::kCopy, Moment::kLastRead, false},
        {Kind::kCopy, Moment::kTransferEnded, false},
        {Kind::kCopy, Moment::kLastStepStarted, true},  // the disk check runs to its end
        {Kind::kRestore, Moment::kLastWrite, false},
        {Kind::kRestore, Moment::kTransferEnded, false},
        {Kind::kRestore, Moment::kLastStepStarted, true},
        {Kind::kCopy, Moment::kLastWrite, false, false},  // marked for a check instead
        {Kind::kRestore, Moment::kTransferEnded, false, false},
        {Kind::kBackup, Moment::kLastWrite, false},
        {Kind::kBackup, Moment::kLastStepStarted, true},  // the image is put in its place
    };
    // Numbers each case so that every backup gets its own file name.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Name(c.kind)) + ", stopped at " + Name(c.moment));
        const auto [reads, writes] = Counts(c.kind, *this);
        // More than four writes keeps the middle write apart from the last; with 10 writes,
        // kMidWrite stops at the 5th and kLastWrite at the 10th.
        ASSERT_GT(writes, 4);
        const std::string backupTo = *dir_ / ("case" + std::to_string(++n) + ".tvb");
        auto op = Make(c.kind, backupTo, c.formatAgain);
        Person person;
        TransferIo io(person.stop);
        switch (c.moment) {
            case Moment::kMidWrite: io.stopAtWrite = writes / 2; break;
            case Moment::kLastWrite: io.stopAtWrite = writes; break;
            case Moment::kLastRead: io.stopAtRead = reads; break;
            case Moment::kTransferEnded: person.stopWhenEnded = "transfer"; break;
            // The last step is "place" for a backup and "check" for a copy or restore.
            case Moment::kLastStepStarted: person.stopWhenStarted = c.kind == Kind::kBackup ? "place" : "check"; break;
            case Moment::kNever: break;
        }
        // The hook is installed only around Run, so TreeOf and the following Counts calls are not
        // counted.
        tav::platform::SetIoFaults(&io);
        const tav::ops::OperationResult result = op->Run(person);
        tav::platform::SetIoFaults(nullptr);
        // If the stopped run made fewer reads or writes than the counted one, the chosen position
        // was never reached, and this catches it.
        if (io.stopAtRead || io.stopAtWrite) {
            EXPECT_TRUE(io.delivered.load()) << "the stop was never raised";
        }
        EXPECT_EQ(person.stop.load(), c.moment != Moment::kNever);

        ASSERT_FALSE(result.steps.empty());
        // Either outcome must also be the outcome of the final step, so the report never ends on a
        // step that disagrees with the run.
        EXPECT_EQ(result.outcome, c.finished ? Outcome::kDone : Outcome::kStopped) << result.text;
        EXPECT_EQ(result.steps.back().outcome, result.outcome);
        int checked = 0;
        // Counts the check steps that completed; a finished run must have exactly one, a stopped
        // one none.
        for (const auto& s : result.steps) checked += s.step == "check" && s.outcome == Outcome::kDone;
        // A backup never writes destination_. Here it is judged by its image and checksum existing
        // exactly when it finished, and by no ".partial" file left in the folder.
        if (c.kind == Kind::kBackup) {
            EXPECT_EQ(fs::exists(backupTo), c.finished);
            EXPECT_EQ(fs::exists(tav::ChecksumPathFor(backupTo)), c.finished);
            for (const auto& e : fs::directory_iterator(dir_->path()))
                EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos) << e.path();
            continue;
        }
        const std::string tree = TreeOf(destination_, *dir_ / "dest");
        if (c.finished) {
            EXPECT_TRUE(tree == *sourceTree_) << "a finished run holds the whole copy, not:\n" << tree.substr(0, 300);
            EXPECT_EQ(checked, 1) << "a finished run is checked";
        } else if (c.formatAgain) {
            EXPECT_TRUE(tree.empty()) << "a stopped run leaves the destination formatted again, not:\n"
                                      << tree.substr(0, 300);
            EXPECT_EQ(checked, 0);
        } else {
            // Left as it is, but no tool takes it for a finished copy.
            std::string info;
            // With formatting again turned off, the volume must be flagged so that tools refuse to
            // treat it as a complete copy.
            tavtest::RunMerged({"ntfsinfo", "-m", destination_}, &info);
            EXPECT_NE(info.find("scheduled for check"), std::string::npos) << info;
            EXPECT_EQ(checked, 0);
        }
    }
}

}  // namespace
