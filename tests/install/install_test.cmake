# Installs the build into a fresh prefix, then builds and runs a separate
# project against it twice: found by find_package, and by pkg-config. Last,
# the installed zym must find the installed module by itself.
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " line)
    message(FATAL_ERROR "failed (${status}): ${line}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

function(expect what pattern)
  if(NOT out MATCHES "${pattern}")
    message(FATAL_ERROR "${what}: expected /${pattern}/, got:\n${out}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(f bin/zym include/glintwork/host/embed.hpp include/glintwork/module/zym_host.h include/glintwork/embed.hpp
          include/glintwork/zym_host.h share/man/man1/zym.1 share/doc/glintwork/guide.md)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=address,undefined")
endif()

# A CMake project: glintwork::host and GLINTWORK_MODULE.
run(${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK_DIR}/consumer -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_CXX_FLAGS=${flags}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run(${WORK_DIR}/consumer/consumer)
expect("the CMake consumer" "^loaded [^\n]*/glintwork/zym_glintwork.so\ndelivered\n$")

# The same program built by hand from pkg-config's flags.
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
find_program(PKG_CONFIG pkg-config REQUIRED)
run(${PKG_CONFIG} --cflags --libs glintwork)
separate_arguments(pc_flags UNIX_COMMAND "${out}")
run(${PKG_CONFIG} --variable=module glintwork)
string(STRIP "${out}" module)
separate_arguments(extra UNIX_COMMAND "${flags}")
run(${CXX} ${extra} "-DGLINTWORK_MODULE=\"${module}\"" ${CONSUMER}/main.cpp
    ${pc_flags} -o ${WORK_DIR}/pc_consumer)
set(ENV{LD_LIBRARY_PATH} ${prefix}/lib)
run(${WORK_DIR}/pc_consumer)
expect("the pkg-config consumer" "delivered\n$")
unset(ENV{LD_LIBRARY_PATH})

# The editor example, a user's program on <glintwork/embed.hpp>: built by
# its own CMake project against the prefix, and by hand from pkg-config's
# flags, run with nothing pointing it at the library (pkg-config's Libs
# carry the run-time path).
run(${CMAKE_COMMAND} -S ${EXAMPLES}/editor -B ${WORK_DIR}/editor -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_CXX_FLAGS=${flags}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/editor)
run(${WORK_DIR}/editor/editor ${WORK_DIR}/editor.sav)
expect("the editor (CMake)" "restored 6 objects.*click\nkey-up: handled, 1 ran\n.*end of the editor")
run(${PKG_CONFIG} --cflags --libs glintwork)
separate_arguments(pc_flags UNIX_COMMAND "${out}")
run(${CXX} ${extra} "-DGLINTWORK_MODULE=\"${module}\"" ${EXAMPLES}/editor/editor.cpp
    ${pc_flags} -o ${WORK_DIR}/pc_editor)
run(${WORK_DIR}/pc_editor ${WORK_DIR}/pc_editor.sav)
expect("the editor (pkg-config, no LD_LIBRARY_PATH)" "end of the editor")

# The README's first program, built by hand as the README says.
run(${CXX} ${extra} "-DGLINTWORK_MODULE=\"${module}\"" ${EXAMPLES}/first.cpp ${pc_flags} -o ${WORK_DIR}/pc_first)
run(${WORK_DIR}/pc_first)
expect("the first program (pkg-config)" "^saving notes.txt\n1 1 1\n0\n$")

# The installed command, with nothing to point it at the module.
unset(ENV{ZYM_MODULE})
run(${prefix}/bin/zym -e "print(zym.exists('ZYMFWSAVEABLE::INIT'))")
expect("the installed zym" "^true\n$")

# A plain lua5.4 given the installed Lua folders (a prefix such as
# /usr/local is already on its paths) requires both libraries.
find_program(LUA54 lua5.4 REQUIRED)
foreach(f lib/lua/5.4/zym.so share/lua/5.4/glintwork.lua)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
set(ENV{LUA_CPATH} "${prefix}/lib/lua/5.4/?.so")
set(ENV{LUA_PATH} "${prefix}/share/lua/5.4/?.lua")
if(SANITIZE)
  execute_process(COMMAND ${CXX} -print-file-name=libasan.so OUTPUT_VARIABLE asan OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CXX} -print-file-name=libubsan.so OUTPUT_VARIABLE ubsan OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(ENV{LD_PRELOAD} "${asan}:${ubsan}")
  set(ENV{ASAN_OPTIONS} "detect_leaks=0")
endif()
run(${LUA54} -e "local gw = require 'glintwork' local h = gw.handler():scope('x') print(h:scopes('x'), package.searchpath('zym', package.cpath))")
expect("the installed Lua modules" "^true\t${prefix}/lib/lua/5.4/zym.so\n$")
unset(ENV{LD_PRELOAD})
