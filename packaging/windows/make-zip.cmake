# Run by CMakeLists.txt beside it (cmake -P): stages the zip's three files in STAGE and packs them
# into ZIP, made anew each time.
#   PROGRAM  the stripped quiverel.exe
#   README   README.txt as written here (UTF-8, LF); @PROJECT_VERSION@ becomes VERSION
#   LICENSE  the licence text, copied as it is
# README.txt goes out with CR LF and a UTF-8 byte order mark: Notepad on any Windows 10 then shows
# its Chinese as Chinese instead of reading it in the ANSI code page.
foreach(var PROGRAM README LICENSE VERSION STAGE ZIP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make-zip.cmake: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}")
file(COPY_FILE "${PROGRAM}" "${STAGE}/quiverel.exe")
file(COPY_FILE "${LICENSE}" "${STAGE}/LICENSE")

file(READ "${README}" text)
set(PROJECT_VERSION "${VERSION}")
string(CONFIGURE "${text}" text @ONLY)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
string(ASCII 239 187 191 bom)
file(WRITE "${STAGE}/README.txt" "${bom}${text}")

file(REMOVE "${ZIP}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${ZIP}" --format=zip quiverel.exe README.txt LICENSE
  WORKING_DIRECTORY "${STAGE}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make-zip.cmake: packing ${ZIP} failed (${rc})")
endif()
