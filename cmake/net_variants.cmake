# The network variants of a test program: its tests registered again as TEST@rfc2217 and
# TEST@socket with VMR410_TEST_NET set, which makes the simulator harness
# (tests/cli/sim_runner.h) put ser2net in front of each simulator's pty on 127.0.0.1 and
# hand the tests its address instead of the pty.
#   add_net_variants(TARGET RFC2217_FILTER SOCKET_FILTER)
# Each filter in --gtest_filter's form picks the tests that run over that form. Tests that
# measure time stay on the pty (leave them out: a network adds its own jitter); socket://
# cannot set the line's rate, so tests at other rates than the server's 115200 stay off it.
#   ctest -R '@rfc2217$'      # the network variant of every suite that has one
function(add_net_variants target rfc2217_filter socket_filter)
    include(GoogleTest)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 30 TEST_SUFFIX "@rfc2217"
                         TEST_LIST ${target}_rfc2217_TESTS TEST_FILTER "${rfc2217_filter}"
                         PROPERTIES ENVIRONMENT "VMR410_TEST_NET=rfc2217")
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 30 TEST_SUFFIX "@socket"
                         TEST_LIST ${target}_socket_TESTS TEST_FILTER "${socket_filter}"
                         PROPERTIES ENVIRONMENT "VMR410_TEST_NET=socket")
endfunction()
