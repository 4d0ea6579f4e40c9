#pragma once

#include "LevelerEngine.h"

#include <algorithm>
#include <cmath>

namespace nuvaro::reference
{

/** Stored states below this magnitude become 0. */
inline float flush (float v) noexcept
{
    return std::abs (v) < 1.0e-25f ? 0.0f : v;
}

/** Envelope, level, gain computer and opto cell for one detector sample. */
inline float computeGain (const LevelerEngine& e, float d, LevelerEngine::Follower& env, OptoCell& cell,
                          float slope, float halfKnee, float twiceKnee) noexcept
{
    env.state = flush (env.state + (d - env.state) * (d > env.state ? env.attack : env.release));

    const float level = (6.0206f * fastLog2 (env.state + 1.0e-20f) + e.smoothed[0]) + 24.0f;

    float y;
    if (level <= -halfKnee)
        y = 0.0f;
    else if (level >= halfKnee)
        y = slope * level;
    else
        y = ((slope * (level + halfKnee)) * (level + halfKnee)) / twiceKnee;

    const float u = std::max (fastPow2 (std::min (y, 40.0f) * 0.166096404f) - 1.0f, 0.0f);

    for (int k = 0; k < 3; ++k)
        cell.state[k] = flush (cell.state[k] + (u - cell.state[k]) * (u > cell.state[k] ? cell.attack[k] : cell.release[k]));

    const float sum = (cell.weight[0] * cell.state[0] + cell.weight[1] * cell.state[1]) + cell.weight[2] * cell.state[2];
    return 1.0f / (sum + 1.0f);
}

/** Output stage of channel ch for input sample x and gain g; returns the finished sample. */
inline float outputStage (LevelerEngine& e, int ch, float x, float g) noexcept
{
    static constexpr float stopWeights[5] { 0.14f, 0.16f, 0.2f, 0.22f, 0.28f };

    const float a = g * x * 0.3f;

    if (a - 0.16f > 0.0f)
        e.bias[ch] += ((a - 0.16f) - e.bias[ch]) * e.biasAttack;
    else
        e.bias[ch] -= e.bias[ch] * e.biasRelease;

    e.bias[ch] = flush (e.bias[ch]);

    auto& de = e.driveEnv[ch];
    const float ea = std::abs (a);
    de.state = flush (de.state + (ea - de.state) * (ea > de.state ? de.attack : de.release));
    const float drive = std::min (5.0f * de.state, 1.0f);

    const float driveGain = 0.35f * drive;
    const float gainA = 1.0f + driveGain;
    const float b = 0.55f * e.bias[ch];
    const float u0 = gainA * (a - b) + 0.06f;
    const float u1 = 0.06f - gainA * b;
    const float n0 = (u0 / std::sqrt (u0 * u0 + 1.0f) - 0.0598923f) * 1.0054048f;
    const float n1 = (u1 / std::sqrt (u1 * u1 + 1.0f) - 0.0598923f) * 1.0054048f;
    const float y = (1.0f + driveGain * -0.18f) * (((n0 - n1) * 3.3333333f) / gainA);

    e.feedback[ch] = y;

    const float y2 = y * e.smoothed[1];

    auto& sp = e.split[ch];
    const float v = (y2 - sp.state) * sp.coeff;
    const float low = sp.state + v;
    sp.state = flush (v + low);

    float o[5];
    for (int j = 0; j < 5; ++j)
    {
        auto& stop = e.stops[ch][j];
        const float diff = low - stop.position;

        if (diff > stop.width)
        {
            stop.position = low - stop.width;
            o[j] = stop.width;
        }
        else if (diff < -stop.width)
        {
            stop.position = low + stop.width;
            o[j] = -stop.width;
        }
        else
        {
            o[j] = diff;
        }
    }

    float h = (((o[0] * stopWeights[0] + o[1] * stopWeights[1]) + o[2] * stopWeights[2]) + o[3] * stopWeights[3]) + o[4] * stopWeights[4];
    h = h * 0.55f;

    const float z = (h / std::sqrt (h * h + 1.0f) * 1.8181818f + (y2 - low)) * 0.26f;
    const float clipped = z / std::sqrt (z * z + 1.0f) * 3.846154f;

    auto& f = e.dcBlock[ch];
    const float q = clipped - f.ic2eq;
    const float band = f.ic1eq * f.a1 + f.a2 * q;
    const float lowOut = q * f.a3 + (f.a2 * f.ic1eq + f.ic2eq);
    f.ic1eq = flush ((band + band) - f.ic1eq);
    f.ic2eq = flush ((lowOut + lowOut) - f.ic2eq);
    const float hp = (clipped - f.k * band) - lowOut;

    return ((hp - x) * e.smoothed[3] + x) * e.smoothed[2];
}

/** The engine's per-sample chain written out plainly, one step after the other, one
    channel after the other. The engine's own process() must give bit-identical
    samples and states.
*/
inline void process (LevelerEngine& e, float* const* channels, const float* const* key, int numSamples) noexcept
{
    if (numSamples <= 0)
    {
        e.reductionPeak = 0.0f;
        return;
    }

    const bool keyed = key != nullptr;
    const float slope = keyed ? (e.limitMode ? 0.88889f : 0.6875f)
                              : (e.limitMode ? 8.0f : 2.2f);
    const float knee = e.limitMode ? 7.0f : 18.0f;
    const float halfKnee = knee * 0.5f;
    const float twiceKnee = knee * 2.0f;

    float peak = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        for (int j = 0; j < 4; ++j)
            e.smoothed[j] += (e.target[j] - e.smoothed[j]) * e.smoothCoeff;

        float d[2] {};

        for (int ch = 0; ch < e.numChannels; ++ch)
        {
            const float x = keyed ? key[ch][i] : e.feedback[ch];

            auto& r = e.rumble[ch];
            const float v = (x - r.state) * r.coeff;
            const float low = r.state + v;
            r.state = flush (low + v);
            const float hp = x - low;

            auto& s = e.shelf[ch];
            const float v2 = (hp - s.state) * s.coeff;
            const float low2 = s.state + v2;
            s.state = flush (low2 + v2);
            const float emphasised = (hp - low2) * s.hfGain + low2;

            d[ch] = std::abs (emphasised);
        }

        float g[2] { 1.0f, 1.0f };

        if (e.link && e.numChannels == 2)
        {
            g[0] = g[1] = computeGain (e, std::max (d[1], d[0]), e.envelope[0], e.cells[0], slope, halfKnee, twiceKnee);
            peak = std::max (1.0f - g[0], peak);
        }
        else
        {
            for (int ch = 0; ch < e.numChannels; ++ch)
                g[ch] = computeGain (e, d[ch], e.envelope[ch], e.cells[ch], slope, halfKnee, twiceKnee);

            const float g1 = e.numChannels == 2 ? g[1] : g[0];
            peak = std::max (1.0f - std::min (g1, g[0]), peak);
        }

        for (int ch = 0; ch < e.numChannels; ++ch)
            channels[ch][i] = outputStage (e, ch, channels[ch][i], g[ch]);
    }

    e.reductionPeak = peak;
}

} // namespace nuvaro::reference
