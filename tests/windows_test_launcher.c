/* Runs one Windows test program as its child and ends with the child's exit code:
 *   windows_test_launcher.exe PROGRAM [ARGUMENT...]
 *
 * Under Wine, a process whose last Windows thread has ended is still a Unix process that has to
 * finish exiting, and wineserver kills it (SIGKILL) when it has not done so within a second. On a
 * loaded machine a test program of many threads can take longer: it has passed and set its exit
 * code, yet whoever started it sees a process killed by a signal. The launcher reads the exit
 * code from Wine instead (GetExitCodeProcess, set when the last thread ended), so a kill after the
 * end changes nothing, while a test that failed or crashed still ends with its own non-zero code.
 *
 * Wine gives exit code 0 to a process whose Unix process was killed while it ran (by the kernel
 * out of memory, say). So that such a run cannot pass, the launcher also names a file in
 * TEST_PREMATURE_EXIT_FILE, which GoogleTest makes when it starts the tests and deletes when it
 * has finished them: the file made here beforehand and still there at exit fails the run.
 *
 * The child inherits the standard handles (its output goes where the launcher's goes) and runs in
 * a job that is killed when the launcher's handle to it closes, so that neither the child nor any
 * process it started outlives the launcher when the launcher is stopped. */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

/* The command line after its first argument (the launcher's own name), parsed as the C runtime
 * parses it: quoted or up to the first blank. */
static const wchar_t* after_first_argument(const wchar_t* line) {
  BOOL quoted = FALSE;
  for (; *line && (quoted || (*line != L' ' && *line != L'\t')); ++line) {
    if (*line == L'"')
      quoted = !quoted;
  }
  while (*line == L' ' || *line == L'\t')
    ++line;
  return line;
}

static int fail(const char* what) {
  fprintf(stderr, "windows_test_launcher: %s: error %lu\n", what, GetLastError());
  return 1;
}

int main(void) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments || count < 2) {
    fprintf(stderr, "usage: windows_test_launcher PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  /* The program's Windows path (CMake names it by its Unix path on drive Z:). */
  wchar_t program[MAX_PATH];
  const DWORD length = GetFullPathNameW(arguments[1], MAX_PATH, program, NULL);
  if (length == 0 || length >= MAX_PATH)
    return fail("cannot resolve the program's path");

  const HANDLE job = CreateJobObjectW(NULL, NULL);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {0};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!job ||
      !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return fail("cannot make the job object");

  STARTUPINFOW startup = {0};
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
  wchar_t folder[MAX_PATH];
  wchar_t marker[MAX_PATH];
  if (!GetTempPathW(MAX_PATH, folder) || !GetTempFileNameW(folder, L"kst", 0, marker) ||
      !SetEnvironmentVariableW(L"TEST_PREMATURE_EXIT_FILE", marker))
    return fail("cannot make the file of an unfinished run");

  /* CreateProcessW may write to the command line it is given: a copy of the launcher's own. */
  const wchar_t* rest = after_first_argument(GetCommandLineW());
  wchar_t* line = HeapAlloc(GetProcessHeap(), 0, (wcslen(rest) + 1) * sizeof *line);
  if (!line)
    return fail("cannot copy the command line");
  wcscpy(line, rest);
  /* Started suspended, so that it is in the job before it can start a process of its own. */
  PROCESS_INFORMATION child;
  if (!CreateProcessW(program, line, NULL, NULL, TRUE, CREATE_SUSPENDED, NULL, NULL, &startup,
                      &child))
    return fail("cannot start the program");
  if (!AssignProcessToJobObject(job, child.hProcess)) {
    TerminateProcess(child.hProcess, 1);
    return fail("cannot put the program in the job");
  }
  ResumeThread(child.hThread);
  CloseHandle(child.hThread);

  DWORD code = 1;
  if (WaitForSingleObject(child.hProcess, INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(child.hProcess, &code))
    return fail("cannot wait for the program");
  if (GetFileAttributesW(marker) != INVALID_FILE_ATTRIBUTES) {
    DeleteFileW(marker);
    if (code == 0) {
      fprintf(stderr, "windows_test_launcher: the program ended before its tests had finished\n");
      return 1;
    }
  }
  /* The code reaches the caller as a Unix exit status, its low byte: a failure whose low byte
   * is 0 (an NTSTATUS such as 0xC0000100) would read as success. */
  if (code != 0 && (code & 0xff) == 0)
    code = 1;
  return (int)code;
}
