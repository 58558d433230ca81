# kestrano_windows_resources(<target>)
#
# Adds the Windows resources of the program to the executable <target>: the application icon
# (icon.ico, drawn by kestrano_icon_gen at build time), the application manifest
# (kestrano_windows_manifest: Common Controls 6.0.0.0, per-monitor DPI awareness) and the version block (file and product version from the
# project's version, product name and description, company and copyright lines from the build
# settings KESTRANO_COMPANY_NAME and KESTRANO_COPYRIGHT, a language-neutral Unicode translation).
# In a cross build the icon generator runs through the cross-compiling emulator.
set(KESTRANO_COMPANY_NAME "ZVK Software" CACHE STRING "The maker's company name (package authors, version block)")
set(KESTRANO_COPYRIGHT "Copyright (C) ZVK Software" CACHE STRING "The copyright line of the version block")
set(KESTRANO_SHELL_WINDOWS_DIR "${CMAKE_CURRENT_LIST_DIR}/windows" CACHE INTERNAL "")

# kestrano_windows_resource_files(<folder> <rc variable>): writes <folder>/kestrano.rc and the rule
# that draws <folder>/icon.ico; sets the variable to the resource script's path.
function(kestrano_windows_resource_files out rc_var)
  set(KESTRANO_ICON_FILE "${out}/icon.ico")
  configure_file("${KESTRANO_SHELL_WINDOWS_DIR}/kestrano.rc.in" "${out}/kestrano.rc" @ONLY)
  kestrano_generated_source(icon GENERATOR kestrano_icon_gen OUTPUT "${KESTRANO_ICON_FILE}"
    ARGS "${out}" COMMENT "Application icon in ${out}")
  set_source_files_properties("${out}/kestrano.rc" PROPERTIES OBJECT_DEPENDS "${KESTRANO_ICON_FILE}")
  set(${rc_var} "${out}/kestrano.rc" PARENT_SCOPE)
endfunction()

function(kestrano_windows_resources target)
  kestrano_windows_resource_files("${CMAKE_CURRENT_BINARY_DIR}/${target}-resources" rc)
  target_sources(${target} PRIVATE "${rc}")
  kestrano_windows_manifest(${target})
endfunction()
