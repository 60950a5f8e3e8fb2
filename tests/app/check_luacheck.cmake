# Runs luacheck with the configuration that `qorhost api --format luacheck` writes: every game
# folder of CLEAN passes clean, and the FIXTURE folder gets exactly the warnings listed below,
# each naming the misspelt name.
#   cmake -DQORHOST=qorhost -DCLEAN="dir;dir" -DFIXTURE=dir -DWORK=dir -P check_luacheck.cmake
find_program(LUACHECK luacheck)
if(NOT LUACHECK)
  message(FATAL_ERROR "luacheck (Debian's lua-check) is not installed: run scripts/setup")
endif()

file(MAKE_DIRECTORY ${WORK})
set(config ${WORK}/luacheckrc.lua)
execute_process(COMMAND ${QORHOST} api --format luacheck OUTPUT_FILE ${config} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "qorhost api --format luacheck failed (${rc})")
endif()

function(run_luacheck dir out_var rc_var)
  execute_process(COMMAND ${LUACHECK} --no-color --codes --config ${config} .
    WORKING_DIRECTORY ${dir} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  set(${out_var} "${out}${err}" PARENT_SCOPE)
  set(${rc_var} ${rc} PARENT_SCOPE)
endfunction()

foreach(dir ${CLEAN})
  run_luacheck(${dir} out rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "luacheck finds problems in ${dir} (exit ${rc}); mend the scripts:\n${out}")
  endif()
endforeach()

# What the fixture must get: one line each, in file order.
set(expected
  "lua/misspelt.lua:5:19: (W143) accessing undefined field 'ExistFiel' of global 'IOEx'"
  "lua/misspelt.lua:7:10: (W143) accessing undefined field 'SceneObjct.Find' of global 'engine'"
  "lua/misspelt.lua:9:10: (W113) accessing undefined variable 'AsetFileManager'"
  "lua/misspelt.lua:11:19: (W143) accessing undefined field 'FileType.Singel' of global 'AssetFileManager'"
  "lua/misspelt.lua:13:1: (W122) setting read-only field 'PATCH_DIR' of global 'AssetFileManager'"
  "lua/misspelt.lua:15:10: (W143) accessing undefined field 'Root.focus.titel' of global 'uikit'"
  "lua/misspelt.lua:17:1: (W143) accessing undefined field 'Ad' of global 'LuaTimer'"
  "lua/misspelt.lua:18:20: (W113) accessing undefined variable 'arg'"
  "lua/misspelt.lua:24:1: (W113) accessing undefined variable 'describe'")
run_luacheck(${FIXTURE} out rc)
string(REGEX MATCHALL "[^\n]*\\.lua:[0-9]+:[0-9]+: [^\n]*" got "${out}")
list(TRANSFORM got STRIP)
if(NOT got STREQUAL expected OR NOT rc EQUAL 1)
  string(REPLACE ";" "\n" want "${expected}")
  message(FATAL_ERROR "luacheck on ${FIXTURE} (exit ${rc}) did not flag exactly the misspelt names.\n"
    "Expected:\n${want}\nGot:\n${out}")
endif()
