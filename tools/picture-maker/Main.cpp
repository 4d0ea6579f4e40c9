/*  k4l_picture_maker: draws the knob and meter pictures of the front panel.

        k4l_picture_maker [--preview FILE] [FOLDER]

    Writes KnobBody.png, KnobPointer.png, MeterFace.png and MeterNeedle.png into FOLDER (by
    default the project's Resources folder), and the application icon at its sizes into
    FOLDER/icons as k4l-SIZE.png. With --preview it also writes a check sheet that shows the
    needle on the face and the pointer on the knob at a few positions.
*/

#include "PictureMaker.h"

#include <iostream>

namespace
{
struct Options
{
    juce::File folder { K4L_RESOURCES_DIR };
    juce::File preview;
    bool valid = true;
};

Options parseArguments (const juce::StringArray& args)
{
    Options options;

    for (int i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--preview" && i + 1 < args.size())
            options.preview = juce::File::getCurrentWorkingDirectory().getChildFile (args[++i]);
        else if (! args[i].startsWith ("-"))
            options.folder = juce::File::getCurrentWorkingDirectory().getChildFile (args[i]);
        else
            options.valid = false;
    }

    return options;
}

bool writePng (const juce::Image& picture, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);

    if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (picture, out))
    {
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
        return false;
    }

    std::cout << "wrote " << file.getFullPathName() << "\n";
    return true;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const auto options = parseArguments (args);

    if (! options.valid)
    {
        std::cerr << "usage: k4l_picture_maker [--preview FILE] [FOLDER]\n";
        return 2;
    }

    if (! nuvaro::pictures::printFontIsAvailable())
    {
        std::cerr << "the DejaVu Sans typeface is not installed (Debian package fonts-dejavu-core)\n";
        return 1;
    }

    if (! options.folder.createDirectory())
    {
        std::cerr << "cannot create " << options.folder.getFullPathName() << "\n";
        return 1;
    }

    const auto knobBody = nuvaro::pictures::drawKnobBody();
    const auto pointer = nuvaro::pictures::drawKnobPointer();
    const auto face = nuvaro::pictures::drawMeterFace();
    const auto needle = nuvaro::pictures::drawMeterNeedle();

    auto ok = writePng (knobBody, options.folder.getChildFile ("KnobBody.png"))
              && writePng (pointer, options.folder.getChildFile ("KnobPointer.png"))
              && writePng (face, options.folder.getChildFile ("MeterFace.png"))
              && writePng (needle, options.folder.getChildFile ("MeterNeedle.png"));

    const auto iconFolder = options.folder.getChildFile ("icons");

    if (ok && ! iconFolder.createDirectory())
    {
        std::cerr << "cannot create " << iconFolder.getFullPathName() << "\n";
        return 1;
    }

    for (const auto size : nuvaro::pictures::appIconSizes)
        ok = ok && writePng (nuvaro::pictures::drawAppIcon (size), iconFolder.getChildFile ("k4l-" + juce::String (size) + ".png"));

    if (ok && options.preview != juce::File())
        ok = writePng (nuvaro::pictures::drawPreview (knobBody, pointer, face, needle), options.preview);

    return ok ? 0 : 1;
}
