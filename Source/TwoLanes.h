#pragma once

// Two-lane single-precision operations for the leveler's stereo path, with one
// implementation on SSE2 (x86) and one on NEON (64-bit Arm). Nothing else in the engine
// uses intrinsics.
//
// A register holds four floats. The engine keeps channel 0 in lanes 0 and 2 and channel 1
// in lanes 1 and 3, so most operations are two-lane operations done twice; the few
// four-lane moves (interleave, halves) serve the stop operators, which keep four stops of
// one channel in one register.
//
// Every operation gives the same bits on both processors for every input, including the
// cases where the two instruction sets differ on their own:
//  - min and max: SSE2 returns the second operand when the comparison fails (a NaN, or two
//    zeros of either sign); NEON's fmin and fmax return the NaN and order -0 below +0. The
//    NEON versions compare and select, as SSE2 does.
//  - float to integer: SSE2 gives 0x80000000 for a NaN or a value out of range; NEON
//    saturates and gives 0 for a NaN. The NEON version selects 0x80000000 for those.
//  - division and square root are correctly rounded on both (no estimates are used), and
//    on 64-bit Arm NEON handles denormals as x86 does unless flush-to-zero is switched on.
//    32-bit Arm NEON always flushes and has neither, which is why it gets the portable loop.
// Invalid operations (infinity minus infinity, zero times infinity) make a NaN whose sign
// differs between the two (negative on x86, positive on Arm); the engine meets them only
// once a signal has overflowed single precision.

#include <cstdint>

#if ! defined(NUVARO_LEVELER_NO_SIMD) && (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#define NUVARO_TWO_LANES 1
#define NUVARO_TWO_LANES_SSE2 1
#include <emmintrin.h>
#elif ! defined(NUVARO_LEVELER_NO_SIMD) && (defined(__aarch64__) || defined(_M_ARM64))
#define NUVARO_TWO_LANES 1
#define NUVARO_TWO_LANES_NEON 1
#include <arm_neon.h>
#else
#define NUVARO_TWO_LANES 0
#endif

#if NUVARO_TWO_LANES

namespace nuvaro::lanes
{

// One operation to a line, so that the two implementations read as tables.
// clang-format off
#if NUVARO_TWO_LANES_SSE2
/** Four floats: channel 0 in lanes 0 and 2, channel 1 in lanes 1 and 3. */
using Lanes = __m128;
/** All bits set in the lanes where a comparison holds. */
using Mask = __m128;
/** Four 32-bit integers. */
using Ints = __m128i;

inline Lanes splat (float v) noexcept { return _mm_set1_ps (v); }
inline Lanes zero() noexcept { return _mm_setzero_ps(); }
/** Channel 0 and channel 1: (first, second, first, second). */
inline Lanes pairOf (float first, float second) noexcept { return _mm_setr_ps (first, second, first, second); }
inline Lanes quad (float a, float b, float c, float d) noexcept { return _mm_setr_ps (a, b, c, d); }
inline Lanes load (const float* from) noexcept { return _mm_loadu_ps (from); }
inline void store (float* to, Lanes v) noexcept { _mm_storeu_ps (to, v); }
inline float lane0 (Lanes v) noexcept { return _mm_cvtss_f32 (v); }

template <int lane>
inline Lanes broadcast (Lanes v) noexcept
{
    return _mm_shuffle_ps (v, v, _MM_SHUFFLE (lane, lane, lane, lane));
}

inline float lane1 (Lanes v) noexcept { return lane0 (broadcast<1> (v)); }

/** (v1, v0, v3, v2): each channel's value in the other channel's lanes. */
inline Lanes swapChannels (Lanes v) noexcept { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 3, 0, 1)); }
/** (a0, b0, a1, b1). */
inline Lanes interleaveLow (Lanes a, Lanes b) noexcept { return _mm_unpacklo_ps (a, b); }
/** (a2, b2, a3, b3). */
inline Lanes interleaveHigh (Lanes a, Lanes b) noexcept { return _mm_unpackhi_ps (a, b); }
/** (v2, v3, v2, v3). */
inline Lanes upperHalf (Lanes v) noexcept { return _mm_movehl_ps (v, v); }
/** (v0, v1, v0, v1). */
inline Lanes lowerHalf (Lanes v) noexcept { return _mm_movelh_ps (v, v); }

