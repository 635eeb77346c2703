// Faults at the output: a full disk, a read-only, missing or wrong folder.
// Each leaves whatever was there byte for byte, no temporary file behind, and
// says why, from the engine and from quorvel-join alike.
#include "tests/fault/fault_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <ostream>

namespace quorvel::fault {
namespace {

// runFault uses this to choose between calling joinPngs in this process and running the
// quorvel-join executable on the same inputs and output path.
enum class Via { Engine, Cli };

// gtest calls this when it prints a failing Via parameter, so the report reads "engine" or
// "quorvel-join" instead of a raw number.
void PrintTo(Via via, std::ostream* os)
{
    *os << (via == Via::Engine ? "engine" : "quorvel-join");
}

// A Prepare function fills this in. runFault snapshots folder before and after the join, and
// passes output to the join; output may lie below folder, as in missingFolder, where its own
// folder does not exist.
struct Place {
    std::string folder; // watched: must look the same afterwards
    std::string output;
};

// Prepares the output place inside the child process; returns a skip or
// error report, or "" when ready.
using Prepare = std::string (*)(const std::string& root, Place& place);

// One row of kFaults or kProgramFaults. The join's message passes if it carries the strerror text
// of any one of the listed errno values; ReadOnlyFolder lists two because a non-root run fails
// with EACCES and a root run on a read-only mount fails with EROFS.
struct OutputFault {
    const char* name;
    Prepare prepare;
    std::vector<int> reasons; // errno values whose text the message must carry
};

void PrintTo(const OutputFault& fault, std::ostream* os)
{
    *os << fault.name;
}

// Written where the output goes before the join, so that the snapshot comparison shows an earlier
// output was neither truncated nor replaced.
const std::string kExisting = "the output from an earlier join\n";

// Always returns "", and some callers ignore its result. It creates root/out, which does not exist
// yet in the fresh root.
std::string makeOutputFolder(const std::string& root, Place& place)
{
    place.folder = root + "/out";
    place.output = place.folder + "/joined.png";
    std::filesystem::create_directory(place.folder);
    return "";
}

void writeExisting(const Place& place)
{
    test::writeFile(place.output, std::vector<uint8_t>(kExisting.begin(), kExisting.end()));
}

// Used both as the file-size limit and as the tmpfs size. The two 128 x 256 noise inputs take
// about 4 * 128 * 256 = 128 KiB each, so their join of about 256 KiB cannot fit.
const std::size_t kSmallLimit = 64 * 1024;

// The limit is set in the child and is kept across exec, so it also binds quorvel-join when
// runFault runs it.
std::string fileSizeLimit(const std::string& root, Place& place)
{
    makeOutputFolder(root, place);
    writeExisting(place);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{kSmallLimit, kSmallLimit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return std::string("setrlimit: ") + std::strerror(errno);
    return "";
}

// The same limit with its signal left as it comes: the program itself must
// turn it into a write error.
std::string fileSizeLimitAndItsSignal(const std::string& root, Place& place)
{
    // The default disposition is restored after fileSizeLimit ignored the signal, so quorvel-join
    // starts with SIGXFSZ able to kill it. If the program does not deal with that itself, it dies
    // by signal and the exit-status check in runFault fails.
    std::string report = fileSizeLimit(root, place);
    std::signal(SIGXFSZ, SIG_DFL);
    return report;
}

// The mount comes before writeExisting because a new tmpfs hides whatever the folder held. A mount
// that cannot be made becomes a skip, not a failure.
std::string smallTmpfs(const std::string& root, Place& place)
{
    makeOutputFolder(root, place);
    if (std::string why = mountPrivateTmpfs(place.folder, kSmallLimit); !why.empty())
        return kSkip + why;
    writeExisting(place);
    return "";
}

// For a non-root user, the existing output is written first and the folder is then made 0555,
// which blocks creating or renaming files in it.
std::string readOnlyFolder(const std::string& root, Place& place)
{
    makeOutputFolder(root, place);
    if (::geteuid() != 0) {
        writeExisting(place);
        ::chmod(place.folder.c_str(), 0555);
        return "";
    }
    // Permission bits do not stop root; a read-only mount does.
    if (std::string why = mountPrivateTmpfs(place.folder, 1 << 20); !why.empty())
        return kSkip + "running as root, and " + why;
    // This has to come before the remount, because nothing can be written on the mount after it.
    writeExisting(place);
    if (std::string why = remountReadOnly(place.folder); !why.empty())
        return kSkip + why;
    return "";
}

// The watched folder exists, but the output's own folder "missing" is never created, so the
// snapshot also shows whether the join created it.
std::string missingFolder(const std::string& root, Place& place)
{
    place.folder = root + "/out";
    std::filesystem::create_directory(place.folder);
    place.output = place.folder + "/missing/joined.png";
    return "";
}

// The output path names a folder that holds keep.txt; the snapshot checks that both survive.
std::string outputIsFolder(const std::string& root, Place& place)
{
    makeOutputFolder(root, place);
    std::filesystem::create_directory(place.output);
    test::writeFile(place.output + "/keep.txt", std::vector<uint8_t>(kExisting.begin(), kExisting.end()));
    return "";
}

// Each of these runs both through the engine and through quorvel-join; see the instantiations
// below.
const OutputFault kFaults[] = {
    {"DiskFullByFileSizeLimit", fileSizeLimit, {EFBIG}},
    {"DiskFullOnSmallTmpfs", smallTmpfs, {ENOSPC}},
    {"ReadOnlyFolder", readOnlyFolder, {EROFS, EACCES}},
    {"MissingFolder", missingFolder, {ENOENT}},
    {"OutputPathIsFolder", outputIsFolder, {EISDIR}},
};

// Faults that only the program has to handle.
const OutputFault kProgramFaults[] = {
    {"DiskFullByFileSizeLimitAndItsSignal", fileSizeLimitAndItsSignal, {EFBIG}},
};

// Quotes each errno's system text and joins them with " or ", for example "<text of EROFS>" or
// "<text of EACCES>".
std::string reasonsText(const std::vector<int>& reasons)
{
    std::string text;
    for (int r : reasons)
        text += std::string(text.empty() ? "" : " or ") + "\"" + std::strerror(r) + "\"";
    return text;
}

// Matches on the strerror text, so a message passes only if it uses the system's own wording for
// the error.
bool saysOneOf(const std::string& message, const std::vector<int>& reasons)
{
    for (int r : reasons)
        if (contains(message, std::strerror(r)))
            return true;
    return false;
}

// Runs in the child: everything it sees, mounts included, ends with it.
std::string runFault(const OutputFault& fault, Via via, const std::vector<std::string>& inputs,
                     const std::string& root)
{
    Place place;
    // A non-empty report, a skip or a setup error, is handed back as it is; the parent turns kSkip
    // reports into skipped tests.
    if (std::string report = fault.prepare(root, place); !report.empty())
        return report;
    // Taken after prepare, so it includes the existing output, the keep.txt file or the mount's
    // contents.
    const Snapshot before = snapshot(place.folder);

    std::string problems;
    if (via == Via::Engine) {
        JoinOptions options;
        options.threads = 2;
        const JoinResult result = joinPngs(inputs, place.output, options);
        if (result.status != JoinStatus::WriteFailed)
            problems += "status " + std::to_string(int(result.status)) + " instead of WriteFailed; ";
        if (!saysOneOf(result.message, fault.reasons))
            problems += "message \"" + result.message + "\" does not say " + reasonsText(fault.reasons) + "; ";
        // The same as a value, for the window to word.
        if (!aboutOutput(result.why) ||
            std::find(fault.reasons.begin(), fault.reasons.end(), result.why.error) == fault.reasons.end())
            problems += "the reason is not the output's, with one of those errno values; ";
    } else {
        std::vector<std::string> argv = {joinExecutable(), "-o", place.output};
        argv.insert(argv.end(), inputs.begin(), inputs.end());
        const ProgramResult run = runProgram(argv);
        // Both a death by signal (exited false) and any exit code other than 1 count as failures.
        if (!run.exited || run.exitCode != 1)
            problems += "exit status " + std::to_string(run.exitCode) + " (signal " + std::to_string(run.signal) +
                        ") instead of 1; ";
        if (!contains(run.err, "nothing written") || !saysOneOf(run.err, fault.reasons))
            problems += "standard error \"" + run.err + "\" does not say nothing was written because " +
                        reasonsText(fault.reasons) + "; ";
    }
    // Checked in both branches: whatever the route, the watched folder must match byte for byte.
    if (std::string changed = compareSnapshots(before, snapshot(place.folder)); !changed.empty())
        problems += "output folder: " + changed;
    return problems;
}

// The inputs are built once for the whole suite and only read by every case; each case gets its
// own output root.
class OutputFaults : public ::testing::TestWithParam<std::tuple<OutputFault, Via>> {
protected:
    static void SetUpTestSuite()
    {
        s_inputs = new test::TempDir;
        // Over four times the limits above once joined, whatever the compression.
        for (unsigned i = 0; i < 2; ++i) {
            s_paths.push_back(s_inputs->file("noise" + std::to_string(i) + ".png"));
            // Seeds i + 1 give two different images.
            test::writePng(s_paths.back(), noiseImage(128, 256, i + 1));
        }
    }
    static void TearDownTestSuite()
    {
        delete s_inputs;
        s_inputs = nullptr;
        s_paths.clear();
    }
    static test::TempDir* s_inputs;
    static std::vector<std::string> s_paths;
};

test::TempDir* OutputFaults::s_inputs = nullptr;
std::vector<std::string> OutputFaults::s_paths;

TEST_P(OutputFaults, LeaveTheOutputPlaceAsItWasAndSayWhy)
{
    const OutputFault& fault = std::get<0>(GetParam());
    const Via via = std::get<1>(GetParam());
    if (via == Via::Cli && joinExecutable().empty())
        GTEST_SKIP() << "quorvel-join is not part of this build";
    // Created in the parent, so it is removed after the child exits and its mounts are gone.
    test::TempDir root;
    const Snapshot inputsBefore = snapshot(s_inputs->path());

    // Mounts, rlimits and signal dispositions set by prepare die with the child, so they never
    // reach the next case.
    const ChildResult child = runInChild([&] { return runFault(fault, via, s_paths, root.path()); });

    ASSERT_TRUE(child.exited) << "the join process died from signal " << child.signal;
    // rfind(kSkip, 0) == 0 is a prefix test.
    if (child.report.rfind(kSkip, 0) == 0)
        GTEST_SKIP() << child.report.substr(kSkip.size());
    EXPECT_EQ(child.report, "");
    // The join may only read its inputs; their folder must be unchanged too.
    EXPECT_EQ(compareSnapshots(inputsBefore, snapshot(s_inputs->path())), "") << "inputs folder";
}

// Gives names such as "ReadOnlyFolderCli" or "MissingFolderEngine".
std::string caseName(const ::testing::TestParamInfo<std::tuple<OutputFault, Via>>& info)
{
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == Via::Engine ? "Engine" : "Cli");
}

// 5 faults times 2 routes give 10 cases here, and the Program instantiation adds one case that
// runs only through quorvel-join.
INSTANTIATE_TEST_SUITE_P(All, OutputFaults,
                         ::testing::Combine(::testing::ValuesIn(kFaults), ::testing::Values(Via::Engine, Via::Cli)),
                         caseName);
INSTANTIATE_TEST_SUITE_P(Program, OutputFaults,
                         ::testing::Combine(::testing::ValuesIn(kProgramFaults), ::testing::Values(Via::Cli)),
                         caseName);

} // namespace
} // namespace quorvel::fault
