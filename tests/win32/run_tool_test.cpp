/*
 * Runs a real child program, fake_tool.exe, through the station code and checks the text that
 * comes back: arguments passed unchanged, empty standard input, and output kept up to a limit of
 * time and of size. The fixture copies the tool into its own folder, and run puts the tool's path
 * before the arguments and hands the list to GetDosOutPut. The time limit is a setting that
 * outlasts a test, so the cases that shorten it rely on TearDown to put it back.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/wide_text.h"
#include "station/program_folder.h"
#include "station/station_dna.h"

namespace quenlar {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The fake tool copied into a fresh folder whose name holds a blank and a
// non-ASCII letter.
class ToolInFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              wide::widened("quenlar pasta ção " + std::to_string(::testing::UnitTest::GetInstance()
                                                                     ->random_seed()));
    fs::create_directories(folder_);
    // program_folder() is joined to the name as it is, so it must end in a separator. Overwriting
    // lets a copy left by an earlier run be replaced.
    fs::copy_file(wide::widened(program_folder() + "fake_tool.exe"), folder_ / "fake_tool.exe",
                  fs::copy_options::overwrite_existing);
  }
  void TearDown() override {
    // Reset after each test, even one that stopped at a failed ASSERT, so that 1500 ms never
    // reaches the next.
    set_station_tool_limit(milliseconds(60'000));
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // The tool's path without ".exe", as the station code names it.
  std::string tool() const { return wide::narrowed((folder_ / "fake_tool").wstring()); }

  std::string run(std::vector<std::string> args) const {
    // The list is a copy, so the caller's arguments stay as they were; the program comes first in
    // it.
    args.insert(args.begin(), tool());
    return GetDosOutPut(args);
  }

  fs::path folder_;
};

struct ArgumentCase {
  const char* name;
  std::string argument;
};

class ArgumentsArriveLiterally : public ToolInFolder,
                                 public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ArgumentsArriveLiterally, AsTheToolsOwnArgument) {
  const std::string& argument = GetParam().argument;
  // The tool prints each argument in brackets on its own line. The neighbours show that the tested
  // one neither splits nor swallows what follows: a final backslash, as in C:\a\b\, could
  // otherwise escape a closing quote and draw "after" in.
  EXPECT_EQ(run({"--args", "before", argument, "after"}),
            "[before]\r\n[" + argument + "]\r\n[after]\r\n");
}

// Backslashes matter only before a quote: a\"b has to stand on a Windows command line as a\\\"b,
// the backslash doubled and the quote escaped. The shell's characters and %COMSPEC% would change
// if a command interpreter ran the line.
INSTANTIATE_TEST_SUITE_P(
    Quoting, ArgumentsArriveLiterally,
    ::testing::Values(
        ArgumentCase{"Quote", "say \"hi\""}, ArgumentCase{"LoneQuote", "\""},
        ArgumentCase{"Backslashes", "C:\\a\\b\\"}, ArgumentCase{"BackslashBeforeQuote", "a\\\"b"},
        ArgumentCase{"DoubleBackslashBeforeQuote", "a\\\\\"b"},
        ArgumentCase{"Ampersand", "a&b"}, ArgumentCase{"Pipe", "a|b"},
        ArgumentCase{"Redirections", "<in >out"}, ArgumentCase{"Caret", "a^b"},
        ArgumentCase{"ShellMix", "& del x | echo ^ \"%PATH%\" > y"},
        ArgumentCase{"Percent", "%COMSPEC%"}, ArgumentCase{"Empty", ""},
        ArgumentCase{"Blanks", "  two  blanks  "}, ArgumentCase{"Tab", "a\tb"},
        ArgumentCase{"NonAscii", "Solicitação"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolInFolder, StationToolInAFolderWithABlankGivesTheTrimmedDna) {
  // The call below is given a folder but no program name, so the copy must be called gbasmsb.exe.
  fs::copy_file(folder_ / "fake_tool.exe", folder_ / "gbasmsb.exe");
  const std::string folder = wide::narrowed(folder_.wstring()) + "\\";
  // The tool takes the patient's CPF before the pharmacy's CNPJ.
  EXPECT_EQ(station_dna_from_folder(folder, "111", "222", "12349", "MG", "01/02/2024"),
            "DNA 222|111|12349|MG|01/02/2024");
}

TEST_F(ToolInFolder, MissingToolGivesEmptyText) {
  // Neither a program that is not there nor an empty list throws.
  EXPECT_EQ(GetDosOutPut({wide::narrowed((folder_ / "absent").wstring()), "--args", "x"}), "");
  EXPECT_EQ(GetDosOutPut({}), "");
}

TEST_F(ToolInFolder, StandardInputIsEmpty) { EXPECT_EQ(run({"--stdin"}), "stdin:0\r\n"); }

// True once the process id names has ended, waiting up to five seconds for
// it: a process that the job ended may take a moment to go.
bool has_ended(const std::string& id) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, std::stoul(id));
  if (process == nullptr) return true;  // gone already
  // A process handle is signalled when the process ends; if the five seconds run out, the wait
  // returns another value and the answer is false.
  const bool ended = ::WaitForSingleObject(process, 5000) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

// The process id printed after word in output, or "".
std::string id_after(const std::string& output, const std::string& word) {
  const std::size_t at = output.find(word + " ");
  if (at == std::string::npos) return {};
  const std::size_t start = at + word.size() + 1;
  // For "started 42\r\n" the word is found at 0, start is 8 and the first other character is at
  // 10, so 2 characters are taken. With digits up to the end of the output, the count is huge and
  // substr stops at the end.
  return output.substr(start, output.find_first_not_of("0123456789", start) - start);
}

TEST_F(ToolInFolder, ToolThatNeverEndsIsEndedAtTheLimitKeepingItsOutput) {
  set_station_tool_limit(milliseconds(1500));
  const std::string output = run({"--forever"});
  const std::string tool_id = id_after(output, "started");
  ASSERT_FALSE(tool_id.empty()) << output;
  // The whole output is compared: what was printed before the limit is kept, and nothing is added
  // about the forced end.
  EXPECT_EQ(output, "started " + tool_id + "\r\n");
  EXPECT_TRUE(has_ended(tool_id)) << "the tool runs on";
}

TEST_F(ToolInFolder, ChildThatKeepsThePipeIsEndedAtTheLimit) {
  set_station_tool_limit(milliseconds(1500));
  // The parent ends by itself, but its child still holds the pipe open, so waiting for the end of
  // the output alone would not return.
  const std::string output = run({"--grandchild"});
  EXPECT_NE(output.find("parent done"), std::string::npos) << output;
  const std::string child_id = id_after(output, "grandchild");
  ASSERT_FALSE(child_id.empty()) << output;
  // What the tool started is ended with it, by the job that holds them both.
  EXPECT_TRUE(has_ended(child_id)) << "the tool's child runs on";
}

struct FloodCase {
  const char* name;
  // Bytes the tool is told to print; kept is how many of them must come back.
  std::size_t printed;
  std::size_t kept;
};

class OutputIsBounded : public ToolInFolder, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(OutputIsBounded, AtTheLimit) {
  const FloodCase& c = GetParam();
  const std::string output = run({"--flood", std::to_string(c.printed)});
  EXPECT_EQ(output.size(), c.kept);
  // Nothing but the printed x may be there, so a cut output carries no notice or line end.
  EXPECT_EQ(output.find_first_not_of('x'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, OutputIsBounded,
    ::testing::Values(FloodCase{"SeveralReads", 1000, 1000},
                      FloodCase{"ExactlyTheLimit", kStationToolOutputLimit, kStationToolOutputLimit},
                      FloodCase{"PastTheLimit", 4 * kStationToolOutputLimit,
                                kStationToolOutputLimit}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quenlar
