// An operation's steps as its observer sees them: a step that does not apply
// to the run (another kind of image, another kind of copy) is neither
// announced nor reported, so a face that follows the "transfer" step is not
// told that a transfer ended when only the one of another kind was passed by.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ops/operation.h"

namespace {

using tav::ops::Outcome;

struct Recorder : tav::ops::Observer {
    std::vector<std::string> seen;
    void StepStarted(const std::string& step, const std::string& what) override { seen.push_back("start " + step + ":" + what); }
    void StepEnded(const tav::ops::StepReport& r) override { seen.push_back("end " + r.step); }
};

TEST(OperationSteps, AStepThatDoesNotApplyIsNeitherAnnouncedNorReported) {
    for (const bool rawImage : {false, true}) {
        SCOPED_TRACE(rawImage ? "raw image" : "NTFS image");
        tav::ops::Operation op("restore");
        std::vector<std::string> ran;
        const auto step = [&ran](const char* name) {
            return tav::ops::Step{name, [name] { return std::string("about ") + name; },
                                  [&ran, name](tav::ops::Operation&, tav::ops::Observer&) {
                                      ran.push_back(name);
                                      return tav::ops::Done(name);
                                  }};
        };
        op.Add(step("image"));
        op.Add(step("transfer"));  // the raw one
        op.SkipWhen(1, [rawImage] { return !rawImage; });
        const std::size_t ntfs = op.StepCount();
        op.Add(step("format"));
        op.Add(step("transfer"));
        op.SkipWhen(ntfs, [rawImage] { return rawImage; });
        op.SkipWhen(ntfs + 1, [] { return false; });  // a second condition on a skipped step keeps it skipped

        Recorder observer;
        const tav::ops::OperationResult result = op.Run(observer);
        EXPECT_EQ(result.outcome, Outcome::kDone);
        ASSERT_EQ(result.steps.size(), 4u);
        if (rawImage) {
            EXPECT_EQ(ran, (std::vector<std::string>{"image", "transfer"}));
            EXPECT_EQ(observer.seen, (std::vector<std::string>{"start image:about image", "end image",
                                                               "start transfer:about transfer", "end transfer"}));
            EXPECT_EQ(result.steps[2].outcome, Outcome::kSkipped);
            EXPECT_EQ(result.steps[3].outcome, Outcome::kSkipped);
        } else {
            EXPECT_EQ(ran, (std::vector<std::string>{"image", "format", "transfer"}));
            EXPECT_EQ(observer.seen,
                      (std::vector<std::string>{"start image:about image", "end image", "start format:about format",
                                                "end format", "start transfer:about transfer", "end transfer"}));
            EXPECT_EQ(result.steps[1].outcome, Outcome::kSkipped);
            EXPECT_EQ(result.steps[1].step, "transfer");
        }
    }
}

}  // namespace
