// A confined tree on folders of this machine: links, FIFOs and loops on
// every part of a path are refused with their path and never followed,
// walks keep to their limits and end when asked to, and a scratch folder is
// private and goes with all it holds (and nothing a link in it leads to).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "platform/confined_tree.h"
#include "support/system.h"

namespace {

namespace fs = std::filesystem;
using tav::platform::ConfinedTree;

// Builds a root holding bootmgr, Boot/BCD and Boot/Fonts/a.ttf, plus a sibling decoy that holds
// files under the same names with other bytes, so a link from any tested path into the decoy leads
// to real files that a followed read or write would reach.
struct Fixture {
    tavtest::TempDir dir;
    std::string root = dir / "root", decoy = dir / "decoy";
    Fixture() {
        fs::create_directories(root + "/Boot/Fonts");
        tavtest::WriteFile(root + "/bootmgr", "manager");
        tavtest::WriteFile(root + "/Boot/BCD", "store");
        tavtest::WriteFile(root + "/Boot/Fonts/a.ttf", "font");
        fs::create_directories(decoy + "/Fonts");
        tavtest::WriteFile(decoy + "/BCD", "decoy store");
        tavtest::WriteFile(decoy + "/bootmgr", "decoy manager");
        tavtest::WriteFile(decoy + "/Fonts/a.ttf", "decoy font");
    }
    // Every file below the decoy with its inode and bytes.
    std::map<std::string, std::string> Decoys() const {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(decoy)) {
            struct stat st {};
            ::lstat(e.path().c_str(), &st);
            // Each entry maps to its inode plus, for regular files, its bytes. Replacing a decoy
            // file (new inode) and rewriting it in place both change the map, while links and
            // folders count by inode alone.
            out[e.path()] = std::to_string(st.st_ino) + (S_ISREG(st.st_mode) ? tavtest::ReadFile(e.path()) : "");
        }
        return out;
    }
};

// Four ways to put a non-regular entry where a real one stood: an absolute link into the decoy, a
// relative link that climbs, a FIFO, and a link to ".." that makes a loop.
enum class Kind { kAbsolute, kRelative, kFifo, kLoop };

struct LinkCase {
    const char* path;  // replaced inside the tree
    Kind kind;
};

// Names a case by its path, with '/' turned to '_', followed by its kind, for example
// "Boot_FontsLoop". The array follows the enum's order, and each path and kind pair in the table
// must stay unique, since gtest needs distinct names.
std::string LinkCaseName(const ::testing::TestParamInfo<LinkCase>& i) {
    static const char* kinds[] = {"Absolute", "Relative", "Fifo", "Loop"};
    std::string n = std::string(i.param.path) + kinds[static_cast<int>(i.param.kind)];
    for (char& ch : n)
        if (ch == '/') ch = '_';
    return n;
}

class ConfinedLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ConfinedLinks, AreRefusedByNameAndNeverFollowed) {
    Fixture f;
    const LinkCase c = GetParam();
    const std::string at = f.root + "/" + c.path;
    const std::string leaf = fs::path(c.path).filename();
    // The real file or folder goes first, so the link or FIFO can take its exact name.
    fs::remove_all(at);
    switch (c.kind) {
        // A file leaf links to the decoy file of the same name (Boot/BCD to decoy/BCD), while the
        // folders Boot and Fonts link to the decoy itself, so following either link would land
        // among real decoy files.
        case Kind::kAbsolute: fs::create_symlink(f.decoy + (leaf == "Boot" || leaf == "Fonts" ? "" : "/" + leaf), at); break;
        case Kind::kRelative: fs::create_symlink("../../../decoy", at); break;
        case Kind::kFifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
        case Kind::kLoop: fs::create_symlink("..", at); break;
    }
    // Taken after planting and before the tree is opened, so the final comparison judges only what
    // the tree did.
    const auto before = f.Decoys();
    std::string error;
    // Opening must still succeed with the bad entry inside: each operation is expected to refuse
    // it on its own, naming the path.
    const auto tree = ConfinedTree::Open(f.root, &error);
    ASSERT_TRUE(tree) << error;

