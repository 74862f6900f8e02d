# VST2 hosting goes through Debian's fst headers. JUCE includes
# <pluginterfaces/vst2.x/aeffect.h> and <aeffectx.h> and relies on fixed-size
# arrays where fst declares flexible ones, so a patched copy is generated into
# the build folder at configure time; nothing of it is kept in the repository.
function(brindlex_make_vst2_interface out_dir)
    set(fst_header "/usr/include/pluginterfaces/fst/fst.h")
    if(NOT EXISTS "${fst_header}")
        message(FATAL_ERROR "fst.h not found at ${fst_header}: install Debian's fst-dev (scripts/setup does)")
    endif()

    file(READ "${fst_header}" fst_text)
    string(REPLACE "events[];" "events[2];" fst_text "${fst_text}")
    string(REPLACE "speakers[];" "speakers[8];" fst_text "${fst_text}")

    set(dir "${out_dir}/pluginterfaces/vst2.x")
    file(MAKE_DIRECTORY "${dir}")
    _brindlex_write_if_changed("${dir}/fst.h" "${fst_text}")
    foreach(name aeffect.h aeffectx.h)
        _brindlex_write_if_changed("${dir}/${name}" "#pragma once\n#define FST2VST 1\n#include \"fst.h\"\n")
    endforeach()
endfunction()

# Rewriting identical headers would make every configure rebuild the hosting code.
function(_brindlex_write_if_changed path text)
    if(EXISTS "${path}")
        file(READ "${path}" old_text)
        if(old_text STREQUAL text)
            return()
        endif()
    endif()
    file(WRITE "${path}" "${text}")
endfunction()
