# A folder of native GoogleTest sources: every .cpp in it built into one test program,
# each of its tests a CTest test. The caller links what the tests need besides gtest.
#   add_gtest_folder(NAME [TIMED REGEX...] [SIM_VARIANTS VARIANT=WORDS...] [VARIANT_FILTER FILTER])
# TIMED: the tests whose names match one of the regular expressions measure time (an
# answer's latency, a wait's length, a line's pace). CTest runs the tests side by side
# (scripts/test: -j), but never two of these together: they take the "timing" lock.
# SIM_VARIANTS: the tests are registered again once per variant, named TEST@VARIANT, with
# the environment variable VMR410_TEST_SIM_ARGS set to WORDS. Every harness that starts a
# simulator (tests/cli/sim_runner.h, tests/pcsc/*.sh, tests/e2e/with_sim.sh) puts those
# words last on its command line, so a suite runs again under another pace or status table:
#   add_gtest_folder(cli_tests TIMED "^Tool\\." SIM_VARIANTS
#       "pace_none=--pace none" "pace_latency=--pace latency" "status_alt=--status-table alt")
#   ctest -R '@pace_none$'        # one variant;  ctest -E '@'  the suite as it stands
# VARIANT_FILTER: only these tests get the variants, in --gtest_filter's form
# ("RealSimulator.*:Tool.*"; default: all of them). The TIMED patterns hold for the
# variants' tests too (matched against the name without its @VARIANT); a pattern that
# matches no test fails, as before.
function(add_gtest_folder name)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "VARIANT_FILTER" "TIMED;SIM_VARIANTS")
    if(NOT TARGET GTest::gtest_main)
        find_package(GTest REQUIRED)
    endif()
    include(GoogleTest)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30)
    # Each list of discovered tests, with the suffix its names carry.
    set(lists "${name}_TESTS=")
    foreach(variant ${ARG_SIM_VARIANTS})
        string(FIND "${variant}" "=" at)
        if(at LESS 1)
            message(FATAL_ERROR "add_gtest_folder(${name}): SIM_VARIANTS takes NAME=WORDS, not '${variant}'")
        endif()
        string(SUBSTRING "${variant}" 0 ${at} variant_name)
        math(EXPR at "${at} + 1")
        string(SUBSTRING "${variant}" ${at} -1 words)
        if(NOT variant_name MATCHES "^[A-Za-z0-9_]+$" OR words MATCHES ";")
            message(FATAL_ERROR "add_gtest_folder(${name}): variant '${variant_name}': a name of letters, "
                                "digits and _, and words without ';'")
        endif()
        set(filter)
        if(ARG_VARIANT_FILTER)
            set(filter TEST_FILTER "${ARG_VARIANT_FILTER}")
        endif()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 TEST_SUFFIX "@${variant_name}"
                             TEST_LIST ${name}_${variant_name}_TESTS ${filter}
                             PROPERTIES ENVIRONMENT "VMR410_TEST_SIM_ARGS=${words}")
        list(APPEND lists "${name}_${variant_name}_TESTS=@${variant_name}")
    endforeach()
    if(ARG_TIMED)
        # The tests are known only once discovered, when CTest reads the discovery's files;
        # this file comes after them and finds the tests in their lists. A pattern that
        # matches no test (one renamed) becomes a failing test rather than drop the lock
        # unseen.
        set(locks ${CMAKE_CURRENT_BINARY_DIR}/${name}_timing_lock.cmake)
        file(WRITE ${locks} "if(${name}_TESTS)\n")
        foreach(pattern ${ARG_TIMED})
            file(APPEND ${locks} "    set(found FALSE)\n")
            foreach(entry ${lists})
                string(FIND "${entry}" "=" at)
                string(SUBSTRING "${entry}" 0 ${at} list)
                math(EXPR at "${at} + 1")
                string(SUBSTRING "${entry}" ${at} -1 suffix)
                string(LENGTH "${suffix}" suffix_length)
                file(APPEND ${locks}
                     "    foreach(test IN LISTS ${list})\n"
                     "        string(LENGTH \"\${test}\" length)\n"
                     "        math(EXPR length \"\${length} - ${suffix_length}\")\n"
                     "        string(SUBSTRING \"\${test}\" 0 \${length} base)\n"
                     "        if(base MATCHES [==[${pattern}]==])\n"
                     "            set_tests_properties(\"\${test}\" PROPERTIES RESOURCE_LOCK timing)\n"
                     "            set(found TRUE)\n"
                     "        endif()\n"
                     "    endforeach()\n")
            endforeach()
            file(APPEND ${locks}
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
