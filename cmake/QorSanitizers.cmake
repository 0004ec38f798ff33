# Which sanitizers a build runs under, read from the flags it was configured with.
#
# The test programs replace the C library's allocation functions to count allocations,
# which is only sound on the C library's own heap: a sanitizer that brings an allocator of
# its own (AddressSanitizer, ThreadSanitizer, LeakSanitizer on its own, MemorySanitizer,
# the hardware-assisted AddressSanitizer) intercepts free() as well, and a malloc() of ours
# beside its free() corrupts its heap or stops it at start-up. The compilers announce some
# sanitizers by macros and not others (none for LeakSanitizer on its own), so the build,
# which knows its flags, says it instead.

# qor_sanitizers_of(<out_var> <flags>...): the sanitizers that the -fsanitize= and
# -fno-sanitize= options among <flags> leave on, in the order they were first named.
function(qor_sanitizers_of out_var)
    string(JOIN " " joined ${ARGN})
    string(REGEX MATCHALL "(^| )-f(no-)?sanitize=[^ ]+" options "${joined}")
    set(enabled)
    foreach(option IN LISTS options)
        string(STRIP "${option}" option)
        string(REGEX REPLACE "^-f(no-)?sanitize=" "" names "${option}")
        string(REPLACE "," ";" names "${names}")
        foreach(name IN LISTS names)
            if(option MATCHES "^-fno-")
                list(REMOVE_ITEM enabled ${name})
            elseif(NOT name IN_LIST enabled)
                list(APPEND enabled ${name})
            endif()
        endforeach()
    endforeach()
    set(${out_var} ${enabled} PARENT_SCOPE)
endfunction()

# The sanitizers that serve malloc and free themselves (the undefined-behaviour checks and
# the others do not).
set(QOR_SANITIZERS_WITH_ALLOCATOR address hwaddress thread leak memory)

# qor_sanitizer_allocator(<out_var> <flags>...): 1 when a sanitizer that <flags> leave on
# serves the allocations itself, else 0.
function(qor_sanitizer_allocator out_var)
    qor_sanitizers_of(enabled ${ARGN})
    set(result 0)
    foreach(name IN LISTS enabled)
        if(name IN_LIST QOR_SANITIZERS_WITH_ALLOCATOR)
            set(result 1)
        endif()
    endforeach()
    set(${out_var} ${result} PARENT_SCOPE)
endfunction()
