/*
 * Checks how the settings file is written and read back, on a real Quenlar.ini in a folder under
 * the system's temporary path. A test seeds the file with put, or leaves it absent, calls the
 * profile or saved-fields functions with path_, and then compares the raw bytes through slurp or
 * the values read back. files_in_folder shows whether a write left something beside the file. The
 * two failure suites build on the same fixture and get their obstacle from the parameter: a path
 * that cannot be written, or a function that blocks the file.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "common/wide_text.h"
#include "store/profile.h"
#include "store/saved_fields.h"
#include "service/soap_errors.h"
#include "store/profile.h"

namespace quenlar {
namespace {

namespace fs = std::filesystem;

// A program folder of the test's own, with a blank and a non-ASCII letter in
// its name.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              wide::widened("quenlar ini ção " +
                            std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    // The folder name does not vary from one test to the next in a run, so a file left by an
    // earlier one would spoil the counts of files_in_folder.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    path_ = wide::narrowed((folder_ / "Quenlar.ini").wstring());
  }
  void TearDown() override {
    // With an error code the removal does not throw, so a file that cannot be deleted does not
    // fail the test.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Binary mode keeps each \r\n as two bytes, so the comparisons see the line ends as stored. A
  // missing file gives an empty string.
  std::string slurp() const {
    std::ifstream in(folder_ / "Quenlar.ini", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the next step opens it.
  void put(const std::string& bytes) const {
    std::ofstream(folder_ / "Quenlar.ini", std::ios::binary) << bytes;
  }
  std::size_t files_in_folder() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
  }

  fs::path folder_;
  std::string path_;
};

TEST_F(SettingsFile, SaveKeepsOtherSectionsAndLeavesNoTemporaryFile) {
  put("; comentário\r\n[Outra]\r\nChave=valor\r\n[DadosSolicitacao]\r\nCNPJ=velho\r\n");
  // CNPJ exists and gets its new value in place; Login is new and goes to the end of the section.
  profile::write_file_strings(path_, "DadosSolicitacao", {{"CNPJ", "novo"}, {"Login", "ç"}});
  EXPECT_EQ(slurp(),
            "; comentário\r\n[Outra]\r\nChave=valor\r\n[DadosSolicitacao]\r\nCNPJ=novo\r\n"
            "Login=ç\r\n");
  EXPECT_EQ(files_in_folder(), 1u);
}

TEST_F(SettingsFile, PasswordProtectedOnLinuxIsListedAsUnreadable) {
  put("[DadosSolicitacao]\r\nLoginFarmacia=f\r\nSenhaFarmacia=QNLR1:AAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n"
      "SenhaVendedor=clara\r\n");
  // The value with the QNLR1: prefix cannot be opened here: its field comes back empty and its key
  // is listed with a reason, while the plain password is read as it stands.
  const SavedFieldsRead read = read_saved_fields(path_);
  EXPECT_EQ(read.fields.LoginFarmacia, "f");
  EXPECT_EQ(read.fields.SenhaFarmacia, "");
  EXPECT_EQ(read.fields.SenhaVendedor, "clara");
  ASSERT_EQ(read.unreadable.size(), 1u);
  EXPECT_EQ(read.unreadable[0].key, "SenhaFarmacia");
  EXPECT_EQ(read.unreadable[0].reason, "o valor foi protegido em outro sistema e só abre lá");
}

TEST_F(SettingsFile, FirstSaveCreatesTheFile) {
  profile::write_file_strings(path_, "DadosSolicitacao", {{"CNPJ", "1"}});
  EXPECT_EQ(profile::read_string(profile::load_file(path_), "DadosSolicitacao", "CNPJ"), "1");
  EXPECT_EQ(files_in_folder(), 1u);
}

TEST_F(SettingsFile, SavedFieldsRoundTripWithProtectedPasswords) {
  // The values hold what could trip an INI file: a semicolon, quotes, blanks and a non-ASCII
  // letter.
  const SavedFields typed{"12.345.678/0001-90", "farmácia", "s3nha F@rm", "555.555.553-93",
                          "vend; \"edor\""};
  write_saved_fields(path_, typed);
  const std::string file = slurp();
  EXPECT_EQ(file.find("s3nha"), std::string::npos) << file;
  const SavedFieldsRead read = read_saved_fields(path_);
  EXPECT_TRUE(read.unreadable.empty());
  const SavedFields& back = read.fields;
  EXPECT_EQ(back.CNPJ, typed.CNPJ);
  EXPECT_EQ(back.LoginFarmacia, typed.LoginFarmacia);
  EXPECT_EQ(back.SenhaFarmacia, typed.SenhaFarmacia);
  EXPECT_EQ(back.LoginVendedor, typed.LoginVendedor);
  EXPECT_EQ(back.SenhaVendedor, typed.SenhaVendedor);
}

struct FailureCase {
  const char* name;
  // Called in the test body, as the folder is set only in SetUp. It is a plain function pointer,
  // so the lambdas given cannot capture.
  std::string (*path)(const fs::path& folder);
};

// Paths that cannot be written at all: the error names the path, and nothing
// is left behind in the folder.
class SaveFails : public SettingsFile, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SaveFails, NamingThePathAndLeavingNothingBehind) {
  put("[DadosSolicitacao]\r\nCNPJ=velho\r\n");
  const std::string path = GetParam().path(folder_);
  // Counted after the path is made, since that step may add a folder: 1 entry for FolderMissing, 2
  // for PathIsAFolder.
  const std::size_t files_before = files_in_folder();
  try {
    profile::write_file_strings(path, "DadosSolicitacao", {{"CNPJ", "novo"}});
    ADD_FAILURE() << "no error";
  } catch (const EIniFileException& error) {
    EXPECT_EQ(error.what(), "Unable to write to " + path);
  }
  EXPECT_EQ(files_in_folder(), files_before);
  EXPECT_EQ(slurp(), "[DadosSolicitacao]\r\nCNPJ=velho\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SaveFails,
    ::testing::Values(
        FailureCase{"FolderMissing",
                    [](const fs::path& folder) {
                      return wide::narrowed((folder / "absent" / "Quenlar.ini").wstring());
                    }},
        FailureCase{"PathIsAFolder",
                    [](const fs::path& folder) {
                      fs::create_directory(folder / "pasta");
                      return wide::narrowed((folder / "pasta").wstring());
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// The saved file itself cannot be replaced: the write fails on that very file,
// which keeps its old bytes.
struct BlockedFileCase {
  const char* name;
  // Blocks the file at path; undoes it when the returned holder goes.
  std::shared_ptr<void> (*block)(const std::wstring& path);
};

class SaveOverTheFileFails : public SettingsFile,
                             public ::testing::WithParamInterface<BlockedFileCase> {};

TEST_P(SaveOverTheFileFails, NamingTheFileAndLeavingTheOldOneWhole) {
  put("[DadosSolicitacao]\r\nCNPJ=velho\r\n");
  {
    // The inner scope lifts the block before the checks below and before TearDown, which could not
    // delete a file held open without delete sharing.
    const std::shared_ptr<void> blocked = GetParam().block(wide::widened(path_));
    ASSERT_NE(blocked, nullptr) << "the file could not be blocked";
    try {
      profile::write_file_strings(path_, "DadosSolicitacao", {{"CNPJ", "novo"}});
      ADD_FAILURE() << "no error";
    } catch (const EIniFileException& error) {
      EXPECT_EQ(error.what(), "Unable to write to " + path_);
    }
  }
  // None of this program's temporary files is left. (Wine's own ReplaceFileW
  // leaves a backup of its own, "rf*.tmp", where Windows leaves none.)
  for (const auto& entry : fs::directory_iterator(folder_)) {
    const std::wstring name = entry.path().filename().wstring();
    // Both ends of the name must match: Quenlar.ini itself lacks the dot after "ini", and Wine's
    // "rf*.tmp" lacks the prefix, so neither counts.
    EXPECT_FALSE(name.starts_with(L"Quenlar.ini.") && name.ends_with(L".tmp"))
        << entry.path().string();
  }
  EXPECT_EQ(slurp(), "[DadosSolicitacao]\r\nCNPJ=velho\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, SaveOverTheFileFails,
    ::testing::Values(
        // Another program holds the file open, sharing it for reading only.
        BlockedFileCase{"HeldOpenByAnotherProgram",
                        [](const std::wstring& path) -> std::shared_ptr<void> {
                          // Without write or delete sharing, Windows refuses to open the file for
                          // writing, to delete it or to rename it while this handle is open.
                          const HANDLE file =
                              ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                          // INVALID_HANDLE_VALUE is not null, so it is turned into an empty holder
                          // here; otherwise the test's ASSERT_NE would pass with nothing blocked.
                          if (file == INVALID_HANDLE_VALUE) return nullptr;
                          return {file, [](HANDLE h) { ::CloseHandle(h); }};
                        }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quenlar