    std::vector<std::string> files;
    // An empty filter takes everything, so the walk must reach the planted entry and fail, and the
    // error must contain c.path itself, such as "Boot/Fonts".
    EXPECT_FALSE(tree->ListFiles({}, &files, &error));
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
    // What lies on the path or below it is neither opened nor written.
    for (const std::string& below : {std::string(c.path), std::string(c.path) + "/BCD", std::string(c.path) + "/a.ttf"}) {
        error.clear();
        EXPECT_FALSE(tree->OpenFile(below, &error)) << below;
        EXPECT_NE(error.find(c.path), std::string::npos) << below << ": " << error;
        error.clear();
        bool written = false;
        // The writer marks that it ran, writes "x" to the path it is given and reports success.
        // PlaceFile must still fail naming c.path, and a writer call counts only together with an
        // error; the decoy snapshot below catches any write that went through.
        EXPECT_FALSE(tree->PlaceFile(below, [&](const std::string& p) { return written = true, tavtest::WriteFile(p, "x"), true; },
                                     &error))
            << below;
        EXPECT_NE(error.find(c.path), std::string::npos) << below << ": " << error;
        EXPECT_FALSE(written && error.empty());
    }
    error.clear();
    // "" alone cannot tell a refusal from a miss (a miss also gives "" with no error, as the next
    // test shows), so the error is what must name the path.
    EXPECT_EQ(tree->FindIgnoringCase(std::string(c.path) + "/x", &error), "");
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
    EXPECT_EQ(f.Decoys(), before);
    // Entries not taken are not looked at.
    error.clear();
    // A filter that takes only "elsewhere" turns every real entry away, so the walk succeeds
    // without ever touching the planted entry.
    EXPECT_TRUE(tree->ListFiles([](const std::string& name, tav::platform::EntryKind) { return name == "elsewhere"; }, &files,
                                &error))
        << error;
}

INSTANTIATE_TEST_SUITE_P(Table, ConfinedLinks,
                         ::testing::Values(LinkCase{"bootmgr", Kind::kAbsolute}, LinkCase{"Boot", Kind::kAbsolute},
                                           LinkCase{"Boot/BCD", Kind::kAbsolute}, LinkCase{"Boot/Fonts", Kind::kAbsolute},
                                           LinkCase{"Boot", Kind::kRelative}, LinkCase{"Boot/Fonts", Kind::kRelative},
                                           LinkCase{"Boot/BCD", Kind::kFifo}, LinkCase{"Boot/Fonts", Kind::kLoop}),
                         LinkCaseName);

TEST(ConfinedTree, FilesAreListedFoundReadAndReplacedInPlace) {
    Fixture f;
    std::string error;
    const auto tree = ConfinedTree::Open(f.root, &error);
    ASSERT_TRUE(tree) << error;
    std::vector<std::string> files;
    ASSERT_TRUE(tree->ListFiles({}, &files, &error)) << error;
    // Paths are relative to the root and joined with '/'. In the expected order "Boot/..." comes
    // before "bootmgr", which is byte order, uppercase first.
    EXPECT_EQ(files, (std::vector<std::string>{"Boot/BCD", "Boot/Fonts/a.ttf", "bootmgr"}));
    // Each component is matched without regard to case, and the result is the spelling on disk.
    EXPECT_EQ(tree->FindIgnoringCase("boot/FONTS/A.TTF", &error), "Boot/Fonts/a.ttf");
    EXPECT_EQ(tree->FindIgnoringCase("Boot/missing", &error), "");
    EXPECT_EQ(error, "");
    struct stat before {};
    ::stat((f.root + "/Boot/BCD").c_str(), &before);
    ASSERT_TRUE(tree->PlaceFile("Boot/BCD", [](const std::string& p) { return tavtest::WriteFile(p, "new store"), true; }, &error))
        << error;
    EXPECT_EQ(tavtest::ReadFile(f.root + "/Boot/BCD"), "new store");
    // A failed write leaves the old file and nothing beside it.
    EXPECT_FALSE(tree->PlaceFile("Boot/BCD", [](const std::string&) { return false; }, &error));
    EXPECT_EQ(tavtest::ReadFile(f.root + "/Boot/BCD"), "new store");
    EXPECT_FALSE(fs::exists(f.root + "/Boot/BCD.tavolin-new"));
    // Copied into another tree, its folders made on the way.
    const auto other = ConfinedTree::Open(f.dir / "", &error);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->CopyFileFrom(*tree, "Boot/Fonts/a.ttf", "copy/Fonts/a.ttf", &error)) << error;
    EXPECT_EQ(tavtest::ReadFile(f.dir / "copy/Fonts/a.ttf"), "font");
    // A ".." component is refused even though Boot/../bootmgr would stay inside the tree.
    EXPECT_FALSE(tree->OpenFile("Boot/../bootmgr", &error)) << "no way up";
}

