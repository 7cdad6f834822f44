#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "station/dna_form.h"
#include "station/station_dna.h"

namespace quenlar {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A temporary folder holding fake station tools written by the test.
class FakeTools : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quenlar-station-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern + "/";
  }
  void TearDown() override {
    set_station_tool_limit(milliseconds(60'000));
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Writes an executable shell script named name into folder and returns its path.
  static std::string write_tool(const std::string& folder, const std::string& name,
                                const std::string& body) {
    const std::string path = folder + name;
    std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  std::string write_tool(const std::string& body) { return write_tool(folder_, "tool", body); }

  // The state of the process whose id is in pid_file ("" once it is gone), after
  // waiting up to five seconds for it to end: a killed process may take a
  // moment to be scheduled and die.
  static std::string state_after_its_end(const std::string& pid_file) {
    std::string pid;
    std::ifstream(pid_file) >> pid;
    if (pid.empty()) return "no process id in " + pid_file;
    const auto process_state = [&] {
      std::string state;
      std::ifstream(fs::path("/proc") / pid / "stat") >> state >> state >> state;
      return state;
    };
    for (int i = 0; i < 500 && !process_state().empty() && process_state() != "Z"; ++i) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    const std::string state = process_state();
    return state == "Z" ? "" : state;
  }

  std::string folder_;
};

struct OutputCase {
  const char* name;
  const char* script;  // printf arguments or shell commands of the fake tool
  std::string raw;     // what GetDosOutPut returns
  std::string dna;     // what ExtraiDNAEstacao makes of it
};

class ToolOutput : public FakeTools, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(ToolOutput, IsCapturedWholeAndTrimmedAtBothEnds) {
  const OutputCase& c = GetParam();
  EXPECT_EQ(GetDosOutPut({write_tool(c.script)}), c.raw);
  write_tool(folder_, "gbasmsb", c.script);
  EXPECT_EQ(station_dna_from_folder(folder_, "1", "2", "3", "4", "5"), c.dna);
}

const std::string kLong = std::string(600, 'x');
const std::string kSplit = std::string(254, 'a') + "\xC3\xA9" + "b";  // é on bytes 255 and 256

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ToolOutput,
    ::testing::Values(
        OutputCase{"WordWithCrLf", "printf 'DNA123\\r\\n'", "DNA123\r\n", "DNA123"},
        OutputCase{"BlanksAndLineBreaksOnly", "printf ' \\r\\n\\t \\n'", " \r\n\t \n", ""},
        OutputCase{"NothingPrinted", "exit 3", "", ""},
        OutputCase{"LongerThanOneRead", "printf '%0600d' 0 | tr 0 x", kLong, kLong},
        OutputCase{"TwoLinesKeepTheirBreak", "printf '  first\\nsecond\\n'", "  first\nsecond\n",
                   "first\nsecond"},
        OutputCase{"CharacterAcrossTheReadBoundary",
                   "printf '%0254d' 0 | tr 0 a; printf '\\303\\251b'", kSplit, kSplit},
        OutputCase{"ErrorStreamInOrderOfArrival",
                   "printf 'out1\\n'; printf 'err\\n' >&2; printf 'out2\\n'", "out1\nerr\nout2\n",
                   "out1\nerr\nout2"},
        OutputCase{"ZeroBytesDropped", "printf 'ab\\000cd'", "abcd", "abcd"},
        OutputCase{"InvalidUtf8Replaced", "printf 'a\\377b\\303'",
                   "a\xEF\xBF\xBD"
                   "b\xEF\xBF\xBD",
                   "a\xEF\xBF\xBD"
                   "b\xEF\xBF\xBD"}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return info.param.name; });

TEST_F(FakeTools, ArgumentsGoInTheirOrderUntouchedByAnyShell) {
  const std::string folder = folder_ + "program folder with blanks/";
  fs::create_directory(folder);
  write_tool(folder, "gbasmsb", "for a in \"$@\"; do printf '[%s]' \"$a\"; done");
  const std::string marker = folder_ + "ran";
  EXPECT_EQ(
      station_dna_from_folder(folder, "12345678000190", "55555555393", "12349; touch " + marker,
                              "M G", "16/12/2026"),
      "[--solicitacao][55555555393][12345678000190][12349; touch " + marker + "][M G][16/12/2026]");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(FakeTools, ToolThatCannotBeStartedGivesTheEmptyText) {
  EXPECT_EQ(GetDosOutPut({folder_ + "missing"}), "");
  EXPECT_EQ(GetDosOutPut({}), "");
  EXPECT_EQ(station_dna_from_folder(folder_, "1", "2", "3", "4", "5"), "");
  const std::string not_executable = folder_ + "plain";
  std::ofstream(not_executable) << "#!/bin/sh\necho hi\n";
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(GetDosOutPut({not_executable}), "");  // no execute bit stops root too
  // A file without an interpreter line is not handed to a shell.
  const std::string no_interpreter = folder_ + "bare";
  std::ofstream(no_interpreter) << "echo hi\n";
  fs::permissions(no_interpreter, fs::perms::owner_all);
  EXPECT_EQ(GetDosOutPut({no_interpreter}), "");
}

TEST_F(FakeTools, ToolThatNeverEndsIsEndedAtTheLimitWithWhatItPrinted) {
  set_station_tool_limit(milliseconds(1500));  // room for a slow start on a busy machine
  const std::string pid_file = folder_ + "pid";
  EXPECT_EQ(GetDosOutPut(
                {write_tool("printf 'partial'; sleep 100 & echo $! > '" + pid_file + "'; wait")}),
            "partial");
  // The tool's own children are ended with it.
  EXPECT_EQ(state_after_its_end(pid_file), "") << "sleep still runs";
}

TEST_F(FakeTools, ToolThatClosesItsOutputButRunsOnIsEndedAtTheLimit) {
  set_station_tool_limit(milliseconds(1500));  // room for a slow start on a busy machine
  EXPECT_EQ(GetDosOutPut({write_tool("printf 'done'; exec >&- 2>&-; sleep 100")}), "done");
}

TEST_F(FakeTools, ToolInheritsNoDescriptorButTheStandardStreams) {
  const int open_fd = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
  ASSERT_GE(open_fd, 3);
  const std::string tool =
      write_tool("if [ -e /proc/$$/fd/$1 ]; then echo inherited; else echo closed; fi");
  EXPECT_EQ(GetDosOutPut({tool, std::to_string(open_fd)}), "closed\n");
  EXPECT_EQ(GetDosOutPut({tool, "1"}), "inherited\n");
  ::close(open_fd);
}

// The output is bounded: past the limit the tool is stopped and what it
// printed is cut there, so memory stays bounded whatever the tool does.
TEST_F(FakeTools, OutputIsCutAtTheLimitAndTheToolStopped) {
  const std::size_t limit = kStationToolOutputLimit;
  ASSERT_EQ(limit, 64u * 1024u);
  struct Case {
    const char* what;
    std::string bytes;     // head -c argument: how much the tool prints
    std::size_t expected;  // bytes returned
    bool must_stop;        // the tool must not get to write its marker
    bool must_finish;      // the tool must get to write it
  };
  const Case cases[] = {
      {"just under the limit", std::to_string(limit - 1), limit - 1, false, true},
      // Whether more would have come is not known here: either end is right.
      {"exactly the limit", std::to_string(limit), limit, false, false},
      {"one byte over", std::to_string(limit + 1), limit, true, false},
      // Far more than the limit and the pipe's buffer together: a tool that is
      // read on would get to its end.
      {"a hundred megabytes", "100000000", limit, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A child of the tool leaves a marker a moment after it starts, unless it
    // is ended with the tool's whole group first.
    const std::string marker = folder_ + "ended";
    const std::string pid_file = folder_ + "pid";
    std::filesystem::remove(marker);
    std::filesystem::remove(pid_file);
    const std::string out = GetDosOutPut(
        {write_tool("(sleep 1; touch '" + marker + "') & echo $! > '" + pid_file + "'; head -c " +
                    c.bytes + " /dev/zero | tr '\\000' x; wait")});
    EXPECT_EQ(out.size(), c.expected);
    EXPECT_EQ(out.find_first_not_of('x'), std::string::npos);
    EXPECT_EQ(state_after_its_end(pid_file), "") << "the tool's child runs on";
    if (c.must_stop) EXPECT_FALSE(fs::exists(marker)) << "the tool's child ran on past the limit";
    if (c.must_finish) EXPECT_TRUE(fs::exists(marker)) << "the tool was stopped";
  }
}

// The tool reads an empty standard input, never the program's own: here the
// program's own holds a line the tool must not see.
TEST_F(FakeTools, ToolGetsAnEmptyStandardInput) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], "ours\n", 5), 5);
  ::close(ends[1]);
  const int saved_stdin = ::dup(STDIN_FILENO);
  ASSERT_GE(saved_stdin, 0);
  ::dup2(ends[0], STDIN_FILENO);
  ::close(ends[0]);
  const std::string out = GetDosOutPut({write_tool(
      "if read line; then echo \"read: $line\"; else echo empty; fi; readlink /proc/$$/fd/0")});
  ::dup2(saved_stdin, STDIN_FILENO);
  ::close(saved_stdin);
  EXPECT_EQ(out, "empty\n/dev/null\n");
}

