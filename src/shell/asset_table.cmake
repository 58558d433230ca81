# kestrano_asset_table(<target> DIRECTORY <folder> FUNCTION <namespace::function>
#                      [HEADER <file name>] [DEPENDS <files or targets>...])
#
# Turns a folder of built pages into the static library <target>, whose generated header (by
# default <target>.h, on the library's include path) declares
#     const kestrano::shell::EmbeddedAssets& <namespace::function>();
# the asset table of every file under the folder (keys "/" + the path under the folder, brotli
# streams with a window of 2^22, a perfect hash over SipHash-1-3) with the SHA-256 hashes of its
# scripts. The table is generated again when a file of the folder changes; for a folder that is
# itself built (by Vite, say, into the build tree), name the step's output or stamp file in DEPENDS
# so that the table follows each new build of the pages.
function(kestrano_asset_table target)
  cmake_parse_arguments(ARG "" "DIRECTORY;FUNCTION;HEADER" "DEPENDS" ${ARGN})
  if(NOT ARG_DIRECTORY OR NOT ARG_FUNCTION)
    message(FATAL_ERROR "kestrano_asset_table(${target}): DIRECTORY and FUNCTION are required")
  endif()
  if(NOT ARG_HEADER)
    set(ARG_HEADER "${target}.h")
  endif()
  get_filename_component(folder "${ARG_DIRECTORY}" ABSOLUTE)
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  file(MAKE_DIRECTORY "${out_dir}")
  # A folder of the source tree is followed file by file. A folder that the build writes is followed
  # by its DEPENDS alone: a glob of it would find new files after every build of the pages and
  # configure (and build) the project once more.
  set(files)
  cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${folder}" NORMALIZE built)
  if(NOT built)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS "${folder}/*")
  elseif(NOT ARG_DEPENDS)
    message(FATAL_ERROR "kestrano_asset_table(${target}): a folder of the build tree needs DEPENDS")
  endif()
  kestrano_generated_source(table GENERATOR kestrano_asset_table_gen
    OUTPUT "${out_dir}/${target}.cpp" "${out_dir}/${ARG_HEADER}"
    ARGS "${folder}" "${out_dir}/${target}.cpp" "${out_dir}/${ARG_HEADER}" "${ARG_FUNCTION}"
    DEPENDS ${files} ${ARG_DEPENDS}
    COMMENT "Asset table ${target} from ${folder}")
  add_library(${target} STATIC "${out_dir}/${target}.cpp")
  target_include_directories(${target} PUBLIC "${out_dir}")
  target_link_libraries(${target} PUBLIC kestrano_shell_assets)
endfunction()
