# The product's two embedded typefaces come from the npm package
# @expo-google-fonts/poppins (fonts under the SIL Open Font License 1.1, package
# code MIT). At configure time the package is packed once into a cache folder
# outside the build tree, every file is checked against its known hash, and the
# fonts and their licence are copied into the build folder under the names the
# product embeds. Nothing of it is kept in the repository.

set(BRINDLEX_FONT_CACHE_DIR "$ENV{HOME}/.cache/brindlex/fonts" CACHE PATH
    "Where the packed typeface package is kept between builds (outside the build tree)")

set(_poppins_package "@expo-google-fonts/poppins@0.4.1")
set(_poppins_tarball_name "expo-google-fonts-poppins-0.4.1.tgz")
set(_poppins_tarball_sha256 "de5ee7515fec3f68ce73aea4ceec8dee1d51434a3791bcdf1b994e76385a3c89")
set(_poppins_regular_sha256 "248c0244b350ec68880996aa6be6d7796274b49992d5fcbbefe251906aa4ea36")
set(_poppins_italic_sha256 "74b31cbc29dc90c2d630e77673e7b6f714ff9bb01e5d424670bc61ca85b6093a")

function(_brindlex_check_sha256 file expected what)
    file(SHA256 "${file}" actual)
    if(NOT actual STREQUAL expected)
        message(FATAL_ERROR "${what} (${file}) has SHA-256 ${actual}, expected ${expected}. "
                            "Delete ${BRINDLEX_FONT_CACHE_DIR} and configure again.")
    endif()
endfunction()

# brindlex_fetch_poppins (out_dir): leaves Poppins-SemiBold.ttf,
# Poppins-SemiBoldItalic.ttf and LICENSE_FONT in out_dir, or stops with a message.
function(brindlex_fetch_poppins out_dir)
    set(cache "${BRINDLEX_FONT_CACHE_DIR}")
    set(tarball "${cache}/${_poppins_tarball_name}")

    if(NOT EXISTS "${tarball}")
        find_program(BRINDLEX_NPM npm)
        if(NOT BRINDLEX_NPM)
            message(FATAL_ERROR "The embedded typefaces need npm to fetch ${_poppins_package}; "
                                "scripts/setup installs Debian's npm when none is on PATH.")
        endif()

        file(MAKE_DIRECTORY "${cache}")
        message(STATUS "Fetching ${_poppins_package} into ${cache}")
        execute_process(
            COMMAND "${BRINDLEX_NPM}" pack "${_poppins_package}" --pack-destination "${cache}" --silent
            WORKING_DIRECTORY "${cache}"
            RESULT_VARIABLE npm_result
            OUTPUT_VARIABLE npm_output
            ERROR_VARIABLE npm_error
            TIMEOUT 300)
        if(NOT npm_result EQUAL 0 OR NOT EXISTS "${tarball}")
            file(REMOVE "${tarball}")
            message(FATAL_ERROR "Could not fetch the typeface package ${_poppins_package} with npm "
                                "(result ${npm_result}):\n${npm_error}\n"
                                "The build embeds Poppins SemiBold and SemiBold Italic from it; check the "
                                "network and the npm registry, then configure again.")
        endif()
    endif()

    _brindlex_check_sha256("${tarball}" "${_poppins_tarball_sha256}" "The typeface package")

    set(unpacked "${cache}/poppins-0.4.1")
    set(regular "${unpacked}/package/600SemiBold/Poppins_600SemiBold.ttf")
    set(italic "${unpacked}/package/600SemiBold_Italic/Poppins_600SemiBold_Italic.ttf")
    set(licence "${unpacked}/package/LICENSE_FONT")

    if(NOT EXISTS "${regular}" OR NOT EXISTS "${italic}" OR NOT EXISTS "${licence}")
        file(REMOVE_RECURSE "${unpacked}")
        file(MAKE_DIRECTORY "${unpacked}")
        execute_process(
            COMMAND "${CMAKE_COMMAND}" -E tar xzf "${tarball}"
                package/600SemiBold/Poppins_600SemiBold.ttf
                package/600SemiBold_Italic/Poppins_600SemiBold_Italic.ttf
                package/LICENSE_FONT
            WORKING_DIRECTORY "${unpacked}"
            RESULT_VARIABLE tar_result)
        if(NOT tar_result EQUAL 0)
            message(FATAL_ERROR "Could not unpack ${tarball}; delete it and configure again.")
        endif()
    endif()

    _brindlex_check_sha256("${regular}" "${_poppins_regular_sha256}" "Poppins SemiBold")
    _brindlex_check_sha256("${italic}" "${_poppins_italic_sha256}" "Poppins SemiBold Italic")

    file(MAKE_DIRECTORY "${out_dir}")
    configure_file("${regular}" "${out_dir}/Poppins-SemiBold.ttf" COPYONLY)
    configure_file("${italic}" "${out_dir}/Poppins-SemiBoldItalic.ttf" COPYONLY)
    configure_file("${licence}" "${out_dir}/LICENSE_FONT" COPYONLY)
endfunction()
