// Running the station tool on Windows: CreateProcessW on the tool itself, its
// arguments quoted by the rules of CommandLineToArgvW, no cmd.exe. Output and
// error streams share one pipe, read while the tool runs; standard input is
// the NUL device; no console window is made. The tool and whatever it starts
// run in a job that is closed, ending them all, when the call returns.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/wide_text.h"
#include "station/program_folder.h"
#include "station/run_tool.h"
#include "station/station_dna.h"
#include "station/tool_job_win32.h"

namespace quenlar {

namespace {

using run_tool::Clock;

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

struct AttributeListDeleter {
  void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
    ::DeleteProcThreadAttributeList(list);
    ::HeapFree(::GetProcessHeap(), 0, list);
  }
};
using AttributeList = std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, AttributeListDeleter>;

// One argument as CommandLineToArgvW and the C runtime read it back: quoted
// when it is empty or holds a blank, a tab or a quote; a quote escaped by a
// backslash, backslashes doubled only before a quote or the closing quote.
std::wstring quoted_argument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring out = L"\"";
  for (auto it = argument.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != argument.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == argument.end()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(*it);
  }
  out.push_back(L'"');
  return out;
}

// The program's own name is read up to the next quote, without escapes: a
// path never holds a quote, so quoting it whole is enough.
std::wstring command_line(const std::wstring& tool, const std::vector<std::string>& Comando) {
  std::wstring line = L"\"" + tool + L"\"";
  for (std::size_t i = 1; i < Comando.size(); ++i) {
    line += L' ';
    line += quoted_argument(wide::widened(Comando[i]));
  }
  return line;
}

// The tool's full path; a Windows program carries ".exe", as a command line
// would have added.
std::wstring tool_path(const std::string& name) {
  std::filesystem::path path(wide::widened(name));
  if (!path.has_extension()) path += L".exe";
  std::error_code error;
  const auto absolute = std::filesystem::absolute(path, error);
  return error ? path.wstring() : absolute.wstring();
}

enum class PipeState { Data, Empty, Closed };

// Reads what is in the pipe now, at most 255 bytes and never past the limit.
PipeState read_available(HANDLE pipe, std::string& bytes) {
  DWORD available = 0;
  if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return PipeState::Closed;
  if (available == 0) return PipeState::Empty;
  char buffer[256];
  DWORD wanted = available < 255 ? available : 255;
  const std::size_t room = kStationToolOutputLimit - bytes.size();
  if (wanted > room) wanted = static_cast<DWORD>(room);
  DWORD got = 0;
  if (!::ReadFile(pipe, buffer, wanted, &got, nullptr) || got == 0) return PipeState::Closed;
  bytes.append(buffer, got);
  return PipeState::Data;
}

// What is left in the pipe after the tool was ended, without waiting.
void drain(HANDLE pipe, std::string& bytes) {
  for (int reads = 0; reads < 4096 && bytes.size() < kStationToolOutputLimit; ++reads) {
    if (read_available(pipe, bytes) != PipeState::Data) return;
  }
}

// A started tool: the job that holds it and what it starts, its process and
// the read end of the pipe it writes to.
struct StartedTool {
  UniqueHandle job;
  UniqueHandle process;
  UniqueHandle output;

  // Ends the tool and everything it started.
  void end() const {
    ::TerminateJobObject(job.get(), 1);
    ::TerminateProcess(process.get(), 1);
  }
};

// The attribute list that lets the child inherit these handles and no other.
AttributeList inherit_only(HANDLE* handles, std::size_t size) {
  SIZE_T list_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  AttributeList attributes(
      static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(::HeapAlloc(::GetProcessHeap(), 0, list_size)));
  if (!attributes) return nullptr;
  if (!::InitializeProcThreadAttributeList(attributes.get(), 1, 0, &list_size)) {
    ::HeapFree(::GetProcessHeap(), 0, attributes.release());
    return nullptr;
  }
  if (!::UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                   size, nullptr, nullptr)) {
    return nullptr;
  }
  return attributes;
}

