# Corrects the LV2 data that JUCE 8.0.6's helper writes into the bundle, after it has written it
# (run as a post-build step of K4L_LV2):
#   cmake -DBUNDLE=path/to/K4L.lv2 -DURI=https://... -P FixLv2Data.cmake
#
# - the sidechain's audio ports lose lv2:connectionOptional: JUCE marks the ports of a bus that is
#   off by default as optional, but its LV2 wrapper copies every audio input in each run without
#   looking for a null port, so a host that leaves the sidechain unconnected (JUCE's own LV2 host
#   does, while the sidechain bus is off) crashed the plug-in. Required ports are always connected;
# - the plug-in is an lv2:CompressorPlugin (hosts file it under dynamics), and also gets the type
#   doap:Project, so that its doap:maintainer and doap:release are in their domain (lv2:Plugin
#   alone is not a doap:Project in the LV2 schema). lilv gives hosts as the plug-in's class the
#   first of its types, in URI order, that any loaded data makes a subclass of something, and
#   doap:Project is one: lv2:CompressorPlugin sorts before it, so hosts see "Compressor" (with
#   lv2:Plugin and doap:Project alone, Ardour showed the doap schema's label for Project);
# - parameters: JUCE declares every one rdfs:range atom:Float. Those it marks lv2:toggled are
#   switches and become atom:Bool (which says what lv2:toggled said, in the place the schema
#   defines for parameters), those it marks lv2:enumeration are choices and become atom:Int;
#   their scale points stay. Hosts then build switches and stepped choices and send Bool and Int
#   atoms, which the wrapper reads as numbers. Output is in decibels and Mix in percent
#   (units:unit); the 0-10 dial scales have no unit;
# - the UI lists ui:noUserResize as extension data and opts:interface as a feature: both are
#   dropped from the wrong list (hosts query a UI's interfaces at run time, not from the data);
# - the factory presets store the program number under <URI:Program>, which nothing defines: it
#   is declared as a labelled property.
# Only data is touched, never a preset's contents or a parameter's range, default or scale
# points. Running it twice is harmless. Text that no longer looks as expected (a different JUCE)
# is reported, not guessed at.

cmake_policy (VERSION 3.22)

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

# Units of the parameters that have one (parameter ID, unit in the LV2 units vocabulary).
set (k4l_parameter_units mix pc output db)

# Gives each parameter its value type and unit (see above). JUCE writes one block per parameter,
# from "plug:ID" and "a lv2:Parameter" to " .", with its range on a line of its own.
function (k4l_fix_parameters)
    set (path "${BUNDLE}/dsp.ttl")
    file (READ "${path}" text)
    set (marker "${tab}a lv2:Parameter ;\n")
    set (float_range "${tab}rdfs:range atom:Float ;\n")
    set (rest "${text}")
    set (result "")
    set (count 0)
    set (units ${k4l_parameter_units})

    while (1)
        string (FIND "${rest}" "${marker}" at)

        if (at LESS 0)
            string (APPEND result "${rest}")
            break()
        endif()

        string (SUBSTRING "${rest}" 0 ${at} head)
        string (SUBSTRING "${rest}" ${at} -1 rest)
        string (FIND "${rest}" " .\n" end)

        if (NOT head MATCHES "plug:([A-Za-z0-9_]+)\n$" OR end LESS 0)
            message (WARNING "FixLv2Data: a parameter in dsp.ttl does not look as expected; left as it is")
            set (result "${text}")
            set (count 0)
            break()
        endif()

        set (id "${CMAKE_MATCH_1}")
        string (SUBSTRING "${rest}" 0 ${end} block)
        string (SUBSTRING "${rest}" ${end} -1 rest)
        math (EXPR count "${count} + 1")

        if (block MATCHES "lv2:toggled")
            string (REPLACE "${float_range}" "${tab}rdfs:range atom:Bool ;\n" block "${block}")
            string (REPLACE " , lv2:toggled " " " block "${block}")
        elseif (block MATCHES "lv2:enumeration")
            string (REPLACE "${float_range}" "${tab}rdfs:range atom:Int ;\n" block "${block}")
        endif()

        list (FIND units "${id}" unit_at)

        if (unit_at GREATER_EQUAL 0)
            math (EXPR unit_at "${unit_at} + 1")
            list (GET units ${unit_at} unit)
            list (REMOVE_AT units ${unit_at})
            list (REMOVE_ITEM units "${id}")

            if (NOT block MATCHES "units:unit")
                string (REGEX REPLACE "(${tab}rdfs:range atom:[A-Za-z]+ ;\n)" "\\1${tab}units:unit units:${unit} ;\n" block "${block}")
            endif()
        endif()

        string (APPEND result "${head}${block}")
    endwhile()

    if (count EQUAL 0)
        message (WARNING "FixLv2Data: no parameters found in dsp.ttl; their types and units are left as they are")
        return()
    endif()

    if (units)
        message (WARNING "FixLv2Data: no parameter for the units ${units} in dsp.ttl")
    endif()

    if (NOT result STREQUAL text)
        file (WRITE "${path}" "${result}")
    endif()
endfunction()

k4l_fix_file (dsp.ttl
    "${tab}a lv2:Plugin ;\n"
    "${tab}a lv2:Plugin , lv2:CompressorPlugin , doap:Project ;\n"
    "lv2:CompressorPlugin"
    "${tab}${tab}lv2:portProperty lv2:connectionOptional ;\n"
    ""
    "")

k4l_fix_parameters()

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
