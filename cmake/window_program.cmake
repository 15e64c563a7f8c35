# A Windows program that creates the real dialogs: the templates must be in its own
# module, so the resource script is built into it. Takes add_executable's arguments
# (WIN32 for the program itself, then the sources).
function(add_window_program name)
    add_executable(${name} ${ARGN} ${CMAKE_SOURCE_DIR}/res/vmr410tester.rc)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/res ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE vmr410ui vmr410core)
endfunction()
