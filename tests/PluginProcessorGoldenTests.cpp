// The processor's output, bit for bit: varied scenarios (sidechain switched on and off during
// playback, oversampling switches, bypass fades, framework bypass, mono and stereo, odd block
// lengths) rendered through the processor and reduced to a checksum of every output sample and
// every published meter value. The checksums were taken from the pipeline before it was
// optimised; a change to the pipeline that alters a single bit fails here. A change that alters
// the sound on purpose updates the table on purpose, with the reason in its commit.

#include "PluginProcessor.h"
#include "ProcessorHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

namespace
{
using k4ltest::setValue;
using Set = juce::AudioChannelSet;

/** FNV-1a over the bit patterns of floats. */
struct Checksum
{
    std::uint64_t value = 0xcbf29ce484222325ull;

    void add (float x) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &x, sizeof (bits));

        for (int byte = 0; byte < 4; ++byte)
        {
            value ^= (bits >> (8 * byte)) & 0xffu;
            value *= 0x100000001b3ull;
        }
    }
};

/** Programme material: two tones with a slow swell and a little noise, loud enough to be
    levelled, different on each channel. */
float programme (int ch, int i)
{
    const auto t = (double) i / 48000.0;
    const auto swell = 0.55 + 0.45 * std::sin (2.0 * juce::MathConstants<double>::pi * 1.7 * t);
    const auto tone = std::sin (2.0 * juce::MathConstants<double>::pi * (180.0 + 70.0 * ch) * t)
                      + 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 3100.0 * t);
    const auto noise = (double) (((std::uint32_t) i * 1664525u + 1013904223u + (std::uint32_t) ch * 7919u) >> 8) / 16777216.0 - 0.5;
    return (float) (0.5 * swell * tone + 0.05 * noise);
}

/** Key material: bursts of a high tone, silent between them. */
float key (int ch, int i)
{
    const bool burst = (i / 3000) % 3 != 2;
    return burst ? (float) (0.9 * std::sin (2.0 * juce::MathConstants<double>::pi * (2500.0 + 300.0 * ch) * i / 48000.0)) : 0.0f;
}

/** What the host does for one block: its length and whether the framework bypasses it. */
struct Step
{
    int length = 256;
    bool frameworkBypass = false;
};

struct Case
{
    const char* name;
    Set main;
    Set sidechain;
    int numBlocks;
    /** Called before each block; sets parameters and returns the block's shape. */
    std::function<Step (int block, K4LProcessor&)> script;
    std::uint64_t expected;
};

std::uint64_t render (const Case& c)
{
    K4LProcessor processor;
    auto layout = processor.getBusesLayout();
    layout.inputBuses.getReference (0) = c.main;
    layout.outputBuses.getReference (0) = c.main;
    layout.inputBuses.getReference (1) = c.sidechain;
    EXPECT_TRUE (processor.setBusesLayout (layout));

    setValue (processor, pid::peakReduction, 7.0f);
    setValue (processor, pid::gain, 6.0f);
    setValue (processor, pid::emphasis, 3.0f);
    setValue (processor, pid::mix, 90.0f);
    setValue (processor, pid::oversampling, 0.0f);
    processor.prepareToPlay (48000.0, 512);

    const int mainCh = c.main.size();
    const int scCh = c.sidechain.size();
    juce::AudioBuffer<float> buffer (mainCh + scCh, 512);
    juce::MidiBuffer midi;
    Checksum sum;
    int position = 0;

    for (int b = 0; b < c.numBlocks; ++b)
    {
        const auto step = c.script (b, processor);
        buffer.setSize (mainCh + scCh, step.length, false, false, true);

        for (int ch = 0; ch < mainCh; ++ch)
            for (int i = 0; i < step.length; ++i)
                buffer.setSample (ch, i, programme (ch, position + i));

        for (int ch = 0; ch < scCh; ++ch)
            for (int i = 0; i < step.length; ++i)
                buffer.setSample (mainCh + ch, i, key (ch, position + i));

        if (step.frameworkBypass)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);

        for (int ch = 0; ch < mainCh; ++ch)
            for (int i = 0; i < step.length; ++i)
                sum.add (buffer.getSample (ch, i));

        sum.add (processor.gainReductionDb.load());
        sum.add (processor.inputLevelDb.load());
        sum.add (processor.outputLevelDb.load());
        sum.add (processor.sidechainActive.load() ? 1.0f : 0.0f);
        position += step.length;
    }

    return sum.value;
}

/** A script that sets the oversampling choice once, at the first block. */
std::function<Step (int, K4LProcessor&)> steady (float oversampling, int length = 256)
{
    return [=] (int b, K4LProcessor& p)
    {
        if (b == 0)
            setValue (p, pid::oversampling, oversampling);

        return Step { length, false };
    };
}

/** External sidechain on and off during playback: off again after a short keyed stretch (the key
    filters still ringing) and after a long one, on again soon after and long after. */
