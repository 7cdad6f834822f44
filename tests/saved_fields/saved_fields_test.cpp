#include "console/saved_fields.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "console/password_protect.h"
#include "service/soap_errors.h"

namespace quenlar {
namespace {

namespace fs = std::filesystem;

const std::string kUntouchedCnpj = "  .   .   /    -  ";
const std::string kUntouchedCpf = "   .   .   -  ";

// A program folder and a configuration folder of the test's own.
class SavedFieldsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quenlar-fields-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_config_ = old;
    ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    fs::create_directory(folder());
    path_ = folder() + "/Quenlar.ini";
  }
  void TearDown() override {
    if (old_config_) {
      ::setenv("XDG_CONFIG_HOME", old_config_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    std::error_code ignored;
    fs::permissions(folder(), fs::perms::owner_all, ignored);
    fs::remove_all(root_, ignored);
  }

  std::string folder() const { return root_ + "/program folder"; }
  std::string key_file() const { return root_ + "/config/quenlar/password.key"; }

  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // The file with every protected value shown as "*".
  static std::string masked(std::string text) {
    const std::string_view base64 =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    for (auto at = text.find(kProtectedMarker); at != std::string::npos;
         at = text.find(kProtectedMarker, at + 1)) {
      const auto end = text.find_first_not_of(base64, at + kProtectedMarker.size());
      text.replace(at, (end == std::string::npos ? text.size() : end) - at, "*");
    }
    return text;
  }

  static SavedFields typed() {
    return {"12.345.678/0001-90", "farmacia", "s3nha F@rm", "555.555.553-93", "vend; \"edor\""};
  }

  std::string root_;
  std::string path_;
  std::optional<std::string> old_config_;
};

void expect_same(const SavedFields& a, const SavedFields& b) {
  EXPECT_EQ(a.CNPJ, b.CNPJ);
  EXPECT_EQ(a.LoginFarmacia, b.LoginFarmacia);
  EXPECT_EQ(a.SenhaFarmacia, b.SenhaFarmacia);
  EXPECT_EQ(a.LoginVendedor, b.LoginVendedor);
  EXPECT_EQ(a.SenhaVendedor, b.SenhaVendedor);
}

TEST_F(SavedFieldsFile, NoFileGivesFiveEmptyValues) {
  expect_same(read_saved_fields(path_), SavedFields{});
  EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(SavedFieldsFile, FirstWriteCreatesTheSectionWithTheKeysInOrder) {
  const SavedFields untouched{kUntouchedCnpj, "", "", kUntouchedCpf, ""};
  write_saved_fields(path_, untouched);
  EXPECT_EQ(masked(slurp(path_)),
            "[DadosSolicitacao]\r\n"
            "CNPJ=\"  .   .   /    -  \"\r\n"
            "LoginFarmacia=\r\n"
            "SenhaFarmacia=*\r\n"
            "LoginVendedor=\"   .   .   -  \"\r\n"
            "SenhaVendedor=*\r\n");
  expect_same(read_saved_fields(path_), untouched);
  EXPECT_EQ(fs::status(path_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SavedFieldsFile, TypedFieldsRoundTripAndRewriteInPlace) {
  write_saved_fields(path_, typed());
  expect_same(read_saved_fields(path_), typed());
  SavedFields changed = typed();
  changed.LoginFarmacia = "outra";
  write_saved_fields(path_, changed);
  expect_same(read_saved_fields(path_), changed);
  const std::string text = slurp(path_);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6) << text;
}

TEST_F(SavedFieldsFile, OtherSectionsAndCommentsSurviveByteForByte) {
  const std::string head = "; settings\n[Janela]\nLargura = 800 \n\n";
  const std::string tail = "\n[Outra]\r\nx=\"1\"\r\n;fim";
  put(path_, head + "[dadossolicitacao]\nlogininfarmacia=keep\nCNPJ = old\n; note\n" + tail);
  write_saved_fields(path_, typed());
  EXPECT_EQ(masked(slurp(path_)),
            head +
                "[dadossolicitacao]\nlogininfarmacia=keep\nCNPJ =12.345.678/0001-90\n; note\n"
                "LoginFarmacia=farmacia\nSenhaFarmacia=*\nLoginVendedor=555.555.553-93\n"
                "SenhaVendedor=*\n" +
                tail);
}

TEST_F(SavedFieldsFile, ClearPasswordIsReadAndWrittenBackProtected) {
  put(path_, "[DadosSolicitacao]\r\nSenhaFarmacia=segredo123\r\nSenhaVendedor=\"  outro \"\r\n");
  SavedFields fields = read_saved_fields(path_);
  EXPECT_EQ(fields.SenhaFarmacia, "segredo123");
  EXPECT_EQ(fields.SenhaVendedor, "  outro ");
  write_saved_fields(path_, fields);
  const std::string text = slurp(path_);
  EXPECT_EQ(text.find("segredo123"), std::string::npos) << text;
  EXPECT_EQ(text.find("outro"), std::string::npos) << text;
  expect_same(read_saved_fields(path_), fields);
}

TEST_F(SavedFieldsFile, PasswordThatCannotBeUnprotectedReadsAsEmpty) {
  write_saved_fields(path_, typed());
  const std::string sealed = protect_password("x");
  for (const std::string& damaged :
       {std::string(kProtectedMarker) + "!!!", std::string(kProtectedMarker) + "AAAA",
        std::string(kProtectedMarker),
        sealed.substr(0, sealed.size() - 4) + "AAA=", sealed + "A"}) {
    EXPECT_EQ(unprotect_password(damaged), "") << damaged;
  }
  // Another user's key: the other fields stay readable.
  fs::remove(key_file());
  SavedFields expected = typed();
  expected.SenhaFarmacia.clear();
  expected.SenhaVendedor.clear();
  expect_same(read_saved_fields(path_), expected);
  protect_password("new key");
  expect_same(read_saved_fields(path_), expected);
}

// Passwords that cannot be unprotected are named, so that the window can say
// so; a value marked by another platform is one of them, never a password.
TEST_F(SavedFieldsFile, UnreadablePasswordsAreNamed) {
  struct Case {
    const char* senha_farmacia;
    const char* senha_vendedor;
    std::vector<std::string> unreadable;
    const char* farmacia_read;
  };
  const std::string sealed = protect_password("ok");
  const std::vector<Case> cases{
      {"clear", "", {}, "clear"},
      {"QNLRW1:AQAAANCMnd8BFdERjHoAwE", "", {"SenhaFarmacia"}, ""},
      {"QNLR1:!!!", "QNLR2:AAAA", {"SenhaFarmacia", "SenhaVendedor"}, ""},
      {sealed.c_str(), "QNLR1:", {"SenhaVendedor"}, "ok"},
      // Not a marking: taken as the password itself.
      {"QNLR:x", "QNLR-1:x", {}, "QNLR:x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.senha_farmacia);
    put(path_, std::string("[DadosSolicitacao]\nLoginFarmacia=f\nSenhaFarmacia=") +
                   c.senha_farmacia + "\nSenhaVendedor=" + c.senha_vendedor + "\n");
    const StoredFields stored = load_saved_fields(path_);
    EXPECT_EQ(stored.unreadable_passwords, c.unreadable);
    EXPECT_EQ(stored.fields.SenhaFarmacia, c.farmacia_read);
    EXPECT_EQ(stored.fields.LoginFarmacia, "f");
  }
}

TEST_F(SavedFieldsFile, AFileThatIsThereButCannotBeReadRaisesOnlyWhenLoadedForTheWindow) {
  // A folder by the file's name cannot be read as one, not even by root.
  fs::create_directory(path_);
  try {
    load_saved_fields(path_);
    ADD_FAILURE() << "no error";
  } catch (const EIniFileException& error) {
    EXPECT_STREQ(error.what(), ("Unable to read " + path_).c_str());
  }
  expect_same(read_saved_fields(path_), SavedFields{});
  // A missing file, or a missing folder, is no error.
  EXPECT_TRUE(load_saved_fields(folder() + "/none.ini").unreadable_passwords.empty());
  EXPECT_NO_THROW(load_saved_fields(root_ + "/no folder/Quenlar.ini"));
}

TEST_F(SavedFieldsFile, KeyIsCreatedOwnerOnly) {
  write_saved_fields(path_, typed());
  struct stat info {};
  ASSERT_EQ(::stat(key_file().c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_size, 32);
  ASSERT_EQ(::stat((root_ + "/config/quenlar").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  // No temporary key file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "/config/quenlar"), {}), 1);
}

TEST_F(SavedFieldsFile, UnfitKeyFileIsRefused) {
  const std::string damaged_key_file = "short";
  fs::create_directories(root_ + "/config/quenlar");
  put(key_file(), damaged_key_file);
  const std::string message = "Unable to write to " + path_;
  try {
    write_saved_fields(path_, typed());
    ADD_FAILURE() << "no error";
  } catch (const EIniFileException& error) {
    EXPECT_EQ(error.what(), message);
  }
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_EQ(slurp(key_file()), damaged_key_file);

  fs::remove(key_file());
  fs::create_directory(key_file());
  EXPECT_THROW(write_saved_fields(path_, typed()), EIniFileException);
}

TEST_F(SavedFieldsFile, Utf16FileStaysUtf16) {
  const std::u16string text = u"[Janela]\r\nT\u00EDtulo=Farm\u00E1cia\r\n";
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  put(path_, bytes);
  write_saved_fields(path_, typed());
  const std::string after = slurp(path_);
  ASSERT_GT(after.size(), bytes.size());
  EXPECT_EQ(after.substr(0, bytes.size()), bytes);
  EXPECT_EQ(after.substr(bytes.size(), 4), std::string("[\0D\0", 4));
  expect_same(read_saved_fields(path_), typed());
}

// Failures that stop root as well as anyone: the folder is a file or missing,
// the file is a folder.
TEST_F(SavedFieldsFile, UnwritableFileFailsWithItsFullPath) {
  put(root_ + "/plain file", "x");
  for (const std::string& path : {root_ + "/plain file/Quenlar.ini", root_ + "/missing/Quenlar.ini",
                                  folder() + "/Quenlar.ini"}) {
    if (path == folder() + "/Quenlar.ini") fs::create_directory(path);
    try {
      write_saved_fields(path, typed());
      ADD_FAILURE() << "no error for " << path;
    } catch (const EIniFileException& error) {
      EXPECT_EQ(error.what(), "Unable to write to " + path);
    }
  }
  EXPECT_TRUE(fs::is_directory(folder() + "/Quenlar.ini"));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), {}), 1);
}

// A write that fails half-way (here: the process may write no more bytes to
// any file) leaves the old file whole and no temporary file behind.
TEST_F(SavedFieldsFile, FailedWriteLeavesTheOldFileWhole) {
  put(path_, "; mine\n[DadosSolicitacao]\nCNPJ=old\n");
  protect_password("make the key now");
  const std::string before = slurp(path_);

  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string message;
  try {
    write_saved_fields(path_, typed());
  } catch (const EIniFileException& error) {
    message = error.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(message, "Unable to write to " + path_);
  EXPECT_EQ(slurp(path_), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), {}), 1);
}

TEST_F(SavedFieldsFile, ReadOnlyFolderFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  put(path_, "[DadosSolicitacao]\nCNPJ=old\n");
  const std::string before = slurp(path_);
  fs::permissions(folder(), fs::perms::owner_read | fs::perms::owner_exec);
  try {
    write_saved_fields(path_, typed());
    ADD_FAILURE() << "no error";
  } catch (const EIniFileException& error) {
    EXPECT_EQ(error.what(), "Unable to write to " + path_);
  }
  EXPECT_EQ(slurp(path_), before);
}

TEST_F(SavedFieldsFile, PathIsTheProgramFolderAndTheFileName) {
  const std::string path = saved_fields_path();
  EXPECT_EQ(path.front(), '/');
  EXPECT_EQ(path.substr(path.rfind('/')), "/Quenlar.ini");
}

}  // namespace
}  // namespace quenlar
