# Writes the source of the build identity (base/build_identity.h): the version, the commit the
# sources are at, the build time and the platform. Run by the build on every build (cmake -P), it
# writes the file only when the identity changed, so that nothing is compiled or linked again when
# nothing changed; the build time is the time of the build that first saw the sources as they are:
# a new commit, or a change in the working tree (the hash of `git status` and `git diff HEAD`),
# makes a new identity. SOURCE_DATE_EPOCH, when set, gives the time (reproducible builds).
#
#   cmake -DOUTPUT=<file> -DSOURCE_DIR=<dir> -DVERSION=<x.y.z> -DPLATFORM=<triple>
#         -P build_identity.cmake
foreach(variable OUTPUT SOURCE_DIR VERSION PLATFORM)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "build_identity.cmake: ${variable} is not set")
  endif()
endforeach()

find_program(git git)
set(head "")
set(state "")
if(git)
  execute_process(COMMAND "${git}" -C "${SOURCE_DIR}" rev-parse HEAD
                  OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT head MATCHES "^[0-9a-f]+$")
    set(head "")
  else()
    execute_process(COMMAND "${git}" -C "${SOURCE_DIR}" status --porcelain=v1 --untracked-files=normal
                    OUTPUT_VARIABLE status ERROR_QUIET)
    execute_process(COMMAND "${git}" -C "${SOURCE_DIR}" diff HEAD --no-ext-diff --no-color --binary
                    OUTPUT_VARIABLE diff ERROR_QUIET)
    string(SHA256 state "${status}\n${diff}")
  endif()
endif()
# Seven lower-case hexadecimal digits, whatever git would need to tell the commit apart.
if(head)
  string(SUBSTRING "${head}" 0 7 commit)
else()
  set(commit "0000000")
endif()

set(identity "${VERSION} ${head} ${state} ${PLATFORM}")
if(EXISTS "${OUTPUT}")
  file(STRINGS "${OUTPUT}" kept REGEX "^// identity: " LIMIT_COUNT 1)
  if(kept STREQUAL "// identity: ${identity}")
    return()
  endif()
endif()

string(TIMESTAMP built "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${OUTPUT}.new" "\
// Written by cmake/build_identity.cmake when the sources' identity changes.
// identity: ${identity}
#include \"base/build_identity.h\"

namespace kestrano::base {

const BuildIdentity& build_identity() {
  static constexpr BuildIdentity identity{\"${VERSION}\", \"${commit}\", \"${built}\", \"${PLATFORM}\"};
  return identity;
}

}  // namespace kestrano::base
")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
