# Precompiled headers that the targets share: a header of Qt (and of GoogleTest for the tests) is
# parsed once per build, not once per source file. GCC takes a shared header only where the
# flags it was made with match (position-independent code, the macros it looks at); where they
# do not it reads the headers as usual, and -Winvalid-pch says so. Clang refuses such a header
# outright, so only GCC builds share them.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(ZELK_SHARE_HEADERS ON)
  target_compile_options(zelk_warnings INTERFACE -Winvalid-pch)
else()
  set(ZELK_SHARE_HEADERS OFF)
endif()

# zelk_make_shared_headers(TARGET headers...): TARGET makes a precompiled header of the headers.
function(zelk_make_shared_headers target)
  if(ZELK_SHARE_HEADERS)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# zelk_use_shared_headers(TARGET OWNER): TARGET compiles with OWNER's precompiled header.
function(zelk_use_shared_headers target owner)
  if(ZELK_SHARE_HEADERS)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endif()
endfunction()

# zelk_share_headers_below(DIR OWNER [EXCEPT targets...]): every static library made in a folder
# under DIR, but OWNER, those named and those with a header of their own, compiles with OWNER's
# precompiled header. A library added the ordinary way in a new folder takes part without a line
# of its own.
function(zelk_share_headers_below dir owner)
  cmake_parse_arguments(ARG "" "" "EXCEPT" ${ARGN})
  zelk_share_headers_walk(${PROJECT_SOURCE_DIR} ${dir} ${owner} "${ARG_EXCEPT}")
endfunction()

function(zelk_share_headers_walk folder dir owner except)
  cmake_path(IS_PREFIX dir ${folder} NORMALIZE inside)
  if(inside)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(own ${target} PRECOMPILE_HEADERS)
      get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
      if(type STREQUAL "STATIC_LIBRARY" AND NOT target STREQUAL owner AND NOT target IN_LIST except
         AND NOT own AND NOT reused)
        zelk_use_shared_headers(${target} ${owner})
      endif()
    endforeach()
  endif()
  get_property(subdirs DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    zelk_share_headers_walk(${subdir} ${dir} ${owner} "${except}")
  endforeach()
endfunction()