// A walk ends at its limits, and at once when it is asked to stop.
TEST(ConfinedTree, WalksKeepToTheirLimitsAndStopWhenAsked) {
    tavtest::TempDir dir;
    std::string deep = dir / "d";
    // The folder d with thirty x folders below it is deeper than default WalkLimits allow, so the
    // first walk fails on depth.
    for (int i = 0; i < 30; ++i) deep += "/x";
    fs::create_directories(deep);
    for (int i = 0; i < 50; ++i) tavtest::WriteFile(dir.path() + "/f" + std::to_string(i), "");
    std::string error;
    const auto tree = ConfinedTree::Open(dir.path(), &error);
    ASSERT_TRUE(tree);
    std::vector<std::string> files;
    tav::platform::WalkLimits limits;
    EXPECT_FALSE(tree->ListFiles({}, &files, &error, limits));
    EXPECT_NE(error.find("folders deep"), std::string::npos) << error;
    limits.entries = 40;
    // Skipping "d" avoids the depth limit, which leaves the 50 top-level files to pass the limit
    // of 40 entries.
    EXPECT_FALSE(tree->ListFiles([](const std::string& n, auto) { return n != "d"; }, &files, &error, limits));
    EXPECT_NE(error.find("more than 40"), std::string::npos) << error;
    int asked = 0;
    limits.entries = 1000;
    // The stop answers true on its 11th poll. An exact count of 11 shows the walk ends on the
    // first true and polls no more.
    limits.stop = [&] { return ++asked > 10; };
    EXPECT_FALSE(tree->ListFiles({}, &files, &error, limits));
    EXPECT_EQ(error, "stopped by the user");
    EXPECT_EQ(asked, 11) << "the walk went on after the stop";
    // An operation's own stop reaches a walk of its thread, and only while it stands.
    int polled = 0;
    {
        // While it stands, this stop reaches walks on this thread that pass no limits of their
        // own; its sixth poll says stop.
        const tav::platform::StopWhen when([&] { return ++polled > 5; });
        EXPECT_FALSE(tree->ListFiles([](const std::string& n, auto) { return n != "d"; }, &files, &error));
        EXPECT_EQ(error, "stopped by the user");
        EXPECT_EQ(polled, 6);
    }
    // Once the stop is gone, the same walk lists all 50 files.
    EXPECT_TRUE(tree->ListFiles([](const std::string& n, auto) { return n != "d"; }, &files, &error)) << error;
    EXPECT_EQ(files.size(), 50u);
}

TEST(ConfinedTree, AScratchFolderIsPrivateAndGoesWithAllItHolds) {
    Fixture f;
    const auto before = f.Decoys();
    std::string error, root;
    {
        // Stopped or not: the folder goes when the tree does.
        bool stop = false;
        const tav::platform::StopWhen stopped([&] { return stop; });
        const auto scratch = ConfinedTree::Scratch("confined-test", &error);
        ASSERT_TRUE(scratch) << error;
        root = scratch->root();
        struct stat st {};
        ASSERT_EQ(::stat(root.c_str(), &st), 0);
        // The scratch folder must be exactly 0700 and owned by the effective user.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        ASSERT_TRUE(scratch->CopyFileFrom(*ConfinedTree::Open(f.root, &error), "Boot/BCD", "Boot/BCD", &error)) << error;
        // Links to the decoy folder and to a decoy file; the folder must vanish while the decoy
        // snapshot stays equal, so removal deletes the links without following them.
        fs::create_symlink(f.decoy, root + "/Boot/out");
        fs::create_symlink(f.decoy + "/BCD", root + "/bcd-link");
        stop = true;
    }
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(f.Decoys(), before);
}

}  // namespace
