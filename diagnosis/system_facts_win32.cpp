/*
 * Gathers the Windows version, processor, code pages and local time as text for the diagnosis. Two
 * facts come from functions looked up by name at run time, with a plainer answer ready when the
 * lookup or the call fails. The time functions split the instant with the C runtime, while the
 * zone's name and offset come from Windows.
 */
#include <windows.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "common/wide_text.h"
#include "diagnosis/system_facts.h"

namespace quenlar::diagnosis {

namespace {

// The version Windows really is: GetVersionEx answers what the manifest names.
std::string windows_version() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  // ntdll is already loaded in a Windows process, so this only finds it; the handle adds no
  // reference and needs no FreeLibrary.
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return "Windows";
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): GetProcAddress gives a generic
  // pointer.
  const auto get_version = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
  OSVERSIONINFOW info{};
  // The callee reads the size to know which structure it was given, so it must be set before the
  // call.
  info.dwOSVersionInfoSize = sizeof info;
  if (get_version == nullptr || get_version(&info) != 0) return "Windows";
  return "Windows " + std::to_string(info.dwMajorVersion) + "." +
         std::to_string(info.dwMinorVersion) + " (build " + std::to_string(info.dwBuildNumber) +
         ")";
}

// The machine's processor, which a 32-bit program under WOW64 does not see as its own.
std::string machine() {
  USHORT process = 0;
  USHORT native = 0;
  using IsWow64Process2Fn = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
  // IsWow64Process2 is missing from older Windows. Importing it directly would keep the program
  // from starting there, so it is looked up and a null pointer leads to GetNativeSystemInfo below.
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  const auto is_wow64 =
      kernel == nullptr ? nullptr
                        : reinterpret_cast<IsWow64Process2Fn>(
                              reinterpret_cast<void*>(::GetProcAddress(kernel, "IsWow64Process2")));
  if (is_wow64 != nullptr && is_wow64(::GetCurrentProcess(), &process, &native)) {
    if (native == IMAGE_FILE_MACHINE_AMD64) return "x64";
    if (native == IMAGE_FILE_MACHINE_ARM64) return "ARM64";
    if (native == IMAGE_FILE_MACHINE_I386) return "x86";
  }
  SYSTEM_INFO info{};
  ::GetNativeSystemInfo(&info);
  return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ? "x64" : "x86";
}

}  // namespace

std::string system_description() { return windows_version() + ", " + machine(); }

std::string code_page() {
  return "ANSI " + std::to_string(::GetACP()) + ", OEM " + std::to_string(::GetOEMCP());
}

std::string local_time_text(std::chrono::system_clock::time_point instant) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
  std::tm local{};
  ::localtime_s(&local, &seconds);
  char text[64] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  TIME_ZONE_INFORMATION zone{};
  const DWORD which = ::GetTimeZoneInformation(&zone);
  // Bias is the zone's base, and the standard or daylight part is added to it. For Central Europe
  // in summer, -60 + -60 = -120, which becomes an offset of 120 and prints as "UTC+02:00".
  LONG bias = zone.Bias;
  std::wstring name = zone.StandardName;
  if (which == TIME_ZONE_ID_DAYLIGHT) {
    bias += zone.DaylightBias;
    name = zone.DaylightName;
  } else {
    bias += zone.StandardBias;
  }
  // Bias is UTC minus local time, in minutes.
  const LONG offset = -bias;
  // The sign is printed apart because division and remainder of a negative number would both carry
  // it: an offset of -210 gives '-', then 210 / 60 = 3 and 210 % 60 = 30, so "UTC-03:30".
  const LONG magnitude = offset < 0 ? -offset : offset;
  char utc[16] = {};
  std::snprintf(utc, sizeof utc, "UTC%c%02ld:%02ld", offset < 0 ? '-' : '+', magnitude / 60,
                magnitude % 60);
  return std::string(text) + " " + wide::narrowed(name) + " (" + utc + ")";
}

std::string local_date_text(std::chrono::system_clock::time_point instant) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
  std::tm local{};
  ::localtime_s(&local, &seconds);
  char text[16] = {};
  std::strftime(text, sizeof text, "%d/%m/%Y", &local);
  return text;
}

}  // namespace quenlar::diagnosis
