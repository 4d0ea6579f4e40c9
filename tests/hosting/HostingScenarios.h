#pragma once

// What the plug-in promises a host, written down independently of the plug-in's code, and the
// playback scenarios that the direct renderer and the hosts play through it. Standard library
// only: the host programs include this without linking any of the plug-in's code.

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace k4lhost
{
/** What kind of value a parameter holds; LV2 hosts read it from the parameter's range. */
enum class Kind
{
    continuous, // rdfs:range atom:Float
    choice,     // rdfs:range atom:Int, one scale point per choice
    onOff       // rdfs:range atom:Bool
};

/** One host parameter as the plug-in declares it. choices is 0 for a continuous parameter;
    lv2Unit is the units:unit its LV2 data names (empty for none). */
struct ParameterInfo
{
    const char* id;
    const char* name;
    float minimum;
    float maximum;
    float defaultValue;
    int choices;
    Kind kind;
    const char* lv2Unit;

    /** The host's normalised 0..1 value for a real-world value (all ranges are linear). */
    float normalise (float realValue) const { return (realValue - minimum) / (maximum - minimum); }
    /** The real-world value of a normalised one, snapped to a whole choice where there are choices. */
    float denormalise (float normalised) const
    {
        const auto value = minimum + normalised * (maximum - minimum);
        return choices > 0 ? std::round (value) : value;
    }
};

/** The ten parameters, in the plug-in's index order. */
inline const std::array<ParameterInfo, 10> parameters { {
    { "peakReduction", "Peak Reduction", 0.0f, 10.0f, 0.0f, 0, Kind::continuous, "" },
    { "gain", "Gain", 0.0f, 10.0f, 5.0f, 0, Kind::continuous, "" },
    { "mode", "Mode", 0.0f, 1.0f, 0.0f, 2, Kind::choice, "" },
    { "emphasis", "Emphasis", 0.0f, 10.0f, 0.0f, 0, Kind::continuous, "" },
    { "mix", "Mix", 0.0f, 100.0f, 100.0f, 0, Kind::continuous, "pc" },
    { "output", "Output", -12.0f, 12.0f, 0.0f, 0, Kind::continuous, "db" },
    { "link", "Stereo Link", 0.0f, 1.0f, 1.0f, 2, Kind::onOff, "" },
    { "extSidechain", "External Sidechain", 0.0f, 1.0f, 0.0f, 2, Kind::onOff, "" },
    { "oversampling", "Oversampling", 0.0f, 2.0f, 2.0f, 3, Kind::choice, "" },
    { "bypass", "Bypass", 0.0f, 1.0f, 0.0f, 2, Kind::onOff, "" },
} };

/** The names of a choice or on/off parameter's values, in order (empty for a continuous one). */
inline std::vector<std::string> valueNames (const std::string& id)
{
    if (id == "mode")
        return { "Compress", "Limit" };

    if (id == "oversampling")
        return { "Off", "2x", "4x" };

    if (id == "link" || id == "extSidechain" || id == "bypass")
        return { "Off", "On" };

    return {};
}

inline int parameterIndex (const std::string& id)
{
    for (size_t i = 0; i < parameters.size(); ++i)
        if (id == parameters[i].id)
            return (int) i;

    return -1;
}

/** A factory program and the real-world values it sets (the other three parameters keep theirs). */
struct Program
{
    const char* name;
    float peakReduction, gain, emphasis, mix, output;
    int mode;
    bool link;
};

inline const std::array<Program, 10> programs { {
    { "Init", 0.0f, 5.0f, 0.0f, 100.0f, 0.0f, 0, true },
    { "Vocal Ride", 4.2f, 6.2f, 1.5f, 100.0f, 0.0f, 0, true },
    { "Vocal Push", 6.5f, 7.0f, 2.5f, 100.0f, 0.0f, 0, true },
    { "Acoustic Sit", 4.8f, 6.0f, 2.0f, 100.0f, 0.0f, 0, true },
    { "Bass Anchor", 3.8f, 6.0f, 4.0f, 100.0f, 0.0f, 0, true },
    { "Drum Bus Glue", 3.2f, 5.6f, 3.0f, 80.0f, 0.0f, 0, true },
    { "Room Colour", 7.5f, 8.0f, 1.0f, 60.0f, -1.0f, 0, true },
    { "Parallel Squash", 8.5f, 7.5f, 0.0f, 35.0f, 0.0f, 0, true },
    { "Mix Bus Touch", 2.2f, 5.3f, 3.5f, 100.0f, 0.0f, 0, true },
    { "Peak Limit", 6.0f, 5.5f, 0.0f, 100.0f, 0.0f, 1, true },
} };

constexpr const char* lv2Uri = "https://nuvaro.audio/plugins/k4l";
constexpr double tailSeconds = 0.05;

//==============================================================================
/** Something a host does before a block: set a parameter (real-world value) or select a
    program (parameterId empty, value = program index). Block -1 means before preparation. */
struct Event
{
    int block;
    std::string parameterId;
    float value;
};

/** A run of audio through the plug-in with a fixed layout, block size and sequence of events. */
struct Scenario
{
    std::string name;
    int mainChannels;      // 1 or 2
    int sidechainChannels; // 0 = sidechain bus disabled
    int numBlocks;
    std::vector<Event> events;
};

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

inline const std::vector<Scenario>& scenarios()
{
    static const std::vector<Scenario> all {
        { "automation", 2, 0, 96, { { 0, "peakReduction", 6.0f }, { 0, "gain", 6.5f }, { 24, "emphasis", 5.0f }, { 24, "mode", 1.0f }, { 48, "mix", 70.0f }, { 48, "output", -3.0f }, { 64, "link", 0.0f } } },
        { "programs", 2, 0, 96, { { -1, "", 6.0f }, { 48, "", 9.0f } } },
        { "oversampling", 2, 0, 96, { { 0, "peakReduction", 5.0f }, { 32, "oversampling", 0.0f }, { 64, "oversampling", 1.0f } } },
        { "bypass", 2, 0, 96, { { 0, "peakReduction", 7.0f }, { 24, "bypass", 1.0f }, { 56, "bypass", 0.0f } } },
        { "sidechain", 2, 2, 96, { { 0, "extSidechain", 1.0f }, { 0, "peakReduction", 8.0f } } },
        { "restored", 2, 0, 96, { { -1, "peakReduction", 7.3f }, { -1, "gain", 6.4f }, { -1, "mode", 1.0f }, { -1, "emphasis", 3.0f }, { -1, "mix", 85.0f }, { -1, "output", -1.5f }, { -1, "link", 0.0f }, { -1, "oversampling", 1.0f } } },
        { "restoredAutomated", 2, 0, 96, { { 0, "peakReduction", 7.3f }, { 0, "gain", 6.4f }, { 0, "mode", 1.0f }, { 0, "emphasis", 3.0f }, { 0, "mix", 85.0f }, { 0, "output", -1.5f }, { 0, "link", 0.0f }, { 0, "oversampling", 1.0f } } },
        { "programRoomColour", 2, 0, 64, { { -1, "", 6.0f } } },
        { "programPeakLimit", 2, 0, 64, { { -1, "", 9.0f } } },
        { "mono", 1, 0, 64, { { 0, "peakReduction", 6.0f }, { 32, "mode", 1.0f } } },
        { "monoSidechain", 2, 1, 64, { { 0, "extSidechain", 1.0f }, { 0, "peakReduction", 8.0f } } },
    };

    return all;
}

inline const Scenario* findScenario (const std::string& name)
{
    for (const auto& s : scenarios())
        if (s.name == name)
            return &s;

    return nullptr;
}

//==============================================================================
/** The test signal: programme-like bursts (loud and quiet phrases of two partials plus a little
    noise) on the main channels, and a separate low burst pattern on the sidechain channels.
    channel counts main channels first, then sidechain channels. */
inline float testSignal (int channel, int mainChannels, int64_t sample)
{
    const auto t = (double) sample / sampleRate;
    constexpr double twoPi = 6.283185307179586;

    if (channel >= mainChannels)
    {
        const auto key = channel - mainChannels;
        const auto gate = std::fmod (t + 0.1 * key, 0.3) < 0.12 ? 0.9 : 0.02;
        return (float) (gate * std::sin (twoPi * (90.0 + 10.0 * key) * t));
    }

    const auto phrase = std::fmod (t, 0.5) < 0.25 ? 0.7 : 0.08;
    auto noise = (uint32_t) (sample * 2654435761u + (uint32_t) channel * 40503u);
    noise ^= noise >> 13;
    noise *= 0x5bd1e995u;
    noise ^= noise >> 15;
    const auto white = (double) (noise & 0xffff) / 32768.0 - 1.0;

    return (float) (phrase * (0.6 * std::sin (twoPi * (220.0 + 7.0 * channel) * t)
                              + 0.3 * std::sin (twoPi * 1370.0 * t + channel))
                    + 0.01 * white);
}

/** Where the direct renderer writes a scenario's output: raw 32-bit floats, one channel after
    the other, behind two 32-bit integers (channels, samples). */
inline std::string referencePath (const std::string& directory, const std::string& scenario)
{
    return directory + "/" + scenario + ".f32";
}
} // namespace k4lhost
