// Window classes of the desktop model.
#include <algorithm>
#include <cstring>

#include "base/ascii.h"
#include "win32/sim/state.h"

namespace kestrano::win32::sim::detail {

// Looks up a class owned by `process`. An atom is matched by map key and any other name by a
// case-insensitive match against each class's name. A class owned by another process is never
// returned, even when the atom or name matches.
WindowClass* find_class(State& st, LPCWSTR name, DWORD process) {
  if (name == nullptr)
    return nullptr;
  // The atom path needs no scan: the pointer's low word is the map key, and only the owner check
  // can still reject a found class.
  if (IS_INTRESOURCE(name)) {
    auto it = st.classes.find(static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name)));
    return it == st.classes.end() || it->second.process != process ? nullptr : &it->second;
  }
  for (auto& [atom, c] : st.classes)
    if (c.process == process && kestrano::base::ascii_iequals(c.name, name))
      return &c;
  return nullptr;
}

}  // namespace kestrano::win32::sim::detail

using namespace kestrano::win32::sim::detail;

// ---------------------------------------------------------------------------------------------
// Classes.

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* lpwcx) {
  SIM_ENTER_LOCKED("RegisterClassExW", 0);
  // Atom-form names are rejected because a registered class needs a string name for find_class's
  // name path. Negative extra sizes and a missing window procedure also fail.
  if (lpwcx == nullptr || lpwcx->cbSize != sizeof(WNDCLASSEXW) || lpwcx->lpszClassName == nullptr ||
      IS_INTRESOURCE(lpwcx->lpszClassName) || lpwcx->cbWndExtra < 0 || lpwcx->cbClsExtra < 0 ||
      lpwcx->lpfnWndProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Duplicates are per process and case-insensitive, so "Frame" then "FRAME" fails here, while
  // another process may register either name.
  if (find_class(st, lpwcx->lpszClassName, own_process_id()) != nullptr) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  WindowClass c;
  c.name = lpwcx->lpszClassName;
  // Atoms come from a counter in State, so unregistering a class does not free its atom for the
  // next registration.
  c.atom = st.next_atom++;
  c.instance = lpwcx->hInstance;
  c.style = lpwcx->style;
  c.proc = lpwcx->lpfnWndProc;
  c.wnd_extra = lpwcx->cbWndExtra;
  c.icon = lpwcx->hIcon;
  c.icon_small = lpwcx->hIconSm;
  c.cursor = lpwcx->hCursor;
  c.background = lpwcx->hbrBackground;
  c.process = own_process_id();
  // Keyed by atom, which is what find_class's atom path and set_class_icons look up.
  st.classes[c.atom] = c;
  return c.atom;
}

BOOL WINAPI UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance) {
  SIM_ENTER_LOCKED("UnregisterClassW", FALSE);
  WindowClass* c = find_class(st, lpClassName, own_process_id());
  // The instance must equal the one given at registration; a mismatch is reported as a missing
  // class rather than a distinct error.
  if (c == nullptr || c->instance != hInstance) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // A class stays registered while any window still counts it.
  if (c->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  st.classes.erase(c->atom);
  return TRUE;
}
