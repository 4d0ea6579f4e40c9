#pragma once

// Signals, buffers and engine comparisons shared by the engine's test programs.

#include "LevelerEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace k4ltest
{
using nuvaro::LevelerEngine;

//==============================================================================
inline std::uint32_t bitsOf (float v)
{
    std::uint32_t b;
    std::memcpy (&b, &v, sizeof (b));
    return b;
}

inline float floatFromBits (std::uint32_t b)
{
    float v;
    std::memcpy (&v, &b, sizeof (v));
    return v;
}

/** Small deterministic generator (xorshift32), the same on every platform. */
struct Noise
{
    std::uint32_t s = 0x9e3779b9u;

    explicit Noise (std::uint32_t seed)
        : s (seed == 0 ? 1u : seed)
    {
    }

    std::uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }

    /** Uniform in [-1, 1). */
    float bipolar() { return (float) (next() >> 8) * (1.0f / 8388608.0f) - 1.0f; }

    /** Uniform in [0, 1). */
    float unipolar() { return (float) (next() >> 8) * (1.0f / 16777216.0f); }

    int below (int n) { return (int) (next() % (std::uint32_t) n); }
};

/** Sine oscillator as a rotating phasor: only additions and multiplications per sample. */
struct Phasor
{
    double c = 1.0, s = 0.0, cr = 1.0, sr = 0.0;

    Phasor (double hz, double rate)
    {
        const double w = 2.0 * 3.141592653589793 * hz / rate;
        cr = std::cos (w);
        sr = std::sin (w);
    }

    float next()
    {
        const double out = s;
        const double c2 = c * cr - s * sr;
        s = c * sr + s * cr;
        c = c2;
        return (float) out;
    }
};

/** Two audio channels and two key channels. */
struct Buffers
{
    std::vector<float> audio[2], key[2];

    explicit Buffers (size_t n)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            audio[ch].assign (n, 0.0f);
            key[ch].assign (n, 0.0f);
        }
    }

    size_t size() const { return audio[0].size(); }
};

/** Pointers into a block of Buffers, as the engine takes them. */
struct Block
{
    float* audio[2];
    const float* key[2];

    Block (Buffers& b, size_t start)
        : audio { b.audio[0].data() + start, b.audio[1].data() + start }
        , key { b.key[0].data() + start, b.key[1].data() + start }
    {
    }
};

inline LevelerEngine makeEngine (double rate, int channels, float driveDb = 0.0f, bool limit = false, bool link = true)
{
    LevelerEngine e;
    e.setRate (rate, channels);
    e.reset();
    e.target = { driveDb, 1.0f, 1.0f, 1.0f };
    e.limitMode = limit;
    e.link = link;
    e.updateControls();
    return e;
}


/** Every float member of the engine, coefficients and states, in declaration order. */
inline std::vector<float> allFloats (const LevelerEngine& e)
{
    std::vector<float> v;
    auto add = [&v] (auto... xs)
    { (v.push_back (xs), ...); };

    add (e.target[0], e.target[1], e.target[2], e.target[3], e.emphasis, e.lastEmphasis);

    for (const auto& c : e.cells)
        for (int k = 0; k < 3; ++k)
            add (c.state[k], c.attack[k], c.release[k], c.weight[k]);

    for (int ch = 0; ch < 2; ++ch)
    {
        add (e.envelope[ch].state, e.envelope[ch].attack, e.envelope[ch].release);
        add (e.rumble[ch].coeff, e.rumble[ch].state, e.shelf[ch].coeff, e.shelf[ch].state, e.shelf[ch].hfGain);
        add (e.split[ch].coeff, e.split[ch].state);
        const auto& f = e.dcBlock[ch];
        add (f.g, f.k, f.a1, f.a2, f.a3, f.ic1eq, f.ic2eq);

        for (const auto& stop : e.stops[ch])
            add (stop.position, stop.width);

        add (e.driveEnv[ch].state, e.driveEnv[ch].attack, e.driveEnv[ch].release, e.feedback[ch], e.bias[ch]);
    }

    add (e.biasAttack, e.biasRelease, e.smoothCoeff);
    add (e.smoothed[0], e.smoothed[1], e.smoothed[2], e.smoothed[3], e.reductionPeak);
    return v;
}

/** The states that the engine flushes when it stores them. */
inline std::vector<float> flushedStates (const LevelerEngine& e)
{
    std::vector<float> v;

    for (int ch = 0; ch < 2; ++ch)
    {
        for (float s : e.cells[ch].state)
            v.push_back (s);

        v.insert (v.end(), { e.envelope[ch].state, e.rumble[ch].state, e.shelf[ch].state, e.split[ch].state,
                             e.dcBlock[ch].ic1eq, e.dcBlock[ch].ic2eq, e.driveEnv[ch].state, e.bias[ch] });
    }

    return v;
}

/** Every member of a and b, bit for bit. */
inline void expectIdentical (const LevelerEngine& a, const LevelerEngine& b, const std::string& where)
{
    EXPECT_EQ (a.sampleRate, b.sampleRate) << where;
    EXPECT_EQ (a.numChannels, b.numChannels) << where;
    EXPECT_EQ (a.limitMode, b.limitMode) << where;
    EXPECT_EQ (a.link, b.link) << where;
    EXPECT_EQ (a.snapPending, b.snapPending) << where;

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (a.cells[ch].sampleRate, b.cells[ch].sampleRate) << where;
        EXPECT_EQ (a.cells[ch].mode, b.cells[ch].mode) << where;
    }

    const auto fa = allFloats (a), fb = allFloats (b);

    for (size_t i = 0; i < fa.size(); ++i)
        ASSERT_EQ (bitsOf (fa[i]), bitsOf (fb[i])) << where << ": member " << i << " is " << fa[i] << ", expected " << fb[i];
}

/** Runs the buffers through the engine in blocks of blockSize. */
inline void run (LevelerEngine& e, Buffers& b, bool keyed, int blockSize = 512)
{
    for (size_t start = 0; start < b.size(); start += (size_t) blockSize)
    {
        Block block (b, start);
        const int n = (int) std::min ((size_t) blockSize, b.size() - start);
        e.process (block.audio, keyed ? block.key : nullptr, n);
    }
}
} // namespace k4ltest
