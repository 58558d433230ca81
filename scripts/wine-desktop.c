/* The desktop of a run of scripts/wine-run: starts Wine's desktop process (explorer /desktop),
 * waits until it has made the desktop window, says "ready" on standard output and then stays until
 * it is killed, as a user of the desktop.
 *
 * Wine closes a desktop one second after its last user other than the desktop process has gone
 * (between two test programs, say), and then starts a new desktop process in the next program
 * that makes a window. That one inherits the program's standard error and other descriptors, so a
 * test's output stays open as long as it lives, and Wine waits only 10 s for it: on a loaded
 * machine it is slower, the program's windows cannot be made, and the late desktop process never
 * learns that its last user has gone. This process keeps the one desktop for the whole run.
 *
 * Usage: wine desktop.exe [SECONDS]   (how long to wait for the desktop, default 120)
 * Exits 1 with a message when the desktop could not be made or its process ended. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static BOOL is_explorer(HANDLE process) {
  wchar_t image[MAX_PATH];
  DWORD size = MAX_PATH;
  if (!QueryFullProcessImageNameW(process, 0, image, &size))
    return FALSE;
  const wchar_t* name = wcsrchr(image, L'\\');
  return _wcsicmp(name ? name + 1 : image, L"explorer.exe") == 0;
}

int main(int argc, char** argv) {
  const DWORD seconds = argc > 1 ? (DWORD)strtoul(argv[1], NULL, 10) : 120;
  wchar_t command[] = L"C:\\windows\\system32\\explorer.exe /desktop";
  STARTUPINFOW startup = {sizeof startup};
  PROCESS_INFORMATION started;
  if (!CreateProcessW(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &started)) {
    printf("wine-desktop: cannot start explorer: error %lu\n", GetLastError());
    return 1;
  }
  CloseHandle(started.hThread);
  /* The desktop process makes the desktop window before it first waits for input; it ends at
   * once when another desktop process (one that a service of the prefix started for a window of
   * its own) made it first. */
  if (WaitForInputIdle(started.hProcess, seconds * 1000) == WAIT_TIMEOUT &&
      WaitForSingleObject(started.hProcess, 0) == WAIT_TIMEOUT) {
    printf("wine-desktop: explorer was not ready within %lu s\n", seconds);
    TerminateProcess(started.hProcess, 1);
    return 1;
  }
  CloseHandle(started.hProcess);
  DWORD owner = 0;
  GetWindowThreadProcessId(GetDesktopWindow(), &owner);
  const HANDLE desktop = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner);
  if (!desktop || !is_explorer(desktop)) {
    printf("wine-desktop: the desktop window belongs to process %lu, which is not explorer\n",
           owner);
    return 1;
  }
  printf("ready: the desktop process is %lu\n", owner);
  fflush(stdout);
  WaitForSingleObject(desktop, INFINITE);
  printf("wine-desktop: the desktop process ended\n");
  return 1;
}
