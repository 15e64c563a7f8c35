# The native programs are built with Debian's hardening flags (dpkg-buildflags, every
# hardening feature on), so that what the package ships, and what the tests run, is what
# Debian's tools expect: fortified functions, stack protector, read-only relocations bound
# at start-up. Not for the sanitizer and fuzz builds, whose instrumentation they disturb.
if(WIN32 OR VMR410_SANITIZE OR VMR410_FUZZ)
    return()
endif()
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
    message(WARNING "dpkg-buildflags (dpkg-dev) not found: the programs are built without "
                    "Debian's hardening flags, and lintian will say so of the package")
    return()
endif()
foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${DPKG_BUILDFLAGS} --get ${kind}
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
    endif()
    separate_arguments(DEB_${kind} UNIX_COMMAND "${flags}")
endforeach()
add_compile_options(${DEB_CPPFLAGS}
                    "$<$<COMPILE_LANGUAGE:C>:${DEB_CFLAGS}>"
                    "$<$<COMPILE_LANGUAGE:CXX>:${DEB_CXXFLAGS}>")
add_link_options(${DEB_LDFLAGS})
