# quiverel_split_debug(<target>)
#
# After every link of the Windows program <target>, as dh_strip does for a Debian package: its debug
# information goes into <file>.debug beside it (objcopy --only-keep-debug), the file is stripped,
# and a .gnu_debuglink section names the debug file (with its CRC), where a debugger or a crash
# analysis finds it. Call after quiverel_seal_target(): POST_BUILD steps run in the order they were
# added, and the seal holds across a strip (platform/selfcheck/SealFormat.h). CMake finds mingw's strip and
# objcopy (CMAKE_STRIP, CMAKE_OBJCOPY) from the cross compiler's name.
function(quiverel_split_debug tgt)
  if(NOT CMAKE_STRIP OR NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "quiverel_split_debug: no strip or objcopy for ${CMAKE_SYSTEM_NAME}")
  endif()
  add_custom_command(TARGET ${tgt} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${tgt}> $<TARGET_FILE:${tgt}>.debug
    COMMAND ${CMAKE_STRIP} $<TARGET_FILE:${tgt}>
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE:${tgt}>.debug $<TARGET_FILE:${tgt}>
    COMMENT "Splitting the debug information off ${tgt}"
    VERBATIM)
endfunction()