TEST(StationTool, PrintsADnaThatMatchesTheSale) {
  const char* bin = std::getenv("QUENLAR_BIN_DIR");
  ASSERT_NE(bin, nullptr) << "QUENLAR_BIN_DIR names the folder of gbasmsb (ctest sets it)";
  const std::string folder = std::string(bin) + "/";
  const std::string dna =
      station_dna_from_folder(folder, "12345678000190", "55555555393", "12349", "MG", "16/12/2026");
  EXPECT_TRUE(dna::matches(dna, "55555555393", "12345678000190", "12349", "MG", "16122026")) << dna;
  EXPECT_FALSE(dna::matches(dna, "12345678000190", "55555555393", "12349", "MG", "16122026"));
  EXPECT_EQ(
      station_dna_from_folder(folder, "12345678000190", "55555555393", "12349", "MG", "16.12.2026"),
      dna);
}

TEST(StationTool, WrongArgumentsGiveTheUsageText) {
  const char* bin = std::getenv("QUENLAR_BIN_DIR");
  ASSERT_NE(bin, nullptr) << "QUENLAR_BIN_DIR names the folder of gbasmsb (ctest sets it)";
  const std::string tool = std::string(bin) + "/gbasmsb";
  EXPECT_EQ(GetDosOutPut({tool, "--solicitacao", "1", "2"}).rfind("usage: gbasmsb", 0), 0u);
  EXPECT_EQ(GetDosOutPut({tool, "--other", "1", "2", "3", "4", "5"}).rfind("usage: gbasmsb", 0),
            0u);
}

}  // namespace
}  // namespace quenlar
