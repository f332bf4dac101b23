# The tray and save check under Xvfb: included by this folder's CMakeLists.txt.
if(TARGET quiverel)
  add_test(NAME e2e_tray_and_save
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tray_and_save.sh $<TARGET_FILE:quiverel> ${CMAKE_BINARY_DIR}/e2e-shots)
  set_tests_properties(e2e_tray_and_save PROPERTIES LABELS e2e TIMEOUT 300 RUN_SERIAL TRUE)
endif()