inline Lanes add (Lanes a, Lanes b) noexcept { return _mm_add_ps (a, b); }
inline Lanes sub (Lanes a, Lanes b) noexcept { return _mm_sub_ps (a, b); }
inline Lanes mul (Lanes a, Lanes b) noexcept { return _mm_mul_ps (a, b); }
inline Lanes div (Lanes a, Lanes b) noexcept { return _mm_div_ps (a, b); }
inline Lanes sqrt (Lanes v) noexcept { return _mm_sqrt_ps (v); }
/** a < b ? a : b, lane by lane (b when either is a NaN), as std::min (b, a). */
inline Lanes min (Lanes a, Lanes b) noexcept { return _mm_min_ps (a, b); }
/** a > b ? a : b, lane by lane (b when either is a NaN), as std::max (b, a). */
inline Lanes max (Lanes a, Lanes b) noexcept { return _mm_max_ps (a, b); }
inline Lanes abs (Lanes v) noexcept { return _mm_and_ps (v, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff))); }

/** Comparisons: false for a NaN, as in C++. */
inline Mask greater (Lanes a, Lanes b) noexcept { return _mm_cmpgt_ps (a, b); }
inline Mask greaterOrEqual (Lanes a, Lanes b) noexcept { return _mm_cmpge_ps (a, b); }
inline Mask less (Lanes a, Lanes b) noexcept { return _mm_cmplt_ps (a, b); }
inline Mask lessOrEqual (Lanes a, Lanes b) noexcept { return _mm_cmple_ps (a, b); }
inline Mask equal (Lanes a, Lanes b) noexcept { return _mm_cmpeq_ps (a, b); }
/** Lanes holding +0 exactly (not -0). */
inline Mask isPositiveZero (Lanes v) noexcept
{
    return _mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_castps_si128 (v), _mm_setzero_si128()));
}

inline Mask both (Mask a, Mask b) noexcept { return _mm_and_ps (a, b); }
inline Mask either (Mask a, Mask b) noexcept { return _mm_or_ps (a, b); }
/** a and not b. */
inline Mask butNot (Mask a, Mask b) noexcept { return _mm_andnot_ps (b, a); }
/** mask ? a : b, lane by lane. */
inline Lanes select (Mask mask, Lanes a, Lanes b) noexcept { return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b)); }
/** mask ? +0 : v, lane by lane. */
inline Lanes zeroWhere (Mask mask, Lanes v) noexcept { return _mm_andnot_ps (mask, v); }
/** mask ? v : +0, lane by lane. */
inline Lanes keepWhere (Mask mask, Lanes v) noexcept { return _mm_and_ps (mask, v); }

/** One bit per lane, lane 0 in bit 0. */
inline int laneBits (Mask mask) noexcept { return _mm_movemask_ps (mask); }
inline bool anyLane (Mask mask) noexcept { return laneBits (mask) != 0; }
inline bool allLanes (Mask mask) noexcept { return laneBits (mask) == 15; }

/** The bits of each lane, unchanged. */
inline Ints bitsOf (Lanes v) noexcept { return _mm_castps_si128 (v); }
inline Lanes fromBits (Ints v) noexcept { return _mm_castsi128_ps (v); }
inline Ints bitAnd (Ints a, std::uint32_t b) noexcept { return _mm_and_si128 (a, _mm_set1_epi32 ((int) b)); }
inline Ints bitOr (Ints a, std::uint32_t b) noexcept { return _mm_or_si128 (a, _mm_set1_epi32 ((int) b)); }
/** Signed integers to the nearest float. */
inline Lanes toFloat (Ints v) noexcept { return _mm_cvtepi32_ps (v); }
/** Truncation toward zero; a NaN or a value outside the int32 range gives 0x80000000. */
inline Ints truncateToInt (Lanes v) noexcept { return _mm_cvttps_epi32 (v); }

#else // NEON
using Lanes = float32x4_t;
using Mask = uint32x4_t;
using Ints = int32x4_t;

inline Lanes splat (float v) noexcept { return vdupq_n_f32 (v); }
inline Lanes zero() noexcept { return vdupq_n_f32 (0.0f); }
inline Lanes pairOf (float first, float second) noexcept
{
    const float32x2_t pair = vset_lane_f32 (second, vdup_n_f32 (first), 1);
    return vcombine_f32 (pair, pair);
}
inline Lanes quad (float a, float b, float c, float d) noexcept
{
    const float values[4] { a, b, c, d };
    return vld1q_f32 (values);
}
inline Lanes load (const float* from) noexcept { return vld1q_f32 (from); }
inline void store (float* to, Lanes v) noexcept { vst1q_f32 (to, v); }
inline float lane0 (Lanes v) noexcept { return vgetq_lane_f32 (v, 0); }
inline float lane1 (Lanes v) noexcept { return vgetq_lane_f32 (v, 1); }

