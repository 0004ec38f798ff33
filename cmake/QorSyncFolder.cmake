# qor_sync_folder(<source> <destination>): makes <destination> hold exactly the files of
# <source>, at the same relative paths. A file whose contents are already the same is left
# alone (so nothing that depends on it is rebuilt); a file of <destination> that <source>
# does not have is removed, and so is a folder left empty by that.
#
# The framework's patched copy is made this way: a file that a dropped patch once produced
# would otherwise stay in the copy and shadow the framework's own file from then on.
function(qor_sync_folder source destination)
    file(GLOB_RECURSE wanted RELATIVE "${source}" "${source}/*")
    foreach(relative IN LISTS wanted)
        get_filename_component(folder "${destination}/${relative}" DIRECTORY)
        file(MAKE_DIRECTORY "${folder}")
        file(COPY_FILE "${source}/${relative}" "${destination}/${relative}" ONLY_IF_DIFFERENT)
    endforeach()

    file(GLOB_RECURSE present RELATIVE "${destination}" "${destination}/*")
    foreach(relative IN LISTS present)
        if(NOT relative IN_LIST wanted)
            file(REMOVE "${destination}/${relative}")
        endif()
    endforeach()

    # Folders emptied above, deepest first (a sorted list puts a folder before its
    # contents, so the reverse order removes children before their parents).
    file(GLOB_RECURSE folders LIST_DIRECTORIES true RELATIVE "${destination}" "${destination}/*")
    list(SORT folders)
    list(REVERSE folders)
    foreach(relative IN LISTS folders)
        if(IS_DIRECTORY "${destination}/${relative}")
            file(GLOB entries "${destination}/${relative}/*")
            if(NOT entries)
                file(REMOVE_RECURSE "${destination}/${relative}")
            endif()
        endif()
    endforeach()
endfunction()
