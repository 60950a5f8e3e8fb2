# `qorhost --help` lists every subcommand, and each subcommand's --help lists all of its own
# options, whichever subcommand the command line names first.
#   cmake -DQORHOST=qorhost -P check_help.cmake
function(help out_var)
  execute_process(COMMAND ${QORHOST} ${ARGN} --help OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "qorhost ${ARGN} --help exited with ${rc}:\n${out}${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

set(play --frames --fixed-dt --screen --entry --sdk --sdk-values --snapshot --snapshot-dir --input --keep-going
  --console --console-port --debug --debug-wait)
set(options_assets --app --data --verify)
set(options_run --app --data ${play} --profile --profile-lua-sample "Exit status:")
set(options_dev DIR --data --no-reload --hotswap ${play})
set(options_new NAME)
set(options_profile-summary FILE.json --top)
set(options_gizmos --app --data --scene --out)
set(options_log-decode FILE --key --follow)
set(options_test DIR --app --filter --junit --frame-budget --log)
set(options_api --format --out)
set(subcommands assets run dev new profile-summary gizmos log-decode test api)

help(top)
foreach(sub ${subcommands})
  if(NOT top MATCHES "\n  ${sub} ")
    message(FATAL_ERROR "qorhost --help does not list ${sub}:\n${top}")
  endif()
  help(text ${sub})
  foreach(option ${options_${sub}})
    string(FIND "${text}" "${option}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "qorhost ${sub} --help does not show ${option}:\n${text}")
    endif()
  endforeach()
endforeach()

# Another subcommand's option is unknown to the one named.
execute_process(COMMAND ${QORHOST} run --app ${CMAKE_CURRENT_LIST_DIR} --data ${CMAKE_CURRENT_LIST_DIR} --verify
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(rc EQUAL 0 OR NOT "${out}${err}" MATCHES "--verify")
  message(FATAL_ERROR "qorhost run --verify must be refused naming --verify (exit ${rc}):\n${out}${err}")
endif()
list(LENGTH subcommands count)
message(STATUS "${count} subcommands, each with its options")