std::optional<StartedTool> start_tool(const std::vector<std::string>& Comando) {
  // Only the write end is inherited, and only by this child (the handle list).
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_raw = nullptr;
  HANDLE write_raw = nullptr;
  if (!::CreatePipe(&read_raw, &write_raw, &inheritable, 0)) return std::nullopt;
  UniqueHandle read_end(read_raw);
  UniqueHandle write_end(write_raw);
  if (!::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0)) return std::nullopt;
  UniqueHandle no_input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (no_input.get() == INVALID_HANDLE_VALUE) return std::nullopt;
  HANDLE inherited[] = {write_end.get(), no_input.get()};
  const AttributeList attributes = inherit_only(inherited, sizeof inherited);
  if (!attributes) return std::nullopt;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = no_input.get();
  startup.StartupInfo.hStdOutput = write_end.get();
  startup.StartupInfo.hStdError = write_end.get();
  startup.lpAttributeList = attributes.get();

  UniqueHandle job(win32::new_tool_job());
  if (!job) return std::nullopt;
  const std::wstring tool = tool_path(Comando.front());
  std::wstring line = command_line(tool, Comando);
  const std::wstring folder = wide::widened(program_folder());
  PROCESS_INFORMATION process{};
  const BOOL started =
      ::CreateProcessW(tool.c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT |
                           CREATE_UNICODE_ENVIRONMENT,
                       nullptr, folder.c_str(), &startup.StartupInfo, &process);
  write_end.reset();
  no_input.reset();
  if (!started) return std::nullopt;
  UniqueHandle child(process.hProcess);
  const UniqueHandle thread(process.hThread);
  // A tool outside its job would outlive the call with whatever it started.
  if (!::AssignProcessToJobObject(job.get(), child.get())) {
    ::TerminateProcess(child.get(), 1);
    return std::nullopt;
  }
  ::ResumeThread(thread.get());
  return StartedTool{std::move(job), std::move(child), std::move(read_end)};
}

DWORD milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<DWORD>(left > 0 ? left : 0);
}

// Reads the tool's output until it closes its streams, the output limit or
// the deadline; at a limit the tool is ended and what it left is kept.
std::string read_bounded(const StartedTool& tool, Clock::time_point deadline) {
  std::string bytes;
  bool ended_early = false;
  for (;;) {
    if (bytes.size() >= kStationToolOutputLimit || Clock::now() >= deadline) {
      ended_early = true;
      break;
    }
    const PipeState state = read_available(tool.output.get(), bytes);
    if (state == PipeState::Closed) break;
    if (state == PipeState::Empty) {
      // Nothing to read: wait a little, or less when the tool ends meanwhile.
      const DWORD left = milliseconds_until(deadline);
      ::WaitForSingleObject(tool.process.get(), left < 5 ? left : 5);
    }
  }
  if (ended_early) {
    tool.end();
    drain(tool.output.get(), bytes);
  }
  if (bytes.size() > kStationToolOutputLimit) bytes.resize(kStationToolOutputLimit);
  return bytes;
}

}  // namespace

JOBOBJECT_EXTENDED_LIMIT_INFORMATION win32::tool_job_limits() {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_ACTIVE_PROCESS;
  limits.BasicLimitInformation.ActiveProcessLimit = kToolProcessLimit;
  return limits;
}

HANDLE win32::new_tool_job() {
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = tool_job_limits();
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
    return nullptr;
  }
  return job.release();
}

namespace run_tool {

std::string output_of(const std::vector<std::string>& Comando, Clock::time_point deadline) {
  const std::optional<StartedTool> tool = start_tool(Comando);
  if (!tool) return {};
  std::string bytes = read_bounded(*tool, deadline);
  if (::WaitForSingleObject(tool->process.get(), milliseconds_until(deadline)) != WAIT_OBJECT_0) {
    tool->end();
    ::WaitForSingleObject(tool->process.get(), 5000);
  }
  return bytes;
}

// The tool's bytes are text in the system's ANSI code page.
std::string text_of(std::string_view bytes) { return wide::from_system_code_page(bytes); }

}  // namespace run_tool

}  // namespace quenlar