template <int lane>
inline Lanes broadcast (Lanes v) noexcept
{
    return vdupq_laneq_f32 (v, lane);
}

inline Lanes swapChannels (Lanes v) noexcept { return vrev64q_f32 (v); }
inline Lanes interleaveLow (Lanes a, Lanes b) noexcept { return vzip1q_f32 (a, b); }
inline Lanes interleaveHigh (Lanes a, Lanes b) noexcept { return vzip2q_f32 (a, b); }
inline Lanes upperHalf (Lanes v) noexcept { return vcombine_f32 (vget_high_f32 (v), vget_high_f32 (v)); }
inline Lanes lowerHalf (Lanes v) noexcept { return vcombine_f32 (vget_low_f32 (v), vget_low_f32 (v)); }

inline Lanes add (Lanes a, Lanes b) noexcept { return vaddq_f32 (a, b); }
inline Lanes sub (Lanes a, Lanes b) noexcept { return vsubq_f32 (a, b); }
inline Lanes mul (Lanes a, Lanes b) noexcept { return vmulq_f32 (a, b); }
inline Lanes div (Lanes a, Lanes b) noexcept { return vdivq_f32 (a, b); }
inline Lanes sqrt (Lanes v) noexcept { return vsqrtq_f32 (v); }
inline Lanes min (Lanes a, Lanes b) noexcept { return vbslq_f32 (vcltq_f32 (a, b), a, b); }
inline Lanes max (Lanes a, Lanes b) noexcept { return vbslq_f32 (vcgtq_f32 (a, b), a, b); }
inline Lanes abs (Lanes v) noexcept { return vabsq_f32 (v); }

inline Mask greater (Lanes a, Lanes b) noexcept { return vcgtq_f32 (a, b); }
inline Mask greaterOrEqual (Lanes a, Lanes b) noexcept { return vcgeq_f32 (a, b); }
inline Mask less (Lanes a, Lanes b) noexcept { return vcltq_f32 (a, b); }
inline Mask lessOrEqual (Lanes a, Lanes b) noexcept { return vcleq_f32 (a, b); }
inline Mask equal (Lanes a, Lanes b) noexcept { return vceqq_f32 (a, b); }
inline Mask isPositiveZero (Lanes v) noexcept { return vceqzq_u32 (vreinterpretq_u32_f32 (v)); }

inline Mask both (Mask a, Mask b) noexcept { return vandq_u32 (a, b); }
inline Mask either (Mask a, Mask b) noexcept { return vorrq_u32 (a, b); }
inline Mask butNot (Mask a, Mask b) noexcept { return vbicq_u32 (a, b); }
inline Lanes select (Mask mask, Lanes a, Lanes b) noexcept { return vbslq_f32 (mask, a, b); }
inline Lanes zeroWhere (Mask mask, Lanes v) noexcept
{
    return vreinterpretq_f32_u32 (vbicq_u32 (vreinterpretq_u32_f32 (v), mask));
}
inline Lanes keepWhere (Mask mask, Lanes v) noexcept
{
    return vreinterpretq_f32_u32 (vandq_u32 (vreinterpretq_u32_f32 (v), mask));
}

inline int laneBits (Mask mask) noexcept
{
    const std::uint32_t weights[4] { 1, 2, 4, 8 };
    return (int) vaddvq_u32 (vandq_u32 (mask, vld1q_u32 (weights)));
}
inline bool anyLane (Mask mask) noexcept { return vmaxvq_u32 (mask) != 0; }
inline bool allLanes (Mask mask) noexcept { return vminvq_u32 (mask) != 0; }

inline Ints bitsOf (Lanes v) noexcept { return vreinterpretq_s32_f32 (v); }
inline Lanes fromBits (Ints v) noexcept { return vreinterpretq_f32_s32 (v); }
inline Ints bitAnd (Ints a, std::uint32_t b) noexcept { return vandq_s32 (a, vdupq_n_s32 ((std::int32_t) b)); }
inline Ints bitOr (Ints a, std::uint32_t b) noexcept { return vorrq_s32 (a, vdupq_n_s32 ((std::int32_t) b)); }
inline Lanes toFloat (Ints v) noexcept { return vcvtq_f32_s32 (v); }
inline Ints truncateToInt (Lanes v) noexcept
{
    const Mask inRange = vcltq_f32 (vabsq_f32 (v), vdupq_n_f32 (2147483648.0f));
    return vbslq_s32 (inRange, vcvtq_s32_f32 (v), vdupq_n_s32 (INT32_MIN));
}
#endif
// clang-format on

} // namespace nuvaro::lanes

#endif
