/* Starting a program as the child of a test helper under Wine, so that it cannot outlive the
 * helper, and reading its end as Wine records it: shared by tests/windows_test_launcher.c and
 * tests/app/wine_scene.cpp. C, for the launcher; the scene's program includes it from C++. */
#pragma once

#include <windows.h>

#include <wchar.h>

/* The command line after its first `count` arguments, each parsed as the C runtime parses it:
 * quoted or up to the first blank. */
static inline const wchar_t* windows_child_skip_arguments(const wchar_t* line, int count) {
  for (int skipped = 0; skipped < count; ++skipped) {
    BOOL quoted = FALSE;
    for (; *line && (quoted || (*line != L' ' && *line != L'\t')); ++line) {
      if (*line == L'"')
        quoted = !quoted;
    }
    while (*line == L' ' || *line == L'\t')
      ++line;
  }
  return line;
}

/* Starts the program (`program`, or the first word of `command_line` when it is NULL) with this
 * process's standard handles, in a job that is killed when this process's handle to it closes:
 * neither the child nor any process it starts outlives this process. The child is started
 * suspended and resumed once it is in the job, so that it cannot start a process of its own
 * before. `command_line` is written to, as CreateProcessW may. On failure returns FALSE with what
 * failed in `failed` (and the error in GetLastError). */
static inline BOOL windows_child_start(const wchar_t* program, wchar_t* command_line,
                                       PROCESS_INFORMATION* child, const char** failed) {
  const HANDLE job = CreateJobObjectW(NULL, NULL);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  ZeroMemory(&limits, sizeof limits);
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!job ||
      !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    *failed = "cannot make the job object";
    return FALSE;
  }
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  const HANDLE standard[] = {startup.hStdInput, startup.hStdOutput, startup.hStdError};
  for (int i = 0; i < 3; ++i) {
    if (standard[i] && standard[i] != INVALID_HANDLE_VALUE)
      SetHandleInformation(standard[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  if (!CreateProcessW(program, command_line, NULL, NULL, TRUE, CREATE_SUSPENDED, NULL, NULL,
                      &startup, child)) {
    *failed = "cannot start the program";
    return FALSE;
  }
  if (!AssignProcessToJobObject(job, child->hProcess)) {
    TerminateProcess(child->hProcess, 1);
    *failed = "cannot put the program in the job";
    return FALSE;
  }
  ResumeThread(child->hThread);
  CloseHandle(child->hThread);
  child->hThread = NULL;
  return TRUE;
}

/* The child's exit code as this process's Unix exit status, whose low byte is all that reaches
 * the caller: a failure whose low byte is 0 (an NTSTATUS such as 0xC0000100) would read as
 * success, so it becomes 1. */
static inline int windows_child_exit_status(DWORD code) {
  return code != 0 && (code & 0xff) == 0 ? 1 : (int)code;
}