std::function<Step (int, K4LProcessor&)> sidechainToggles (float oversampling)
{
    return [=] (int b, K4LProcessor& p)
    {
        if (b == 0)
            setValue (p, pid::oversampling, oversampling);

        static constexpr int switches[] = { 10, 14, 15, 30, 31, 32, 60, 90, 91, 120, 160 };

        for (auto s : switches)
            if (b == s)
                setValue (p, pid::extSidechain, p.apvts.getRawParameterValue (pid::extSidechain)->load() > 0.5f ? 0.0f : 1.0f);

        return Step { 256, false };
    };
}

const Case cases[] = {
    { "stereo 1x", Set::stereo(), Set::disabled(), 120, steady (0.0f), 0x5c0c4559ef423cdaull },
    { "stereo 2x", Set::stereo(), Set::disabled(), 120, steady (1.0f), 0x619faea8940c3d4ull },
    { "stereo 4x", Set::stereo(), Set::disabled(), 120, steady (2.0f), 0x1b42e55ad89a48a0ull },
    { "mono 1x", Set::mono(), Set::disabled(), 80, steady (0.0f), 0x12d50d323fb6ebbbull },
    { "mono 4x", Set::mono(), Set::disabled(), 80, steady (2.0f), 0xfb79572e467e0580ull },
    { "stereo 4x, 1-sample blocks", Set::stereo(), Set::disabled(), 3000, steady (2.0f, 1), 0xc11a419c52cfc79full },
    { "stereo key connected, switched off, 4x", Set::stereo(), Set::stereo(), 80, steady (2.0f), 0xa7d4b5107dbefb98ull },
    { "stereo key toggled, 1x", Set::stereo(), Set::stereo(), 200, sidechainToggles (0.0f), 0xc9129a3c2d39e624ull },
    { "stereo key toggled, 2x", Set::stereo(), Set::stereo(), 200, sidechainToggles (1.0f), 0x1204749725cdefd1ull },
    { "stereo key toggled, 4x", Set::stereo(), Set::stereo(), 200, sidechainToggles (2.0f), 0x4f16372788bc83c5ull },
    { "mono key on stereo, toggled, 4x", Set::stereo(), Set::mono(), 200, sidechainToggles (2.0f), 0xaffd83a043e789efull },
    { "mono with stereo key, toggled, 2x", Set::mono(), Set::stereo(), 200, sidechainToggles (1.0f), 0x7a4bb4342811feb2ull },
    { "oversampling switched while keyed", Set::stereo(), Set::stereo(), 160,
      [] (int b, K4LProcessor& p)
      {
          if (b == 0)
              setValue (p, pid::extSidechain, 1.0f);

          static constexpr float choices[] = { 0.0f, 2.0f, 1.0f, 0.0f, 1.0f, 2.0f, 0.0f, 2.0f };
          setValue (p, pid::oversampling, choices[(b / 20) % 8]);

          if (b == 50)
              setValue (p, pid::extSidechain, 0.0f);

          if (b == 70)
              setValue (p, pid::extSidechain, 1.0f);

          return Step { 256, false };
      },
      0x147f7bc4daa7fa80ull },
    { "bypass fades, key toggled while bypassed", Set::stereo(), Set::stereo(), 160,
      [] (int b, K4LProcessor& p)
      {
          if (b == 0)
          {
              setValue (p, pid::oversampling, 2.0f);
              setValue (p, pid::extSidechain, 1.0f);
          }

          if (b == 20 || b == 60 || b == 63 || b == 100)
              setValue (p, pid::bypass, p.apvts.getRawParameterValue (pid::bypass)->load() > 0.5f ? 0.0f : 1.0f);

          if (b == 40 || b == 80)
              setValue (p, pid::extSidechain, p.apvts.getRawParameterValue (pid::extSidechain)->load() > 0.5f ? 0.0f : 1.0f);

          if (b == 45)
              setValue (p, pid::oversampling, 1.0f);

          return Step { 256, false };
      },
      0x2e784087b6b1f439ull },
    { "framework bypass and odd blocks", Set::stereo(), Set::stereo(), 240,
      [] (int b, K4LProcessor& p)
      {
          if (b == 0)
              setValue (p, pid::oversampling, 2.0f);

          if (b == 30 || b == 150)
              setValue (p, pid::extSidechain, p.apvts.getRawParameterValue (pid::extSidechain)->load() > 0.5f ? 0.0f : 1.0f);

          static constexpr int lengths[] = { 256, 1, 37, 512, 100, 255, 3 };
          const bool bypassed = (b >= 60 && b < 80) || (b >= 170 && b < 175);
          return Step { lengths[b % 7], bypassed };
      },
      0x9ee95c6d89a76dbaull },
};
} // namespace

TEST (GoldenOutput, EveryScenarioRendersTheStoredChecksum)
{
    for (const auto& c : cases)
    {
        const auto actual = render (c);
        EXPECT_EQ (actual, c.expected) << c.name << ": 0x" << std::hex << actual << "ull";
    }
}

TEST (GoldenOutput, RenderingTwiceGivesTheSameChecksum)
{
    // The checksums are only a fingerprint if a render depends on nothing but its script.
    EXPECT_EQ (render (cases[9]), render (cases[9]));
}
