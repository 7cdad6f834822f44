// The settings that Windows itself enforces and Wine cannot show at work: the
// values given to the system are read back.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process_start.h"
#include "service/system_proxy_win32.h"
#include "station/tool_job_win32.h"
#include "store/private_file_win32.h"

// mingw-w64's werapi.h does not compile on its own.
extern "C" HRESULT WINAPI WerGetFlags(HANDLE process, PDWORD flags);

namespace quenlar {
namespace {

// Runs first in this process, before anything else starts OpenSSL.
TEST(ProcessStart, SystemDllsOnlyNoOpenSslConfigurationNoHeapInCrashReports) {
  // A configuration that would raise every context's lowest TLS version.
  char folder[MAX_PATH];
  ASSERT_NE(::GetTempPathA(MAX_PATH, folder), 0u);
  const std::string config = std::string(folder) + "quenlar-edges-openssl.cnf";
  std::ofstream(config) << "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\n"
                           "system_default = tls\n[tls]\nMinProtocol = TLSv1.3\n";
  ASSERT_EQ(_putenv_s("OPENSSL_CONF", config.c_str()), 0);

  EXPECT_TRUE(platform::secure_process_start());

  // libcurl asks for the configuration later on; it must stay unread.
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr);
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(SSL_CTX_get_min_proto_version(context), 0);
  SSL_CTX_free(context);
  std::remove(config.c_str());

  DWORD flags = 0;
  if (SUCCEEDED(WerGetFlags(::GetCurrentProcess(), &flags))) {
    EXPECT_NE(flags & 1u, 0u);  // WER_FAULT_REPORTING_FLAG_NOHEAP
  }
}

TEST(PrivateFileAccess, GrantsTheUserAloneAndInheritsNothing) {
  win32::UserOnlyAccess access;
  ASSERT_TRUE(access.ok());
  SECURITY_ATTRIBUTES* attributes = access.attributes();
  EXPECT_FALSE(attributes->bInheritHandle);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(
      ::GetSecurityDescriptorControl(attributes->lpSecurityDescriptor, &control, &revision));
  EXPECT_NE(control & SE_DACL_PRESENT, 0);
  EXPECT_NE(control & SE_DACL_PROTECTED, 0);

  ACL_SIZE_INFORMATION size{};
  ASSERT_TRUE(::GetAclInformation(access.acl(), &size, sizeof size, AclSizeInformation));
  ASSERT_EQ(size.AceCount, 1u);
  void* entry = nullptr;
  ASSERT_TRUE(::GetAce(access.acl(), 0, &entry));
  const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(allowed->Mask, GENERIC_ALL);

  // The user of this process's token.
  HANDLE token = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD length = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &length);
  std::vector<unsigned char> user(length);
  ASSERT_TRUE(::GetTokenInformation(token, TokenUser, user.data(), length, &length));
  ::CloseHandle(token);
  EXPECT_TRUE(::EqualSid(const_cast<DWORD*>(&allowed->SidStart),
                         reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid));
}

// Wine takes the limits but reads back none of them: the limits given are
// what is checked.
TEST(StationToolJob, EndsAllOnCloseAndLimitsTheProcesses) {
  const JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = win32::tool_job_limits();
  EXPECT_EQ(limits.BasicLimitInformation.LimitFlags,
            DWORD(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_ACTIVE_PROCESS));
  EXPECT_EQ(limits.BasicLimitInformation.ActiveProcessLimit, win32::kToolProcessLimit);
  const HANDLE job = win32::new_tool_job();
  ASSERT_NE(job, nullptr);
  ::CloseHandle(job);
}

TEST(SystemProxyAutoConfiguration, NeverLogsOnByItself) {
  struct Case {
    std::wstring script;
    DWORD flags;
  };
  const Case cases[] = {
      {L"", WINHTTP_AUTOPROXY_AUTO_DETECT},
      {L"http://127.0.0.1:9/proxy.pac", WINHTTP_AUTOPROXY_CONFIG_URL},
  };
  for (const Case& c : cases) {
    const WINHTTP_AUTOPROXY_OPTIONS options = win32::autoproxy_options(c.script);
    EXPECT_EQ(options.dwFlags, c.flags);
    EXPECT_EQ(options.fAutoLogonIfChallenged, FALSE);
    if (!c.script.empty()) EXPECT_EQ(options.lpszAutoConfigUrl, c.script);
  }
}

}  // namespace
}  // namespace quenlar
