# Unity builds (DRAVIK_UNITY, on by default): a component's sources compiled eight to a
# unit, which saves most of the header parsing, about half the compile time. Each file's
# functions and arithmetic are the same either way. Left alone in their
# own units: the files that define file-local names another file of the same component
# also defines, every file named after a function a level re-versions (its archive
# member must hold that function and nothing else), and the one file that calls into the
# C glue (a unit holding it would need the glue in every program that links the unit).
# The text decoders (multiformat/encoding*.cpp) stay alone too: a test reads the imports
# of their own archive members. A new clash shows as a compile error
# in unity builds only; the file then joins this list.
set(DRAVIK_UNITY_ALONE
    multiformat/linear/code128.cpp multiformat/linear/code39.cpp multiformat/linear/code93.cpp
    multiformat/linear/ean_upc.cpp multiformat/linear/itf.cpp
    multiformat/databar_stacked.cpp multiformat/expanded_stacked.cpp
    native-core/experiment/policy_phases.cpp native-core/frame_resolve_conflicts.cpp)
function(dravik_unity target sources)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  file(GLOB reversioned CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/levels/*/*.cpp)
  set(alone_names "")
  foreach(file IN LISTS reversioned)
    get_filename_component(name ${file} NAME)
    list(APPEND alone_names ${name})
  endforeach()
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
    get_filename_component(name ${source} NAME)
    if(relative IN_LIST DRAVIK_UNITY_ALONE OR name IN_LIST alone_names OR relative MATCHES "^multiformat/encoding")
      set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# dravik_component(target dir): a static PIC library of every .cpp below dir (compiled
# once, linked into each of the four libraries and into the tests). A folder with no
# sources yet gets one empty generated source, so that every component is a static
# library and the link lines stay the same.
function(dravik_component target dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/${dir}/*.cpp ${PROJECT_SOURCE_DIR}/${dir}/*.cc)
  list(FILTER sources EXCLUDE REGEX "/scanner/levels/")
  list(FILTER sources EXCLUDE REGEX "_abi\\.cpp$")
  if(NOT sources)
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
    file(CONFIGURE OUTPUT ${sources} CONTENT "// ${dir}/ has no sources yet.\n")
  endif()
  add_library(${target} STATIC ${sources})
  if(DRAVIK_UNITY)
    dravik_unity(${target} "${sources}")
  endif()
  set_property(GLOBAL APPEND PROPERTY DRAVIK_COMPONENTS ${target})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${target} PUBLIC dravik_flags nlohmann_json::nlohmann_json)
endfunction()

# dravik_link_engines(target scope): links every component as one group that the linker
# rescans (the components refer to each other in both directions).
function(dravik_link_engines target scope)
  get_property(components GLOBAL PROPERTY DRAVIK_COMPONENTS)
  list(JOIN components "," members)
  target_link_libraries(${target} ${scope} "$<LINK_GROUP:RESCAN,${members}>")
endfunction()

# dravik_abi: every exported C function. The C glue lives in files named *_abi.cpp
# (in scanner/, native-core/, multiformat/); they are compiled once into an object
# library that each shared library links whole, since nothing inside a library refers
# to its exported functions.
function(dravik_abi_objects)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/scanner/*_abi.cpp ${PROJECT_SOURCE_DIR}/native-core/*_abi.cpp
       ${PROJECT_SOURCE_DIR}/multiformat/*_abi.cpp ${PROJECT_SOURCE_DIR}/recovery-core/*_abi.cpp)
  add_library(dravik_abi OBJECT ${sources})
  target_link_libraries(dravik_abi PUBLIC dravik_scanner_core)
endfunction()

# Level versions. A function with level versions is declared once in the shared
# headers. Its very-high version lives in a translation unit of its own (named after
# the function) inside the shared components; a build that re-versions it defines the
# same function in levels/<level>/<function>.cpp. The level's objects are linked before
# the archives, so the archive member holding the very-high version is never pulled
# into that build (a TU that mixed it with other code would fail the link with a
# duplicate definition rather than go unnoticed).
#
# dravik_level(level dir): the level's own translation units (its build definition and
# the versions of the functions it re-versions) as an object library, and the shared
# library libdravik_<level> that links them with the shared components. The object
# library is also what tests link to get one build's selection of versions. The library
# exports what <dir>/exports.map names when the level has one, else scanner/exports.map.
function(dravik_level level dir)
  file(GLOB versions CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  # A level file must carry the name of the shared file it replaces: under any other name
  # the shared file would join a unity unit and the link would take both definitions.
  file(GLOB_RECURSE shared_sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/scanner/*.cpp ${PROJECT_SOURCE_DIR}/native-core/*.cpp
       ${PROJECT_SOURCE_DIR}/recovery-core/*.cpp ${PROJECT_SOURCE_DIR}/multiformat/*.cpp)
  set(shared_names "")
  foreach(file IN LISTS shared_sources)
    get_filename_component(name ${file} NAME)
    list(APPEND shared_names ${name})
  endforeach()
  foreach(file IN LISTS versions)
    get_filename_component(name ${file} NAME)
    if(NOT name IN_LIST shared_names)
      message(FATAL_ERROR "${dir}/${name} replaces no shared file of that name")
    endif()
  endforeach()
  set(level_sources ${PROJECT_SOURCE_DIR}/scanner/levels/${level}.cpp ${versions})
  list(REMOVE_DUPLICATES level_sources)
  set(exports ${PROJECT_SOURCE_DIR}/scanner/exports.map)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${dir}/exports.map)
    set(exports ${PROJECT_SOURCE_DIR}/${dir}/exports.map)
  endif()
  add_library(dravik_level_${level} OBJECT ${level_sources})
  target_link_libraries(dravik_level_${level} PUBLIC dravik_scanner_core)

  add_library(dravik_${level} SHARED $<TARGET_OBJECTS:dravik_level_${level}> $<TARGET_OBJECTS:dravik_abi>)
  dravik_link_engines(dravik_${level} PRIVATE)
  target_link_libraries(dravik_${level} PRIVATE dravik_flags)
  # What a host needs: the C header. Inside a parent project and from the installed
  # package the library is dravik::<level>.
  target_include_directories(dravik_${level} INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  # The file is libdravik_<level>.so.<version>, its soname libdravik_<level>.so.<major>
  # (what a program linked with it loads), and libdravik_<level>.so a link to that, the
  # name hosts link by and dlopen.
  set_target_properties(dravik_${level} PROPERTIES EXPORT_NAME ${level}
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  add_library(dravik::${level} ALIAS dravik_${level})
  target_link_options(dravik_${level} PRIVATE
    -Wl,--version-script=${exports}
    -Wl,-Bsymbolic -Wl,--gc-sections)
  if(NOT DRAVIK_SANITIZE AND NOT DRAVIK_TSAN AND NOT DRAVIK_FUZZ)
    target_link_options(dravik_${level} PRIVATE -Wl,-z,defs)
  endif()
  set_target_properties(dravik_${level} PROPERTIES LINK_DEPENDS ${exports})
endfunction()

# Component dependencies.
function(dravik_link_component target dep)
  target_link_libraries(${target} PUBLIC ${dep})
endfunction()

# Batched programs (DRAVIK_TEST_BATCH, DRAVIK_BENCH_BATCH). dravik_batch_unit(unit what
# sources...) writes the translation unit `unit` that compiles the given files as one:
# every header a member includes first, at file scope, then each member inside a
# namespace of its own, so the members' file-local helpers, using-directives and
# namespace aliases stay apart. Edits to a member re-run the configure (its includes
# make the unit's header list). `what` names the members in the unit's first line.
function(dravik_batch_unit unit what)
  set(headers "")
  set(body "")
  foreach(src ${ARGN})
    get_filename_component(member ${src} NAME_WE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
    file(STRINGS ${src} includes REGEX "^#include ")
    list(APPEND headers ${includes})
    string(APPEND body "namespace dravik_batch_${member} {\n#include \"${src}\"\n}  // namespace dravik_batch_${member}\n")
  endforeach()
  list(REMOVE_DUPLICATES headers)
  list(SORT headers)
  list(JOIN headers "\n" headers)
  file(RELATIVE_PATH lists ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_FILE})
  file(CONFIGURE OUTPUT ${unit} CONTENT "// Generated: ${what} compiled as one unit (${lists}).\n${headers}\n\n${body}" @ONLY)
endfunction()

# dravik_in_batches(size make prefix sources...): calls `make` with a name
# <prefix>_<k> and the next `size` sources, for k = 0, 1, ... (the last call takes what
# is left).
function(dravik_in_batches size make prefix)
  set(k 0)
  set(batch "")
  foreach(src ${ARGN})
    list(APPEND batch ${src})
    list(LENGTH batch n)
    if(n EQUAL size)
      cmake_language(CALL ${make} ${prefix}_${k} ${batch})
      set(batch "")
      math(EXPR k "${k} + 1")
    endif()
  endforeach()
  if(batch)
    cmake_language(CALL ${make} ${prefix}_${k} ${batch})
  endif()
endfunction()
