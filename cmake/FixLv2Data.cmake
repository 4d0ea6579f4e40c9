# Corrects four slips in the LV2 data that JUCE 8.0.6's helper writes into the bundle, after
# it has written them (run as a post-build step of K4L_LV2):
#   cmake -DBUNDLE=path/to/K4L.lv2 -DURI=https://... -P FixLv2Data.cmake
#
# - the sidechain's audio ports lose lv2:connectionOptional: JUCE marks the ports of a bus that is
#   off by default as optional, but its LV2 wrapper copies every audio input in each run without
#   looking for a null port, so a host that leaves the sidechain unconnected (JUCE's own LV2 host
#   does, while the sidechain bus is off) crashed the plug-in. Required ports are always connected;
# - the plug-in also gets the type doap:Project, so that its doap:maintainer and doap:release are
#   in their domain (lv2:Plugin alone is not a doap:Project in the LV2 schema);
# - the UI lists ui:noUserResize as extension data and opts:interface as a feature: both are
#   dropped from the wrong list (hosts query a UI's interfaces at run time, not from the data);
# - the factory presets store the program number under <URI:Program>, which nothing defines: it
#   is declared as a labelled property.
# Only data is touched, never a parameter or a preset's contents. Running it twice is
# harmless. Text that no longer looks as expected (a different JUCE) is reported, not guessed at.

foreach (required BUNDLE URI)
    if (NOT DEFINED ${required})
        message (FATAL_ERROR "FixLv2Data.cmake needs -D${required}=...")
    endif()
endforeach()

function (k4l_fix_file file)
    set (path "${BUNDLE}/${file}")
    file (READ "${path}" text)
    set (original "${text}")
    math (EXPR last "${ARGC} - 1")

    # Arguments after the file name come in triples: what to find, what to put instead, and a
    # text whose presence means the fix is already in.
    foreach (i RANGE 1 ${last} 3)
        math (EXPR j "${i} + 1")
        math (EXPR k "${i} + 2")
        set (find "${ARGV${i}}")
        set (replace "${ARGV${j}}")
        set (done "${ARGV${k}}")

        string (FIND "${text}" "${find}" at)

        if (done STREQUAL "")
            # a removal: done once the text is gone
            string (REPLACE "${find}" "" text "${text}")
            continue()
        endif()

        string (FIND "${text}" "${done}" fixedAt)

        if (fixedAt GREATER_EQUAL 0)
            # already corrected
        elseif (at GREATER_EQUAL 0)
            string (REPLACE "${find}" "${replace}" text "${text}")
        else()
            message (WARNING "FixLv2Data: ${file} does not look as expected; left as it is:\n${find}")
        endif()
    endforeach()

    if (NOT text STREQUAL original)
        file (WRITE "${path}" "${text}")
    endif()
endfunction()

set (tab "\t")

k4l_fix_file (dsp.ttl
    "${tab}a lv2:Plugin ;\n"
    "${tab}a lv2:Plugin , doap:Project ;\n"
    "${tab}a lv2:Plugin , doap:Project ;\n"
    "${tab}${tab}lv2:portProperty lv2:connectionOptional ;\n"
    ""
    "")

k4l_fix_file (ui.ttl
    "${tab}${tab}opts:interface ,\n${tab}${tab}ui:noUserResize ,\n"
    "${tab}${tab}opts:interface ,\n"
    "${tab}lv2:extensionData\n${tab}${tab}ui:idleInterface ,\n${tab}${tab}opts:interface ,\n${tab}${tab}ui:resize ;"
    "lv2:optionalFeature\n${tab}${tab}ui:resize ,\n${tab}${tab}opts:interface ,\n"
    "lv2:optionalFeature\n${tab}${tab}ui:resize ,\n"
    "lv2:optionalFeature\n${tab}${tab}ui:resize ,\n${tab}${tab}opts:options ;")

set (program_property "<${URI}:Program>\n${tab}a <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property> ;\n${tab}rdfs:label \"Program\" ;\n${tab}rdfs:comment \"Index of the factory program a preset selects.\" ;\n${tab}rdfs:range xsd:int .\n")

k4l_fix_file (manifest.ttl
    "<${URI}:preset1>\n"
    "${program_property}\n<${URI}:preset1>\n"
    "<${URI}:Program>\n${tab}a ")
