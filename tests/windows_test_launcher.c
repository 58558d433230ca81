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

#include "windows_child.h"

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

  wchar_t folder[MAX_PATH];
  wchar_t marker[MAX_PATH];
  if (!GetTempPathW(MAX_PATH, folder) || !GetTempFileNameW(folder, L"kst", 0, marker) ||
      !SetEnvironmentVariableW(L"TEST_PREMATURE_EXIT_FILE", marker))
    return fail("cannot make the file of an unfinished run");

  /* CreateProcessW may write to the command line it is given: a copy of the launcher's own. */
  const wchar_t* rest = windows_child_skip_arguments(GetCommandLineW(), 1);
  wchar_t* line = HeapAlloc(GetProcessHeap(), 0, (wcslen(rest) + 1) * sizeof *line);
  if (!line)
    return fail("cannot copy the command line");
  wcscpy(line, rest);
  PROCESS_INFORMATION child;
  const char* failed = NULL;
  if (!windows_child_start(program, line, &child, &failed))
    return fail(failed);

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
  return windows_child_exit_status(code);
}
