# A folder of native GoogleTest sources: every .cpp in it built into one test program,
# each of its tests a CTest test. The caller links what the tests need besides gtest.
#   add_gtest_folder(NAME [TIMED REGEX...])
# TIMED: the tests whose names match one of the regular expressions measure time (an
# answer's latency, a wait's length, a line's pace). CTest runs the tests side by side
# (scripts/test: -j), but never two of these together: they take the "timing" lock.
function(add_gtest_folder name)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "TIMED")
    if(NOT TARGET GTest::gtest_main)
        find_package(GTest REQUIRED)
    endif()
    include(GoogleTest)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30)
    if(ARG_TIMED)
        # The tests are known only once discovered, when CTest reads the discovery's file;
        # this file comes after it and finds them in its list, ${name}_TESTS. A pattern
        # that matches no test (one renamed) becomes a failing test rather than drop the
        # lock unseen.
        set(locks ${CMAKE_CURRENT_BINARY_DIR}/${name}_timing_lock.cmake)
        file(WRITE ${locks} "if(${name}_TESTS)\n")
        foreach(pattern ${ARG_TIMED})
            file(APPEND ${locks}
                 "    set(found FALSE)\n"
                 "    foreach(test IN LISTS ${name}_TESTS)\n"
                 "        if(test MATCHES [==[${pattern}]==])\n"
                 "            set_tests_properties(\"\${test}\" PROPERTIES RESOURCE_LOCK timing)\n"
                 "            set(found TRUE)\n"
                 "        endif()\n"
                 "    endforeach()\n"
                 "    if(NOT found)\n"
                 "        add_test([==[${name}: timed pattern ${pattern}]==] ${CMAKE_COMMAND} -E echo\n"
                 "                 [==[no test matches the timed pattern ${pattern}: rename it in add_gtest_folder]==])\n"
                 "        set_tests_properties([==[${name}: timed pattern ${pattern}]==] PROPERTIES WILL_FAIL TRUE)\n"
                 "    endif()\n")
        endforeach()
        file(APPEND ${locks} "endif()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${locks})
    endif()
endfunction()
