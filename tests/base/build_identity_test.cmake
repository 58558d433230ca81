# cmake/build_identity.cmake in a git repository of its own: the first run writes the identity of
# the commit; a run with nothing changed leaves the file as it is; a change in the working tree or a
# new commit writes a new identity; outside a repository the commit is 0000000.
#   cmake -DSCRIPT=<build_identity.cmake> -DWORK=<empty folder> -P build_identity_test.cmake
set(repo "${WORK}/repo")
set(out "${WORK}/build_identity.cpp")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${repo}")

function(git)
  execute_process(COMMAND git -C "${repo}" ${ARGN} RESULT_VARIABLE failed OUTPUT_QUIET)
  if(failed)
    message(FATAL_ERROR "git ${ARGN} failed")
  endif()
endfunction()
function(identity source)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env ${ARGN} "${CMAKE_COMMAND}" "-DOUTPUT=${out}"
                          "-DSOURCE_DIR=${source}" -DVERSION=26.1.0 -DPLATFORM=x86_64-pc-windows-gnu
                          -P "${SCRIPT}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "the script failed")
  endif()
endfunction()
# The line that a rewrite of the file would drop.
function(mark)
  file(APPEND "${out}" "// kept\n")
endfunction()
function(expect what)
  file(READ "${out}" text)
  if(what STREQUAL "kept" AND NOT text MATCHES "// kept\n$")
    message(FATAL_ERROR "written again, though nothing changed:\n${text}")
  elseif(what STREQUAL "written" AND text MATCHES "// kept\n$")
    message(FATAL_ERROR "not written again, though the sources changed:\n${text}")
  endif()
endfunction()
function(expect_commit commit)
  file(READ "${out}" text)
  set(time "(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] [A-Z][a-z][a-z] [0-9][0-9][0-9][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] \\+0000")
  if(NOT text MATCHES "identity{\"26\\.1\\.0\", \"${commit}\", \"${time}\", \"x86_64-pc-windows-gnu\"}")
    message(FATAL_ERROR "not the identity of ${commit}:\n${text}")
  endif()
endfunction()
function(head variable)
  execute_process(COMMAND git -C "${repo}" rev-parse HEAD OUTPUT_VARIABLE id
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(SUBSTRING "${id}" 0 7 id)
  set(${variable} "${id}" PARENT_SCOPE)
endfunction()

git(init -q)
git(config user.email test@example.invalid)
git(config user.name Test)
file(WRITE "${repo}/a.txt" "one\n")
git(add a.txt)
git(commit -q -m one)
head(first)

identity("${repo}")
expect_commit("${first}")
mark()
identity("${repo}")
expect(kept)

# An edit, then a second edit of the same file: each is a new state of the sources.
file(WRITE "${repo}/a.txt" "two\n")
identity("${repo}")
expect(written)
expect_commit("${first}")
mark()
file(WRITE "${repo}/a.txt" "three\n")
identity("${repo}")
expect(written)
mark()
identity("${repo}")
expect(kept)

git(commit -q -a -m three)
head(second)
identity("${repo}")
expect(written)
expect_commit("${second}")

# The build time of a reproducible build.
file(REMOVE "${out}")
identity("${repo}" SOURCE_DATE_EPOCH=0)
file(READ "${out}" text)
if(NOT text MATCHES "\"Thu, 01 Jan 1970 00:00:00 \\+0000\"")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH not taken:\n${text}")
endif()

# Sources that are no git checkout (git is kept from looking in the folders above).
file(MAKE_DIRECTORY "${WORK}/plain")
identity("${WORK}/plain" "GIT_CEILING_DIRECTORIES=${WORK}")
expect_commit("0000000")
mark()
identity("${WORK}/plain" "GIT_CEILING_DIRECTORIES=${WORK}")
expect(kept)
