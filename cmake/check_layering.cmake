# The include layering of the core, checked on every build and by a test:
#   cmake -DSOURCE_ROOT=<checkout> -P cmake/check_layering.cmake
#
# Every folder of src/core sits on one level of the table below, lowest
# first. A file may include headers of its own folder and of folders on lower
# levels, never of its own level's other folders or of a higher level, and
# never the shell, the harness or the application context. A folder that is
# not in the table fails the check until it is placed. Project headers are
# named by their path from src/ in either include form; relative paths hide
# the folder they lean on and are refused.
#
#   util          result, JSON, text, base64, hashing, times, the version
#   settings      built-in hosts and constants, the Settings of one run
#   http          the one HTTP client, charsets, URL queries (no file)
#   fs            every read and write of a file: reads with their status,
#                 private and atomic writes, backups, the accounts
#                 directory, the file lock of the storage lock
#   model         Registry, Account, Provider: their JSON reader and writer
#   credentials   auth.json and the auth snapshots, the account identity
#   providers     provider options, identity rules, model families
#   codex_config  config.toml and the model catalogs
#   registry      registry operations: load, save, recovery, accounts,
#                 activation
#   answers       the answer builders, the registry payload the watcher sends
#   state         AppState, the storage lock and with_storage_lock, the task
#                 pool, the cancel signal, the shell's service interfaces
#   usage signin probe transfer announcements
#                 the subsystems above the registry; side by side, none
#                 includes another
#   commands      the command table, argument reading, dispatch, and the
#                 commands of the registry's own subsystem
#   app           the setup and shutdown steps and the registry watcher
set(TRELLICK_CORE_LAYERS
  "util"
  "settings"
  "http"
  "fs"
  "model"
  "credentials"
  "providers"
  "codex_config"
  "registry"
  "answers"
  "state"
  "usage signin probe transfer announcements"
  "commands"
  "app")

if(NOT SOURCE_ROOT)
  message(FATAL_ERROR "check_layering: pass -DSOURCE_ROOT=<checkout>")
endif()
set(core_root "${SOURCE_ROOT}/src/core")

# level_of_<folder> = its index in the table
set(level 0)
foreach(entry IN LISTS TRELLICK_CORE_LAYERS)
  string(REPLACE " " ";" folders "${entry}")
  foreach(folder IN LISTS folders)
    set(level_of_${folder} ${level})
  endforeach()
  math(EXPR level "${level} + 1")
endforeach()

set(problems "")
file(GLOB_RECURSE files RELATIVE "${core_root}" "${core_root}/*")
list(SORT files)
foreach(file IN LISTS files)
  if(NOT file MATCHES "\\.(h|cpp|h\\.in)$")
    continue()
  endif()
  string(REGEX MATCH "^[^/]+" folder "${file}")
  if(folder STREQUAL file)
    list(APPEND problems "src/core/${file}: lies outside every folder of the table")
    continue()
  endif()
  if(NOT DEFINED level_of_${folder})
    list(APPEND problems "src/core/${file}: folder ${folder} is not in the layering table")
    continue()
  endif()
  # Both forms: a project header named in angle brackets is still a project
  # header. Angle includes of anything else are system or library headers.
  file(STRINGS "${core_root}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS includes)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\"")
      set(target "${CMAKE_MATCH_1}")
      set(quoted TRUE)
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>")
      set(target "${CMAKE_MATCH_1}")
      set(quoted FALSE)
    else()
      continue()
    endif()
    if(target MATCHES "(^|/)\\.\\.?/")
      list(APPEND problems "src/core/${file}: includes ${target}, a relative path (name it from src/)")
    elseif(target MATCHES "^core/([^/]+)/")
      set(used "${CMAKE_MATCH_1}")
      if(used STREQUAL folder)
        continue()
      endif()
      if(NOT DEFINED level_of_${used})
        list(APPEND problems "src/core/${file}: includes ${target}, a folder not in the table")
      elseif(NOT level_of_${used} LESS level_of_${folder})
        list(APPEND problems
             "src/core/${file}: includes ${target}, which is not below ${folder}")
      endif()
    elseif(target MATCHES "^(shell|harness|app|app_context|tests)/")
      list(APPEND problems "src/core/${file}: includes ${target}, outside the core")
    elseif(quoted)
      list(APPEND problems "src/core/${file}: includes \"${target}\", not a path from src/")
    endif()
  endforeach()
endforeach()

if(problems)
  list(LENGTH problems count)
  string(REPLACE ";" "\n  " text "${problems}")
  message(FATAL_ERROR "Layering check: ${count} problem(s), includes that run up or sideways:\n  ${text}\n"
                      "See the table at the top of cmake/check_layering.cmake.")
endif()
