#include "LevelMeters.h"
#include "LevelerEngine.h"

#include <algorithm>
#include <cmath>

namespace nuvaro
{
namespace
{
float levelToDecibels (float level) noexcept
{
    return juce::Decibels::gainToDecibels (std::max (level, 1.0e-6f));
}
} // namespace

float averageLevel (const juce::AudioBuffer<float>& buffer, int channels, int numSamples) noexcept
{
    float largest = 0.0f;
    float all = 0.0f;

    const auto take = [&] (float sum)
    {
        const auto mean = sum / (float) numSamples;
        largest = std::max (largest, mean);
        all += mean;
    };

    // Each channel is summed in sample order; two channels side by side, so that neither waits
    // for the other's additions.
    for (int ch = 0; ch < channels; ch += 2)
    {
        const auto* first = buffer.getReadPointer (ch);
        float sum = 0.0f;

        if (ch + 1 < channels)
        {
            const auto* second = buffer.getReadPointer (ch + 1);
            float secondSum = 0.0f;

            for (int i = 0; i < numSamples; ++i)
            {
                sum += std::abs (first[i]);
                secondSum += std::abs (second[i]);
            }

            take (sum);
            take (secondSum);
        }
        else
        {
            for (int i = 0; i < numSamples; ++i)
                sum += std::abs (first[i]);

            take (sum);
        }
    }

    // std::max passes over a NaN; the sum of all channels keeps it.
    return std::isfinite (all) ? largest * 1.1107f : all;
}

//==============================================================================
LevelMeters::LevelMeters (std::atomic<float>& inputLevel, std::atomic<float>& outputLevel,
                          std::atomic<float>& gainReduction) noexcept
    : inputLevelDb (inputLevel)
    , outputLevelDb (outputLevel)
    , gainReductionDb (gainReduction)
{
}

void LevelMeters::prepare (double sampleRate, int blockSize) noexcept
{
    meterCoeff = (float) (1.0 - std::exp (-((double) std::max (blockSize, 1) / sampleRate) / 0.045));
    inputFollower = {};
    outputFollower = {};
    reductionFollower = {};
}

void LevelMeters::measureInput (float level) noexcept
{
    inputFollower.update (level, meterCoeff);
    inputLevelDb.exchange (levelToDecibels (inputFollower.stage2));
}

void LevelMeters::measureOutput (float level, float reductionPeak, float bypassMix) noexcept
{
    outputFollower.update (level, meterCoeff);
    outputLevelDb.exchange (levelToDecibels (outputFollower.stage2));

    const auto reductionDb = -6.0206f * fastLog2 (std::max (1.0f - reductionPeak, 1.0e-4f) + 1.0e-20f);
    reductionFollower.update ((1.0f - bypassMix) * reductionDb, meterCoeff);
    gainReductionDb.exchange (std::max (reductionFollower.stage2, 0.0f));
}

void LevelMeters::measureDryBlock (float inputLevel) noexcept
{
    outputFollower.update (inputLevel, meterCoeff);
    reductionFollower.update (0.0f, meterCoeff);
    outputLevelDb.exchange (inputLevelDb.load());
    gainReductionDb.exchange (0.0f);
}

void LevelMeters::measureBypassedBlock (float peakLevel) noexcept
{
    inputFollower.update (peakLevel, meterCoeff);
    outputFollower.update (peakLevel, meterCoeff);
    reductionFollower.update (0.0f, meterCoeff);

    inputLevelDb.exchange (levelToDecibels (inputFollower.stage2));
    outputLevelDb.exchange (inputLevelDb.load());
    gainReductionDb.exchange (0.0f);
}

void LevelMeters::clear() noexcept
{
    inputFollower = {};
    outputFollower = {};
    reductionFollower = {};
    inputLevelDb.exchange (-100.0f);
    outputLevelDb.exchange (-100.0f);
    gainReductionDb.exchange (0.0f);
}
} // namespace nuvaro
