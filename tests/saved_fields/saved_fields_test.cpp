#include "store/saved_fields.h"

#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "store/password_protect.h"
#include "service/soap_errors.h"

namespace quenlar {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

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
  expect_same(read_saved_fields(path_).fields, SavedFields{});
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
  expect_same(read_saved_fields(path_).fields, untouched);
  EXPECT_EQ(fs::status(path_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SavedFieldsFile, TypedFieldsRoundTripAndRewriteInPlace) {
  write_saved_fields(path_, typed());
  expect_same(read_saved_fields(path_).fields, typed());
  SavedFields changed = typed();
  changed.LoginFarmacia = "outra";
  write_saved_fields(path_, changed);
  expect_same(read_saved_fields(path_).fields, changed);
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
  SavedFields fields = read_saved_fields(path_).fields;
  EXPECT_EQ(fields.SenhaFarmacia, "segredo123");
  EXPECT_EQ(fields.SenhaVendedor, "  outro ");
  write_saved_fields(path_, fields);
  const std::string text = slurp(path_);
  EXPECT_EQ(text.find("segredo123"), std::string::npos) << text;
  EXPECT_EQ(text.find("outro"), std::string::npos) << text;
  expect_same(read_saved_fields(path_).fields, fields);
}

// A marked value that cannot be opened is an error naming why, never an
// empty password.
TEST_F(SavedFieldsFile, DamagedProtectedValuesAreErrors) {
  const std::string sealed = protect_password("x");
  struct Case {
    std::string stored;
    const char* reason;
  };
  const Case cases[] = {
      {std::string(kProtectedMarker) + "!!!", "o valor salvo está danificado"},
      {std::string(kProtectedMarker) + "AAAA", "o valor salvo está danificado"},
      {std::string(kProtectedMarker), "o valor salvo está danificado"},
      {sealed.substr(0, sealed.size() - 4) + "AAA=", "não abre com a chave de senhas"},
      {sealed + "A", "o valor salvo está danificado"},
      // Protected on another platform, under its own tag.
      {"QNLRW1:AQAAANCMnd8BFdERjHoAwE", "protegido em outro sistema"},
  };
  for (const Case& c : cases) {
    try {
      unprotect_password(c.stored);
      ADD_FAILURE() << "no error for " << c.stored;
    } catch (const EPasswordError& error) {
      EXPECT_THAT(error.reason(), HasSubstr(c.reason)) << c.stored;
    }
  }
  // Clear values that only look a little like protected ones stay as they are.
  for (const std::string clear : {"QNLR", "QNLR:x", "QNLR 1:x", "qnlr1:x", "QNLR123456789:x"}) {
    EXPECT_EQ(unprotect_password(clear), clear);
  }
}

// What a read makes of saved passwords whose key is gone or unfit: both
// reported with the reason, both empty, the other fields as saved.
TEST_F(SavedFieldsFile, PasswordsWithoutTheirKeyAreReportedAndLeftEmpty) {
  struct Case {
    const char* what;
    std::function<void(const std::string& key)> spoil;
    const char* reason;
  };
  const Case cases[] = {
      {"no key", [](const std::string& key) { fs::remove(key); }, "falta a chave de senhas"},
      {"a new key",
       [](const std::string& key) {
         fs::remove(key);
         protect_password("makes another key");
       },
       "não abre com a chave de senhas"},
      {"a damaged key", [](const std::string& key) { put(key, "short"); }, "está danificada"},
      {"a folder in place of the key",
       [](const std::string& key) {
         fs::remove(key);
         fs::create_directory(key);
       },
       "está danificada"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_ + "/config");
    write_saved_fields(path_, typed());
    c.spoil(key_file());

    const SavedFieldsRead read = read_saved_fields(path_);
    SavedFields expected = typed();
    expected.SenhaFarmacia.clear();
    expected.SenhaVendedor.clear();
    expect_same(read.fields, expected);
    ASSERT_EQ(read.unreadable.size(), 2u);
    EXPECT_EQ(read.unreadable[0].key, "SenhaFarmacia");
    EXPECT_EQ(read.unreadable[0].label, "Senha Farmácia");
    EXPECT_EQ(read.unreadable[1].key, "SenhaVendedor");
    for (const UnreadablePassword& field : read.unreadable) {
      EXPECT_THAT(field.reason, HasSubstr(c.reason));
    }
  }
}

// A damaged key stops a write with its own message, not a failed write of
// the settings file, and is left for the operator to remove.
TEST_F(SavedFieldsFile, UnfitKeyFileIsRefusedAsDamaged) {
  const std::string damaged_key_file = "short";
  fs::create_directories(root_ + "/config/quenlar");
  fs::permissions(root_ + "/config/quenlar", fs::perms::owner_all);
  put(key_file(), damaged_key_file);
  try {
    write_saved_fields(path_, typed());
    ADD_FAILURE() << "no error";
  } catch (const EPasswordError& error) {
    EXPECT_THAT(error.what(), HasSubstr("a chave de senhas " + key_file() + " está danificada"));
  }
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_EQ(slurp(key_file()), damaged_key_file);

  fs::remove(key_file());
  fs::create_directory(key_file());
  EXPECT_THROW(write_saved_fields(path_, typed()), EPasswordError);
}

// The key is trusted only when it is the user's own: folder and file owned by
// the user, closed to others, neither a symbolic link. Otherwise protecting
// and unprotecting both refuse.
TEST_F(SavedFieldsFile, KeyThatIsNotTheUsersOwnIsRefused) {
  const std::string folder = root_ + "/config/quenlar";
  const passwd* nobody = ::getpwnam("nobody");
  struct Case {
    const char* what;
    bool needs_root;  // chown to another user
    std::function<void()> spoil;
  };
  const Case cases[] = {
      {"key file of another user", true,
       [&] { ASSERT_EQ(::chown(key_file().c_str(), nobody->pw_uid, nobody->pw_gid), 0); }},
      {"key folder of another user", true,
       [&] { ASSERT_EQ(::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0); }},
      {"key file readable by others", false, [&] { ::chmod(key_file().c_str(), 0644); }},
      {"key file writable by the group", false, [&] { ::chmod(key_file().c_str(), 0620); }},
      {"key folder open to others", false, [&] { ::chmod(folder.c_str(), 0755); }},
      {"key file a link to a good key", false,
       [&] {
         fs::rename(key_file(), root_ + "/elsewhere.key");
         fs::create_symlink(root_ + "/elsewhere.key", key_file());
       }},
      {"key folder a link to a good folder", false,
       [&] {
         fs::rename(folder, root_ + "/elsewhere");
         fs::create_symlink(root_ + "/elsewhere", folder);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && (::geteuid() != 0 || nobody == nullptr)) continue;
    fs::remove_all(root_ + "/config");
    fs::remove_all(root_ + "/elsewhere");
    fs::remove(root_ + "/elsewhere.key");
    const std::string sealed = protect_password("segredo");
    ASSERT_EQ(unprotect_password(sealed), "segredo");
    c.spoil();

    for (const auto& attempt : {std::function<void()>([] { protect_password("novo"); }),
                                std::function<void()>([&] { unprotect_password(sealed); })}) {
      try {
        attempt();
        ADD_FAILURE() << "no error";
      } catch (const EPasswordError& error) {
        EXPECT_THAT(error.reason(), HasSubstr("não é só deste usuário"));
        EXPECT_THAT(error.reason(), HasSubstr(folder));
      }
    }
  }
}

// The protected form of a password must fit what a read gives back (2047
// characters); a longer one is refused before anything is written.
TEST_F(SavedFieldsFile, PasswordTooLongToReadBackIsRefused) {
  struct Case {
    std::size_t size;
    std::string SavedFields::*member;
    const char* label;  // empty: saved
  };
  const Case cases[] = {
      {1490, &SavedFields::SenhaFarmacia, ""},  // 6 + base64 of 40 + 1490 bytes = 2046
      {1490, &SavedFields::SenhaVendedor, ""},
      {1491, &SavedFields::SenhaFarmacia, "Senha Farmácia"},
      {1491, &SavedFields::SenhaVendedor, "Senha Vendedor"},
      {100000, &SavedFields::SenhaVendedor, "Senha Vendedor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes");
    fs::remove(path_);
    SavedFields fields = typed();
    fields.*c.member = std::string(c.size, 'p');
    if (std::string(c.label).empty()) {
      write_saved_fields(path_, fields);
      const SavedFieldsRead read = read_saved_fields(path_);
      expect_same(read.fields, fields);
      EXPECT_TRUE(read.unreadable.empty());
      continue;
    }
    try {
      write_saved_fields(path_, fields);
      ADD_FAILURE() << "no error";
    } catch (const EPasswordError& error) {
      EXPECT_THAT(error.what(), HasSubstr(std::string("A senha do campo ") + c.label));
      EXPECT_THAT(error.what(), HasSubstr("no máximo 1490 bytes"));
    }
    EXPECT_FALSE(fs::exists(path_));
  }
}

// A settings file that is a symbolic link stays one: the file it leads to is
// replaced, in its own folder, and nothing is left beside either.
TEST_F(SavedFieldsFile, LinkedFileIsReplacedAtItsTarget) {
  const std::string other = root_ + "/other folder";
  struct Case {
    const char* what;
    std::string link_text;    // what the link at path_ holds
    std::string target;       // the file written
    std::string second_link;  // a link in between, or empty
    std::string second_text;
    bool target_exists;
  };
  const Case cases[] = {
      {"relative, same folder", "real.ini", folder() + "/real.ini", "", "", true},
      {"absolute, other folder", other + "/Quenlar.ini", other + "/Quenlar.ini", "", "", true},
      {"two links", "hop.ini", other + "/end.ini", folder() + "/hop.ini", "../other folder/end.ini",
       true},
      {"target not there yet", "../other folder/new.ini", other + "/new.ini", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder());
    fs::remove_all(other);
    fs::create_directory(folder());
    fs::create_directory(other);
    if (c.target_exists) put(c.target, "; kept\n[DadosSolicitacao]\nCNPJ=old\n");
    if (!c.second_link.empty()) fs::create_symlink(c.second_text, c.second_link);
    fs::create_symlink(c.link_text, path_);

    write_saved_fields(path_, typed());
    write_saved_fields(path_, typed());  // and again, through the same link

    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(fs::read_symlink(path_), c.link_text);
    if (!c.second_link.empty()) {
      EXPECT_TRUE(fs::is_symlink(c.second_link));
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.target)));
    expect_same(read_saved_fields(c.target).fields, typed());
    if (c.target_exists) {
      EXPECT_THAT(slurp(c.target), StartsWith("; kept\n"));
    }
    const auto entries = [](const std::string& dir) {
      return std::distance(fs::directory_iterator(dir), {});
    };
    // The link, the target and any link in between; no temporary file.
    EXPECT_EQ(entries(folder()) + entries(other), c.second_link.empty() ? 2 : 3);
  }
}

// A file that is there but cannot be read is an error, said by the window;
// only a missing one reads as empty.
TEST_F(SavedFieldsFile, AFileThatIsThereButCannotBeReadIsAnError) {
  // A folder by the file's name cannot be read as one, not even by root.
  fs::create_directory(path_);
  try {
    read_saved_fields(path_);
    ADD_FAILURE() << "no error";
  } catch (const EIniFileException& error) {
    EXPECT_STREQ(error.what(), ("Unable to read " + path_).c_str());
  }
  // A missing file, or a missing folder, is no error.
  expect_same(read_saved_fields(folder() + "/none.ini").fields, SavedFields{});
  EXPECT_NO_THROW(read_saved_fields(root_ + "/no folder/Quenlar.ini"));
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
  expect_same(read_saved_fields(path_).fields, typed());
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

// Runs body as the unprivileged user "nobody" when the test runs as root, who
// writes into any folder: in a child process that owns the tree at root and
// drops root's rights first. Returns what body returns; as another user, body
// runs here.
std::string as_unprivileged_user(const std::string& root, const std::function<std::string()>& body) {
  if (::geteuid() != 0) return body();
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) return "there is no user nobody";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  if (::chown(root.c_str(), uid, gid) != 0) return "chown failed";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (::lchown(entry.path().c_str(), uid, gid) != 0) return "chown failed";
  }
  int ends[2];
  if (::pipe(ends) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    std::string result = "could not become nobody";
    if (::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0) {
      result = ::geteuid() == 0 ? "still root" : body();
    }
    const ssize_t written = ::write(ends[1], result.data(), result.size());
    ::_exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
  }
  ::close(ends[1]);
  std::string result;
  char buffer[256];
  for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) result.append(buffer, got);
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed";
  return result;
}

TEST_F(SavedFieldsFile, ReadOnlyFolderFails) {
  put(path_, "[DadosSolicitacao]\nCNPJ=old\n");
  const std::string before = slurp(path_);
  fs::permissions(folder(), fs::perms::owner_read | fs::perms::owner_exec);
  const std::string message = as_unprivileged_user(root_, [&] {
    try {
      write_saved_fields(path_, typed());
      return std::string("no error");
    } catch (const EIniFileException& error) {
      return std::string(error.what());
    }
  });
  EXPECT_EQ(message, "Unable to write to " + path_);
  EXPECT_EQ(slurp(path_), before);
}

TEST_F(SavedFieldsFile, PathIsTheProgramFolderAndTheFileName) {
  const std::string path = saved_fields_path();
  EXPECT_EQ(path.front(), '/');
  EXPECT_EQ(path.substr(path.rfind('/')), "/Quenlar.ini");
}

}  // namespace
}  // namespace quenlar
