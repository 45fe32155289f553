# Every C++ file of the tree is formatted by .clang-format, checked by a test:
#   cmake -DSOURCE_ROOT=<checkout> -DCLANG_FORMAT=<clang-format> -P cmake/check_format.cmake
# `clang-format -i FILE` mends what it reports.
if(NOT SOURCE_ROOT OR NOT CLANG_FORMAT)
  message(FATAL_ERROR "check_format: pass -DSOURCE_ROOT=<checkout> -DCLANG_FORMAT=<clang-format>")
endif()

set(files "")
foreach(folder app_context bench src tests tools)
  file(GLOB_RECURSE found "${SOURCE_ROOT}/${folder}/*.cpp" "${SOURCE_ROOT}/${folder}/*.h")
  list(APPEND files ${found})
endforeach()
# Installed npm modules may carry C++ of their own.
list(FILTER files EXCLUDE REGEX "/node_modules/")
list(SORT files)

execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${files}
                WORKING_DIRECTORY "${SOURCE_ROOT}"
                RESULT_VARIABLE status
                ERROR_VARIABLE report)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${report}\nNot formatted by .clang-format; run clang-format -i on the files above.")
endif()
list(LENGTH files count)
message(STATUS "check_format: ${count} files formatted")
