#include "LevelerEngine.h"

#include <algorithm>
#include <cmath>

namespace nuvaro
{

namespace
{
    /** One-pole coefficient for a time constant of ms milliseconds at rate. */
    float timeConstant (double ms, double rate) noexcept
    {
        const auto t = (float) (ms * rate * 0.001);
        return 1.0f - std::exp (-1.0f / t);
    }

    /** First-order trapezoidal coefficient; k is pi times the corner frequency. */
    float trapezoid (double k, double rate) noexcept
    {
        const auto g = (float) std::tan (k / rate);
        return g / (g + 1.0f);
    }

    constexpr double rumbleK = 31.415927410125732;
    constexpr double shelfK = 3141.5927410125732;
    constexpr double splitK = 408.40705633163452;
    constexpr double dcBlockK = 37.69911184307748;

    /** Stored states below this magnitude become 0. */
    inline float flush (float v) noexcept
    {
        return std::abs (v) < 1.0e-25f ? 0.0f : v;
    }

    constexpr float stopWidths[5] { 0.9f, 1.65f, 2.85f, 5.1f, 9.0f };
    constexpr float stopWeights[5] { 0.14f, 0.16f, 0.2f, 0.22f, 0.28f };
} // namespace

//==============================================================================
void OptoCell::configure (double newSampleRate, int newMode) noexcept
{
    sampleRate = newSampleRate;
    mode = newMode;

    struct Constants
    {
        double attackMs[3], releaseMs[3];
        float weight[3];
    };

    static constexpr Constants compress { { 9.0, 55.0, 260.0 }, { 75.0, 600.0, 4000.0 }, { 0.54f, 0.29f, 0.17f } };
    static constexpr Constants limit { { 4.0, 26.0, 130.0 }, { 50.0, 380.0, 2400.0 }, { 0.66f, 0.24f, 0.10f } };

    const auto& c = mode == 1 ? limit : compress;

    for (int k = 0; k < 3; ++k)
    {
        attack[k] = timeConstant (c.attackMs[k], sampleRate);
        release[k] = timeConstant (c.releaseMs[k], sampleRate);
        weight[k] = c.weight[k];
    }
}

//==============================================================================
void LevelerEngine::setRate (double newSampleRate, int newNumChannels) noexcept
{
    sampleRate = newSampleRate;
    numChannels = newNumChannels >= 2 ? 2 : 1;

    const auto hpG = (float) std::tan (dcBlockK / sampleRate);

    for (int ch = 0; ch < 2; ++ch)
    {
        rumble[ch].coeff = trapezoid (rumbleK, sampleRate);
        shelf[ch].coeff = trapezoid (shelfK, sampleRate);
        shelf[ch].hfGain = 1.0f;
        split[ch].coeff = trapezoid (splitK, sampleRate);

        auto& hp = dcBlock[ch];
        hp.g = hpG;
        hp.k = 1.4142135f;
        hp.a1 = 1.0f / ((hp.k + hp.g) * hp.g + 1.0f);
        hp.a2 = hp.a1 * hp.g;
        hp.a3 = hp.a2 * hp.g;

        envelope[ch].attack = timeConstant (3.0, sampleRate);
        envelope[ch].release = timeConstant (9.0, sampleRate);
        driveEnv[ch].attack = timeConstant (15.0, sampleRate);
        driveEnv[ch].release = timeConstant (250.0, sampleRate);
    }

    biasAttack = timeConstant (0.8, sampleRate);
    biasRelease = timeConstant (45.0, sampleRate);
    smoothCoeff = timeConstant (18.0, sampleRate);

    for (auto& cell : cells)
        cell.configure (sampleRate, cell.mode);

    lastEmphasis = -1.0f;
    snapPending = true;
}

void LevelerEngine::reset() noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        cells[ch].state = {};
        envelope[ch].state = 0.0f;
        rumble[ch].state = 0.0f;
        shelf[ch].state = 0.0f;
        split[ch].state = 0.0f;
        dcBlock[ch].ic1eq = 0.0f;
        dcBlock[ch].ic2eq = 0.0f;

        for (int j = 0; j < 5; ++j)
        {
            stops[ch][j].position = 0.0f;
            stops[ch][j].width = stopWidths[j];
        }

        driveEnv[ch].state = 0.0f;
        feedback[ch] = 0.0f;
        bias[ch] = 0.0f;
    }

    reductionPeak = 0.0f;
    smoothed = { -1.0f, -1.0f, -1.0f, -1.0f };
    snapPending = true;
}

void LevelerEngine::updateControls() noexcept
{
    const int m = limitMode ? 1 : 0;

    for (auto& cell : cells)
        if (cell.mode != m)
            cell.configure (cell.sampleRate, m);

    if (emphasis != lastEmphasis)
    {
        lastEmphasis = emphasis;
        const float hfGain = fastPow2 ((emphasis * 14.0f) * 0.166096404f);

        for (auto& s : shelf)
        {
            s.hfGain = hfGain;
            s.coeff = trapezoid (shelfK, sampleRate);
        }
    }

    if (snapPending || smoothed[0] < -1000.0f || smoothed[1] < 0.0f)
    {
        smoothed = target;
        snapPending = false;
    }
}

//==============================================================================
void LevelerEngine::process (float* const* channels, const float* const* key, int numSamples) noexcept
{
    if (numSamples <= 0)
    {
        reductionPeak = 0.0f;
        return;
    }

    const bool keyed = key != nullptr;
    const float slope = keyed ? (limitMode ? 0.88889f : 0.6875f)
                              : (limitMode ? 8.0f : 2.2f);
    const float knee = limitMode ? 7.0f : 18.0f;
    const float halfKnee = knee * 0.5f;
    const float twiceKnee = knee * 2.0f;

    // Envelope, level, gain computer and opto cell: detector level in, gain out.
    auto computeGain = [&] (float d, Follower& env, OptoCell& cell)
    {
        env.state = flush (env.state + (d - env.state) * (d > env.state ? env.attack : env.release));

        const float level = (6.0206f * fastLog2 (env.state + 1.0e-20f) + smoothed[0]) + 24.0f;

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
    };

    float peak = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        for (int j = 0; j < 4; ++j)
            smoothed[j] += (target[j] - smoothed[j]) * smoothCoeff;

        float d[2] {};

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float x = keyed ? key[ch][i] : feedback[ch];

            auto& r = rumble[ch];
            const float v = (x - r.state) * r.coeff;
            const float low = r.state + v;
            r.state = flush (low + v);
            const float hp = x - low;

            auto& s = shelf[ch];
            const float v2 = (hp - s.state) * s.coeff;
            const float low2 = s.state + v2;
            s.state = flush (low2 + v2);
            const float e = (hp - low2) * s.hfGain + low2;

            d[ch] = std::abs (e);
        }

        float g[2] { 1.0f, 1.0f };

        if (link && numChannels == 2)
        {
            g[0] = g[1] = computeGain (std::max (d[1], d[0]), envelope[0], cells[0]);
            peak = std::max (1.0f - g[0], peak);
        }
        else
        {
            for (int ch = 0; ch < numChannels; ++ch)
                g[ch] = computeGain (d[ch], envelope[ch], cells[ch]);

            const float g1 = numChannels == 2 ? g[1] : g[0];
            peak = std::max (1.0f - std::min (g1, g[0]), peak);
        }

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float x = channels[ch][i];
            const float a = g[ch] * x * 0.3f;

            if (a - 0.16f > 0.0f)
                bias[ch] += ((a - 0.16f) - bias[ch]) * biasAttack;
            else
                bias[ch] -= bias[ch] * biasRelease;

            bias[ch] = flush (bias[ch]);

            auto& de = driveEnv[ch];
            const float ea = std::abs (a);
            de.state = flush (de.state + (ea - de.state) * (ea > de.state ? de.attack : de.release));
            const float drive = std::min (5.0f * de.state, 1.0f);

            const float driveGain = 0.35f * drive;
            const float A = 1.0f + driveGain;
            const float b = 0.55f * bias[ch];
            const float u0 = A * (a - b) + 0.06f;
            const float u1 = 0.06f - A * b;
            const float n0 = (u0 / std::sqrt (u0 * u0 + 1.0f) - 0.0598923f) * 1.0054048f;
            const float n1 = (u1 / std::sqrt (u1 * u1 + 1.0f) - 0.0598923f) * 1.0054048f;
            const float y = (1.0f + driveGain * -0.18f) * (((n0 - n1) * 3.3333333f) / A);

            feedback[ch] = y;

            const float y2 = y * smoothed[1];

            auto& sp = split[ch];
            const float v = (y2 - sp.state) * sp.coeff;
            const float low = sp.state + v;
            sp.state = flush (v + low);

            float o[5];
            for (int j = 0; j < 5; ++j)
            {
                auto& stop = stops[ch][j];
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

            auto& f = dcBlock[ch];
            const float q = clipped - f.ic2eq;
            const float band = f.ic1eq * f.a1 + f.a2 * q;
            const float lowOut = q * f.a3 + (f.a2 * f.ic1eq + f.ic2eq);
            f.ic1eq = flush ((band + band) - f.ic1eq);
            f.ic2eq = flush ((lowOut + lowOut) - f.ic2eq);
            const float hpOut = (clipped - f.k * band) - lowOut;

            channels[ch][i] = ((hpOut - x) * smoothed[3] + x) * smoothed[2];
        }
    }

    reductionPeak = peak;
}

} // namespace nuvaro
